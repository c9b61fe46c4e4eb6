// TIFF and HEIC writers of developed images; see DevelopedImageWriters.h.
#include "editor/DevelopedImageWriters.h"

#include "editor/DevelopedFileNames.h"

#include "develop/proxy/HeicWriter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/files/NewFile.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace fq {

namespace {

// Strips of about 1 MiB of packed RGB.
constexpr std::size_t kStripBytes = std::size_t(1) << 20;
// Strips compressing ahead of the one being written: work for every core, and a bounded amount of
// compressed data waiting.
constexpr std::size_t kStripsInFlight = 32;
// Past this many uncompressed bytes the 32-bit offsets of classic TIFF may not reach.
constexpr std::size_t kClassicTIFFLimit = std::size_t(3) << 30;

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF *)>;

// The layout every strip and the file share: RGB, 16 bits per sample, LZW.
bool setRGB16Fields(TIFF *t, int width, int rows, uint32_t rowsPerStrip)
{
    return TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width))
        && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows))
        && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16))
        && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
        && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
        && TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
        && TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
        && TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT))
        && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// A TIFF in memory, only ever written: libtiff's own LZW coder compresses one strip into it, so
// that strips compress on several threads while the file is written by one.
struct MemorySink {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;

    static tmsize_t read(thandle_t, void *, tmsize_t) { return 0; }
    static tmsize_t write(thandle_t handle, void *data, tmsize_t size)
    {
        auto *sink = static_cast<MemorySink *>(handle);
        const uint64_t end = sink->position + uint64_t(size);
        if (end > sink->bytes.size())
            sink->bytes.resize(end);
        std::memcpy(sink->bytes.data() + sink->position, data, std::size_t(size));
        sink->position = end;
        return size;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto *sink = static_cast<MemorySink *>(handle);
        const uint64_t base
            = whence == SEEK_CUR ? sink->position : whence == SEEK_END ? sink->bytes.size() : 0;
        sink->position = base + offset;
        return sink->position;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<MemorySink *>(handle)->bytes.size(); }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) { }
};

// The LZW data of one strip of rows [y0, y0 + rows), alpha dropped; empty on failure.
std::vector<uint8_t> compressStrip(const uint16_t *rgba16, int width, int y0, int rows)
{
    const std::size_t pixels = std::size_t(rows) * std::size_t(width);
    std::vector<uint16_t> packed(pixels * 3);
    const uint16_t *in = rgba16 + std::size_t(y0) * std::size_t(width) * 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        packed[i * 3 + 0] = in[i * 4 + 0];
        packed[i * 3 + 1] = in[i * 4 + 1];
        packed[i * 3 + 2] = in[i * 4 + 2];
    }
    MemorySink sink;
    TiffHandle tiff(TIFFClientOpen("strip", "w", &sink, MemorySink::read, MemorySink::write,
                        MemorySink::seek, MemorySink::close, MemorySink::size, MemorySink::map,
                        MemorySink::unmap),
        TIFFClose);
    if (!tiff || !setRGB16Fields(tiff.get(), width, rows, uint32_t(rows))
        || TIFFWriteEncodedStrip(tiff.get(), 0, packed.data(), tmsize_t(packed.size() * 2)) < 0)
        return {};
    uint64_t *offsets = nullptr;
    uint64_t *counts = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets)
        || !TIFFGetField(tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts
        || offsets[0] + counts[0] > sink.bytes.size())
        return {};
    const auto first = sink.bytes.begin() + std::ptrdiff_t(offsets[0]);
    return std::vector<uint8_t>(first, first + std::ptrdiff_t(counts[0]));
}

bool encodeTIFF16(const QString &path, const uint16_t *rgba16, int width, int height,
    const QByteArray &icc)
{
    const std::size_t packedRow = std::size_t(width) * 3;
    const bool big = packedRow * 2 * std::size_t(height) > kClassicTIFFLimit;
    TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), big ? "w8" : "w"), TIFFClose);
    if (!tiff)
        return false;
    const uint32_t rowsPerStrip
        = uint32_t(std::clamp<std::size_t>(kStripBytes / (packedRow * 2), 1, std::size_t(height)));
    TIFF *t = tiff.get();
    if (!setRGB16Fields(t, width, height, rowsPerStrip))
        return false;
    if (!icc.isEmpty()
        && !TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData()))
        return false;

    // Strips compress on the pool while this thread writes them in order, never more than
    // kStripsInFlight ahead of the last one written.
    const std::size_t strips = (std::size_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::vector<uint8_t>> compressed(strips);
    std::vector<DispatchSemaphore> done(strips);
    std::size_t submitted = 0;
    const auto submit = [&](std::size_t strip) {
        DispatchQueue::global(QoS::UserInitiated).async([&, strip] {
            const int y0 = int(strip * rowsPerStrip);
            compressed[strip]
                = compressStrip(rgba16, width, y0, std::min(int(rowsPerStrip), height - y0));
            done[strip].signal();
        });
    };
    bool ok = true;
    for (std::size_t strip = 0; strip < strips; ++strip) {
        for (; ok && submitted < strips && submitted < strip + kStripsInFlight; ++submitted)
            submit(submitted);
        // After a failure nothing more is submitted, but what is in flight uses this frame's
        // buffers and is waited for.
        if (strip >= submitted)
            break;
        done[strip].wait();
        const std::vector<uint8_t> data = std::move(compressed[strip]);
        ok = ok && !data.empty()
            && TIFFWriteRawStrip(t, uint32_t(strip), const_cast<uint8_t *>(data.data()),
                   tmsize_t(data.size()))
                >= 0;
    }
    if (!ok)
        return false;
    // TIFFClose writes the directory but cannot report a failure: flush it first.
    return TIFFFlush(t) == 1;
}

// Writes through a hidden temporary beside destination and publishes the result.
std::optional<QString> writeNewFile(
    const QString &destination, const std::function<bool(const QString &path)> &encode)
{
    Expected<NewFile, int> file = NewFile::createBeside(destination);
    if (!file)
        return std::nullopt;
    if (!encode(file.value().temporaryPath()))
        return std::nullopt;
    Expected<QString, int> published = file.value().publish(
        [&destination](int index) { return developedNameAfter(destination, index); });
    if (!published)
        return std::nullopt;
    return published.value();
}

} // namespace

std::optional<QString> FQWriteTIFF16(const uint16_t *rgba16, int width, int height,
    const QByteArray &icc, const QString &destination)
{
    if (!rgba16 || width < 1 || height < 1)
        return std::nullopt;
    return writeNewFile(destination, [&](const QString &path) {
        return encodeTIFF16(path, rgba16, width, height, icc);
    });
}

std::optional<QString> FQWriteHEIC10PQ(
    const uint16_t *rgba16, int width, int height, const QString &destination)
{
    return writeNewFile(destination, [&](const QString &path) {
        const QString error = heic::write10BitPQ(path, rgba16, width, height,
            kDevelopedHEICQuality, /*withOutputProfile=*/true);
        if (error.isEmpty())
            return true;
        qWarning().noquote() << QStringLiteral("[FQWriteHEIC10PQ] writeHEIF10 failed: %1").arg(error);
        return false;
    });
}

} // namespace fq
