// Hand-written TIFF and DNG writer for generated raw fixtures.
#include "support/DngWriter.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImage>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace fq::test {

namespace {

// Turns a DngSpec into the bytes of a DNG file. TiffBuilder collects directories and data blobs as
// numbered items that refer to each other by index, and build() gives them file offsets only once
// they are all known. buildDng fills the directories, taking pixels from sensorSamples and, for
// compressed files, passing them through losslessTiles and losslessJpeg. The layout rests on one
// agreement: the sizes itemSize predicts must equal the bytes build() writes, so both round odd
// lengths up to even ones.
uint32_t even(uint32_t v)
{
    return (v + 1) & ~1u;
}

} // namespace

TiffBuilder::TiffBuilder(bool bigEndian)
    : m_bigEndian(bigEndian)
{ }

// The returned reference is an index into m_items. Items are only ever appended, so it stays
// valid, and creation order is also the order in the file.
TiffBuilder::Ref TiffBuilder::addIfd()
{
    Item item;
    item.isIfd = true;
    m_items.push_back(std::move(item));
    return static_cast<Ref>(m_items.size() - 1);
}

TiffBuilder::Ref TiffBuilder::addBlob(QByteArray bytes)
{
    Item item;
    item.blob = std::move(bytes);
    m_items.push_back(std::move(item));
    return static_cast<Ref>(m_items.size() - 1);
}

void TiffBuilder::setFirstIfd(Ref ifd)
{
    m_first = ifd;
    // build() looks at the raw offset first, so one set earlier would override this directory if
    // it were kept.
    m_firstRaw.reset();
}

void TiffBuilder::setFirstIfdOffset(uint32_t rawOffset)
{
    // Written to the header unchecked, so it may point anywhere, even past the end of the file.
    m_firstRaw = rawOffset;
}

void TiffBuilder::setNext(Ref ifd, Ref next)
{
    // at() throws std::out_of_range for an unknown reference, including the -1 that buildDng uses
    // for "no directory".
    m_items.at(ifd).next = next;
    m_items.at(ifd).nextRaw.reset();
}

void TiffBuilder::setNextOffset(Ref ifd, uint32_t rawOffset)
{
    // Taken as it is, so a chain can be made to loop by giving a directory's own offset.
    m_items.at(ifd).nextRaw = rawOffset;
    m_items.at(ifd).next.reset();
}

QByteArray TiffBuilder::u16(uint16_t v) const
{
    QByteArray b(2, '\0');
    // 0x1234 is stored as 12 34 in big-endian order and as 34 12 in little-endian order.
    b[m_bigEndian ? 0 : 1] = char(v >> 8);
    b[m_bigEndian ? 1 : 0] = char(v & 0xFF);
    return b;
}

QByteArray TiffBuilder::u32(uint32_t v) const
{
    QByteArray b(4, '\0');
    // i counts from the least significant byte. For 0x01020304, i = 0 yields 04, which goes last
    // in big-endian order and first in little-endian order.
    for (int i = 0; i < 4; ++i)
        b[m_bigEndian ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

void TiffBuilder::addEntry(Ref ifd, Entry entry)
{
    Item &item = m_items.at(ifd);
    // The typed add methods all end here, so a blob reference passed to one of them fails at once
    // instead of losing the entry in build().
    if (!item.isIfd)
        throw std::logic_error("TiffBuilder: entries belong to IFDs");
    item.entries.push_back(std::move(entry));
}

void TiffBuilder::addShorts(Ref ifd, uint16_t tag, const std::vector<uint16_t> &values)
{
    // The count is in values, not bytes: three shorts give count 3 and 6 bytes of data. Values are
    // encoded immediately, in the byte order chosen at construction.
    Entry e { tag, Short, uint32_t(values.size()), {}, {}, 0, false, 0 };
    for (uint16_t v : values)
        e.data += u16(v);
    addEntry(ifd, std::move(e));
}

void TiffBuilder::addLongs(Ref ifd, uint16_t tag, const std::vector<uint32_t> &values)
{
    Entry e { tag, Long, uint32_t(values.size()), {}, {}, 0, false, 0 };
    for (uint32_t v : values)
        e.data += u32(v);
    addEntry(ifd, std::move(e));
}

void TiffBuilder::addAscii(Ref ifd, uint16_t tag, const std::string &text)
{
    QByteArray data(text.data(), qsizetype(text.size()));
    // The terminating NUL is part of the value and of the count: "abc" gives count 4 and just fits
    // in the entry itself.
    data.append('\0');
    addEntry(ifd, Entry { tag, Ascii, uint32_t(data.size()), data, {}, 0, false, 0 });
}

void TiffBuilder::addBytes(Ref ifd, uint16_t tag, Type type, const QByteArray &bytes)
{
    // The count is the number of bytes, which suits one-byte types such as Byte and Undefined.
    addEntry(ifd, Entry { tag, type, uint32_t(bytes.size()), bytes, {}, 0, false, 0 });
}

void TiffBuilder::addRationals(
    Ref ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values)
{
    // Each pair is one value of 8 bytes, so even a single rational is too big for the entry and is
    // stored after the directory.
    Entry e { tag, Rational, uint32_t(values.size()), {}, {}, 0, false, 0 };
    for (const auto &[n, d] : values)
        e.data += u32(n) + u32(d);
    addEntry(ifd, std::move(e));
}

void TiffBuilder::addSRationals(
    Ref ifd, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values)
{
    Entry e { tag, SRational, uint32_t(values.size()), {}, {}, 0, false, 0 };
    // The cast keeps the two's complement bits, so -1 is written as FFFFFFFF.
    for (const auto &[n, d] : values)
        e.data += u32(uint32_t(n)) + u32(uint32_t(d));
    addEntry(ifd, std::move(e));
}

void TiffBuilder::addOffsets(Ref ifd, uint16_t tag, const std::vector<Ref> &targets, int64_t adjust)
{
    // Zero bytes hold the place of the offsets, 4 per target, so that itemSize is right before any
    // offset is known. build() overwrites them.
    Entry e { tag, Long, uint32_t(targets.size()), QByteArray(qsizetype(targets.size() * 4), '\0'),
        targets, adjust, false, 0 };
    addEntry(ifd, std::move(e));
}

void TiffBuilder::addRawEntry(Ref ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    // Data stays empty and raw is set, so the entry takes no space after the directory, even if
    // its count and type claim a large value.
    addEntry(ifd, Entry { tag, type, count, {}, {}, 0, true, value });
}

uint32_t TiffBuilder::itemSize(const Item &item) const
{
    if (!item.isIfd)
        return even(uint32_t(item.blob.size()));
    // Two bytes for the entry count, 12 per entry and 4 for the next-directory offset, then the
    // values that do not fit in an entry. Two entries, one with 9 bytes of data, take 2 + 24 + 4 +
    // 10 = 40 bytes.
    uint32_t size = 2 + 12 * uint32_t(item.entries.size()) + 4;
    for (const Entry &e : item.entries)
        if (!e.raw && e.data.size() > 4)
            size += even(uint32_t(e.data.size()));
    return size;
}

uint32_t TiffBuilder::offsetOf(Ref item) const
{
    return m_items.at(item).offset;
}

QByteArray TiffBuilder::build()
{
    // The header is 8 bytes: byte-order mark, magic number and first directory offset. Since it
    // and the item sizes are even, each item starts at an even offset. This pass must finish
    // before writing starts, because entries may refer to items further on.
    uint32_t position = 8;
    for (Item &item : m_items) {
        item.offset = position;
        position += itemSize(item);
    }

    QByteArray out;
    out.reserve(qsizetype(position));
    out += m_bigEndian ? QByteArray("MM") : QByteArray("II");
    out += u16(m_magic);
    // A raw offset wins over a chosen directory, which wins over the first one created. With no
    // directory at all the offset stays 0.
    uint32_t first = 0;
    if (m_firstRaw)
        first = *m_firstRaw;
    else if (m_first)
        first = offsetOf(*m_first);
    else
        for (const Item &item : m_items)
            if (item.isIfd) {
                first = item.offset;
                break;
            }
    out += u32(first);

    for (Item &item : m_items) {
        if (!item.isIfd) {
            out += item.blob;
            if (item.blob.size() % 2 != 0)
                out += '\0';
            continue;
        }
        // TIFF wants entries in ascending tag order, and sorting here lets callers add them in any
        // order. The stable sort keeps duplicate tags in the order they were added.
        std::stable_sort(item.entries.begin(), item.entries.end(),
            [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        for (Entry &e : item.entries)
            for (size_t i = 0; i < e.targets.size(); ++i) {
                // The sum is made in 64 bits so that a negative adjust works: offset 100 with
                // adjust -4 gives 96. Replacing the bytes in place keeps the size, and a second
                // build() gives the same result.
                const QByteArray v = u32(uint32_t(int64_t(offsetOf(e.targets[i])) + e.adjust));
                e.data.replace(qsizetype(i * 4), 4, v);
            }
        out += u16(uint16_t(item.entries.size()));
        // Position of the first byte after the directory proper. For a directory at 8 with two
        // entries it is 8 + 2 + 24 + 4 = 38.
        uint32_t extra = item.offset + 2 + 12 * uint32_t(item.entries.size()) + 4;
        QByteArray outOfLine;
        for (const Entry &e : item.entries) {
            out += u16(e.tag) + u16(e.type) + u32(e.count);
            if (e.raw) {
                out += u32(e.rawValue);
            } else if (e.data.size() <= 4) {
                // Short values sit at the start of the 4-byte field in either byte order: the
                // short 1 in a big-endian file is 00 01 00 00.
                out += e.data + QByteArray(4 - e.data.size(), '\0');
            } else {
                // The value will land after those already gathered, so its offset is extra plus
                // their total size, padding included.
                out += u32(extra + uint32_t(outOfLine.size()));
                outOfLine += e.data;
                if (e.data.size() % 2 != 0)
                    outOfLine += '\0';
            }
        }
        // Zero marks the end of the directory chain.
        uint32_t next = 0;
        if (item.nextRaw)
            next = *item.nextRaw;
        else if (item.next)
            next = offsetOf(*item.next);
        out += u32(next);
        // These bytes had to wait in their own buffer, since the remaining entries and the
        // next-directory offset come before them.
        out += outOfLine;
    }
    return out;
}

std::array<double, 9> srgbCameraMatrix()
{
    return { 3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
        -0.2040259, 1.0572252 };
}

namespace {

int channelOfLetter(char c)
{
    // The numbers serve both as the scene's channel argument and as the colour codes in the file's
    // pattern tag, so the two cannot drift apart.
    switch (c) {
    case 'R':
        return 0;
    case 'G':
        return 1;
    case 'B':
        return 2;
    default:
        throw std::invalid_argument("DngWriter: CFA letters are R, G and B");
    }
}

std::vector<std::pair<int32_t, int32_t>> srationals(const std::array<double, 9> &m)
{
    std::vector<std::pair<int32_t, int32_t>> v;
    // Four decimals are kept: 3.2404542 becomes 32405/10000 and -1.5371385 becomes -15371/10000.
    for (double x : m)
        v.emplace_back(int32_t(std::lround(x * 10000.0)), 10000);
    return v;
}

int samplesPerPixel(DngLayout layout)
{
    return layout == DngLayout::LinearRaw ? 3 : 1;
}

std::vector<uint16_t> sensorSamples(const DngSpec &spec)
{
    const int spp = samplesPerPixel(spec.layout);
    const size_t count = size_t(spec.width) * size_t(spec.height) * size_t(spp);
    if (!spec.samples.empty()) {
        // Explicit samples bypass the scene and the black and white levels, but must cover the
        // sensor exactly: a 64 x 48 LinearRaw image needs 64 * 48 * 3 = 9216.
        if (spec.samples.size() != count)
            throw std::invalid_argument("DngWriter: sample count does not match the size");
        return spec.samples;
    }
    // Without a scene the image is an even mid-grey, halfway between black and white level.
    const auto scene = spec.scene ? spec.scene : [](int, int, int) { return 0.5; };
    const double black = spec.blackLevel;
    const double range = double(spec.whiteLevel) - black;
    const auto encode = [&](double v) {
        // With black 1000 and white 5000, 0.5 gives 3000 and 1.5 gives 7000. Values above the
        // white level are kept, and only the 16-bit range clips.
        const double raw = std::round(black + v * range);
        return uint16_t(std::clamp(raw, 0.0, 65535.0));
    };
    const size_t period = spec.layout == DngLayout::XTrans ? 6 : 2;
    // Checked before the loop, which indexes the pattern by period without looking at its length.
    if ((spec.layout == DngLayout::Bayer && spec.cfaPattern.size() != 4)
        || (spec.layout == DngLayout::XTrans && spec.cfaPattern.size() != 36))
        throw std::invalid_argument("DngWriter: CFA pattern length does not match the layout");
    // The mosaic's phase starts at the active area's origin, as readers of the format expect.
    const int originX = spec.activeArea ? spec.activeArea->x : 0;
    const int originY = spec.activeArea ? spec.activeArea->y : 0;
    const auto phase = [period](int v) {
        // Pixels left of or above the active area have a negative v, and % keeps the sign in C++.
        // With period 6, -1 becomes (-1 + 6) % 6 = 5, so the pattern continues evenly outward.
        const int p = int(period);
        return size_t(((v % p) + p) % p);
    };
    std::vector<uint16_t> out(count);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const size_t i = size_t(y) * size_t(spec.width) + size_t(x);
            switch (spec.layout) {
            case DngLayout::Bayer:
            case DngLayout::XTrans: {
                const char letter
                    = spec.cfaPattern[phase(y - originY) * period + phase(x - originX)];
                const int c = channelOfLetter(letter);
                // The scene is asked with sensor coordinates. Only the filter pattern is shifted
                // by the active area.
                out[i] = encode(scene(x, y, c));
                break;
            }
            case DngLayout::LinearRaw:
                for (int c = 0; c < 3; ++c)
                    out[i * 3 + size_t(c)] = encode(scene(x, y, c));
                break;
            case DngLayout::Monochrome:
                // A monochrome sensor takes the scene's green channel.
                out[i] = encode(scene(x, y, 1));
                break;
            }
        }
    }
    return out;
}

// Lossless JPEG (process 14, predictor 1, one component, 16 bits) of a w x h block of samples.
// Every difference category gets a 5-bit code, which keeps the encoder short.
QByteArray losslessJpeg(const std::vector<uint16_t> &samples, int stride, int x0, int y0, int w,
    int h)
{
    QByteArray out;
    const auto marker = [&](uint8_t code, const QByteArray &body) {
        out += char(0xFF);
        out += char(code);
        // A JPEG segment's length counts its own two bytes but not the marker.
        const int len = int(body.size()) + 2;
        out += char(len >> 8);
        out += char(len & 0xFF);
        out += body;
    };
    out += char(0xFF);
    out += char(0xD8);
    // One class and table byte, 16 counts for code lengths 1 to 16, then 17 symbols. As the codes
    // have equal length and the symbols ascend, the code for category c is simply c in 5 bits,
    // which the calls to put rely on.
    QByteArray dht(17 + 17, '\0');
    dht[0] = 0; // class 0, table 0
    dht[5] = 17; // 17 codes of length 5
    for (int i = 0; i < 17; ++i)
        dht[17 + i] = char(i);
    marker(0xC4, dht);
    // Precision, then height before width, each in two bytes, then one component using table 0.
    // The sides must therefore fit in 16 bits.
    const char sof[] = { 16, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 1, 1,
        0x11, 0 };
    marker(0xC3, QByteArray(sof, sizeof sof));
    // The fourth byte is the predictor, 1 for the left neighbour. It has to agree with how pred is
    // computed below.
    const char sos[] = { 1, 1, 0, 1, 0, 0 };
    marker(0xDA, QByteArray(sos, sizeof sos));

    uint32_t bits = 0;
    int count = 0;
    const auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = (bits << 1) | ((value >> i) & 1u);
            if (++count == 8) {
                out += char(bits);
                // A data byte of FF must be followed by 00, or a decoder would take it for the
                // start of a marker.
                if (bits == 0xFF)
                    out += char(0);
                bits = 0;
                count = 0;
            }
        }
    };
    const auto at = [&](int x, int y) { return int(samples[size_t(y0 + y) * stride + x0 + x]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The first column predicts from the row above, and the very first sample from 32768,
            // half the 16-bit range.
            const int pred = x > 0 ? at(x - 1, y) : (y > 0 ? at(0, y - 1) : 32768);
            // Differences are taken modulo 65536 and folded into -32768 to 32767. A sample of
            // 65535 after 0 gives -1, and the decoder's 16-bit sum wraps back to 65535.
            int diff = (at(x, y) - pred) & 0xFFFF;
            if (diff >= 32768)
                diff -= 65536;
            // Category 16 stands for this one value, so no extra bits follow the code.
            if (diff == -32768) {
                put(16, 5);
                continue;
            }
            int category = 0;
            // The category is the number of bits in the magnitude: 5 needs 3.
            while ((1 << category) <= std::abs(diff))
                ++category;
            put(uint32_t(category), 5);
            // Negative differences are stored offset by 2^category - 1, so their first bit is 0.
            // With category 3, 5 is written as 101 and -5 as -5 + 8 - 1 = 2, or 010.
            if (category > 0)
                put(uint32_t(diff > 0 ? diff : diff + (1 << category) - 1), category);
        }
    // Fills the last byte with 1 bits. Going through put also adds the stuffed 00 if the byte
    // becomes FF.
    if (count > 0)
        put(0x7F, 8 - count);
    out += char(0xFF);
    out += char(0xD9);
    return out;
}

std::pair<int, int> tileSize(const DngSpec &spec)
{
    return { spec.tileWidth > 0 ? spec.tileWidth : spec.width,
        spec.tileHeight > 0 ? spec.tileHeight : spec.height };
}

// The image as lossless JPEG tiles, row by row; edge tiles are padded to the full tile size by
// repeating the last row and column, as the format asks.
std::vector<QByteArray> losslessTiles(const DngSpec &spec, const std::vector<uint16_t> &samples)
{
    const auto [tw, th] = tileSize(spec);
    std::vector<QByteArray> tiles;
    std::vector<uint16_t> tile(size_t(tw) * th);
    for (int y = 0; y < spec.height; y += th)
        for (int x = 0; x < spec.width; x += tw) {
            // The one buffer is refilled completely for each tile. In a 64-pixel-wide image with
            // 48-pixel tiles, the second tile starts at 48 and its columns from 16 on repeat
            // column 63.
            for (int ty = 0; ty < th; ++ty)
                for (int tx = 0; tx < tw; ++tx)
                    tile[size_t(ty) * tw + tx]
                        = samples[size_t(std::min(y + ty, spec.height - 1)) * spec.width
                            + size_t(std::min(x + tx, spec.width - 1))];
            tiles.push_back(losslessJpeg(tile, tw, 0, 0, tw, th));
        }
    return tiles;
}

} // namespace

qsizetype dngImageDataSize(const DngSpec &spec)
{
    // Two bytes per sample: a 64 x 48 Bayer image takes 6144.
    if (spec.compression == DngCompression::None)
        return qsizetype(spec.width) * spec.height * samplesPerPixel(spec.layout) * 2;
    qsizetype total = 0;
    // Encodes the image again to learn the sizes, rounded up as build() pads each blob. The result
    // fits buildDng's file only if the scene returns the same values on both runs.
    for (const QByteArray &tile : losslessTiles(spec, sensorSamples(spec)))
        total += even(uint32_t(tile.size()));
    return total;
}

QByteArray buildDng(const DngSpec &spec)
{
    TiffBuilder tiff(spec.bigEndian);
    // An empty preview counts as none, whatever placement is asked for.
    const bool previewFirst
        = spec.previewPlacement == DngPreviewPlacement::Ifd0 && !spec.previewJpeg.isEmpty();
    const bool previewSub
        = spec.previewPlacement == DngPreviewPlacement::SubIfd && !spec.previewJpeg.isEmpty();

    // Directories are created before any blob, so image data follows them in the file. ifd0 comes
    // first and is therefore the one the header points to.
    const TiffBuilder::Ref ifd0 = tiff.addIfd();
    const TiffBuilder::Ref rawIfd = previewFirst ? tiff.addIfd() : ifd0;
    const TiffBuilder::Ref previewIfd = previewFirst ? ifd0 : (previewSub ? tiff.addIfd() : -1);
    const TiffBuilder::Ref exifIfd = spec.withExif ? tiff.addIfd() : -1;

    // Camera-level tags live in IFD0.
    tiff.addAscii(ifd0, 271, spec.exif.make);
    tiff.addAscii(ifd0, 272, spec.exif.model);
    if (spec.orientation)
        tiff.addShorts(ifd0, 274, { *spec.orientation });
    if (!spec.exif.dateTime.empty())
        tiff.addAscii(ifd0, 306, spec.exif.dateTime);
    // The explicit length matters, because the zero bytes would otherwise end the string early.
    tiff.addBytes(ifd0, 50706, TiffBuilder::Byte, QByteArray("\x01\x04\x00\x00", 4));
    tiff.addBytes(ifd0, 50707, TiffBuilder::Byte, QByteArray("\x01\x01\x00\x00", 4));
    tiff.addAscii(ifd0, 50708, spec.exif.make + " " + spec.exif.model);
    if (spec.colorMatrix1) {
        tiff.addSRationals(ifd0, 50721, srationals(*spec.colorMatrix1));
        tiff.addShorts(ifd0, 50778, { spec.illuminant1 });
    }
    if (spec.colorMatrix2) {
        tiff.addSRationals(ifd0, 50722, srationals(*spec.colorMatrix2));
        tiff.addShorts(ifd0, 50779, { spec.illuminant2 });
    }
    if (spec.asShotNeutral) {
        std::vector<std::pair<uint32_t, uint32_t>> neutral;
        // Six decimals are kept: 0.5 becomes 500000/1000000.
        for (double v : *spec.asShotNeutral)
            neutral.emplace_back(uint32_t(std::lround(v * 1000000.0)), 1000000u);
        tiff.addRationals(ifd0, 50728, neutral);
    }

    // The raw image.
    const int spp = samplesPerPixel(spec.layout);
    const std::vector<uint16_t> samples = sensorSamples(spec);
    const bool tiled = spec.compression == DngCompression::LosslessJpeg;
    // The encoder writes a single component, so LinearRaw with its three samples is refused.
    if (tiled && spp != 1)
        throw std::invalid_argument("lossless JPEG tiles take one-sample layouts only");
    tiff.addLongs(rawIfd, 254, { 0 });
    tiff.addLongs(rawIfd, 256, { uint32_t(spec.width) });
    tiff.addLongs(rawIfd, 257, { uint32_t(spec.height) });
    // One bit depth per sample, so LinearRaw gets three values.
    tiff.addShorts(rawIfd, 258, std::vector<uint16_t>(size_t(spp), 16));
    tiff.addShorts(rawIfd, 259, { uint16_t(tiled ? 7 : 1) });
    const bool mosaic = spec.layout == DngLayout::Bayer || spec.layout == DngLayout::XTrans;
    // Monochrome shares the linear value with LinearRaw. The two differ only in the samples per
    // pixel.
    tiff.addShorts(rawIfd, 262, { uint16_t(mosaic ? 32803 : 34892) });
    if (tiled) {
        const auto [tw, th] = tileSize(spec);
        std::vector<TiffBuilder::Ref> tiles;
        std::vector<uint32_t> counts;
        for (const QByteArray &jpeg : losslessTiles(spec, samples)) {
            // The count is the true JPEG size, without the padding byte build() may add. Counts
            // and tiles must stay in the same order.
            counts.push_back(uint32_t(jpeg.size()));
            tiles.push_back(tiff.addBlob(jpeg));
        }
        tiff.addShorts(rawIfd, 277, { uint16_t(spp) });
        tiff.addLongs(rawIfd, 322, { uint32_t(tw) });
        tiff.addLongs(rawIfd, 323, { uint32_t(th) });
        tiff.addOffsets(rawIfd, 324, tiles);
        tiff.addLongs(rawIfd, 325, counts);
    } else {
        QByteArray data;
        data.reserve(qsizetype(samples.size() * 2));
        // Encoded through the builder so the samples follow the file's byte order.
        for (uint16_t s : samples)
            data += tiff.u16(s);
        const TiffBuilder::Ref rawData = tiff.addBlob(data);
        tiff.addOffsets(rawIfd, 273, { rawData });
        tiff.addShorts(rawIfd, 277, { uint16_t(spp) });
        // The whole image is one strip, so a single offset and byte count are enough.
        tiff.addLongs(rawIfd, 278, { uint32_t(spec.height) });
        tiff.addLongs(rawIfd, 279, { uint32_t(data.size()) });
    }
    tiff.addShorts(rawIfd, 284, { 1 });
    if (mosaic) {
        const uint16_t period = spec.layout == DngLayout::XTrans ? 6 : 2;
        tiff.addShorts(rawIfd, 33421, { period, period });
        QByteArray pattern;
        // RGGB becomes the bytes 0, 1, 1, 2.
        for (char c : spec.cfaPattern)
            pattern += char(channelOfLetter(c));
        tiff.addBytes(rawIfd, 33422, TiffBuilder::Byte, pattern);
        tiff.addBytes(rawIfd, 50710, TiffBuilder::Byte, QByteArray("\x00\x01\x02", 3));
        tiff.addShorts(rawIfd, 50711, { 1 });
    }
    tiff.addShorts(rawIfd, 50713, { 1, 1 });
    tiff.addLongs(rawIfd, 50714, { spec.blackLevel });
    tiff.addLongs(rawIfd, 50717, { spec.whiteLevel });
    if (spec.defaultCrop) {
        tiff.addLongs(
            rawIfd, 50719, { uint32_t(spec.defaultCrop->x), uint32_t(spec.defaultCrop->y) });
        tiff.addLongs(rawIfd, 50720,
            { uint32_t(spec.defaultCrop->width), uint32_t(spec.defaultCrop->height) });
    }
    if (spec.activeArea) {
        const DngRect &a = *spec.activeArea;
        // The order is top, left, bottom, right, with edges instead of sizes: x 2, y 4, width 60,
        // height 40 gives 4, 2, 44, 62.
        tiff.addLongs(rawIfd, 50829,
            { uint32_t(a.y), uint32_t(a.x), uint32_t(a.y + a.height), uint32_t(a.x + a.width) });
    }

    if (previewIfd >= 0) {
        // Decoded only to learn the size. If decoding fails the image is empty and the sides are
        // written as 1, while the preview bytes go in unchanged.
        const QImage decoded = QImage::fromData(spec.previewJpeg, "JPEG");
        const TiffBuilder::Ref jpeg = tiff.addBlob(spec.previewJpeg);
        tiff.addLongs(previewIfd, 254, { 1 });
        tiff.addLongs(previewIfd, 256, { uint32_t(std::max(decoded.width(), 1)) });
        tiff.addLongs(previewIfd, 257, { uint32_t(std::max(decoded.height(), 1)) });
        tiff.addShorts(previewIfd, 258, { 8, 8, 8 });
        tiff.addShorts(previewIfd, 259, { 7 });
        tiff.addShorts(previewIfd, 262, { 6 });
        tiff.addOffsets(previewIfd, 273, { jpeg });
        tiff.addShorts(previewIfd, 277, { 3 });
        tiff.addLongs(previewIfd, 278, { uint32_t(std::max(decoded.height(), 1)) });
        tiff.addLongs(previewIfd, 279, { uint32_t(spec.previewJpeg.size()) });
        tiff.addShorts(previewIfd, 284, { 1 });
        // IFD0 points to whichever of the two directories it is not itself.
        tiff.addOffsets(ifd0, 330, { previewFirst ? rawIfd : previewIfd });
    }

    if (exifIfd >= 0) {
        const DngExif &e = spec.exif;
        tiff.addOffsets(ifd0, 34665, { exifIfd });
        // Unset values leave their tag out altogether, so a fixture can test how missing data is
        // handled.
        if (e.exposureTime)
            tiff.addRationals(exifIfd, 33434, { *e.exposureTime });
        if (e.fNumber)
            tiff.addRationals(exifIfd, 33437, { *e.fNumber });
        if (e.isoSpeedRatings)
            tiff.addShorts(exifIfd, 34855, { *e.isoSpeedRatings });
        if (e.recommendedExposureIndex)
            tiff.addLongs(exifIfd, 34866, { *e.recommendedExposureIndex });
        if (e.isoSpeed)
            tiff.addLongs(exifIfd, 34867, { *e.isoSpeed });
        if (!e.dateTimeOriginal.empty())
            tiff.addAscii(exifIfd, 36867, e.dateTimeOriginal);
        if (e.apertureValue)
            tiff.addRationals(exifIfd, 37378, { *e.apertureValue });
        if (e.focalLength)
            tiff.addRationals(exifIfd, 37386, { *e.focalLength });
    }
    return tiff.build();
}

bool writeDng(const QString &path, const DngSpec &spec)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // An inconsistent spec throws from here. False is returned only when the file cannot be opened
    // or not all bytes are accepted.
    const QByteArray bytes = buildDng(spec);
    return file.write(bytes) == bytes.size();
}

QByteArray makeJpeg(int width, int height, int quality, uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Seeded explicitly, so the same arguments repeat the same image.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(0, 255);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Red grows from left to right and blue from top to bottom, while green is random per
        // pixel. The noise compresses badly, which makes the file grow with the image.
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(
                (x * 255) / std::max(width, 1), noise(random), (y * 255) / std::max(height, 1));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

} // namespace fq::test
