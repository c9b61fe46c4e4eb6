// Embedded preview extraction: TIFF directory walk, JPEG structure check and marker scan.
#include "develop/rawbridge/PreviewExtractor.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace fq::rawbridge {

namespace {

// Locates an embedded JPEG in the bytes of a raw file and returns it as an offset and length into
// the caller's buffer; no image bytes are copied. findEmbeddedPreview first lets walkIfds collect
// the ranges a TIFF file declares, still unchecked, then tries them longest first against the
// bounds and embedded_jpeg_is_valid. When none passes, or the file is not TIFF, scanForJpegMarkers
// searches the bytes themselves with the same structure check. No state is kept between calls.
constexpr size_t kMaxIfds = 64;
constexpr uint64_t kMaxSubIfdSlots = 8;
// Counts the start sequences tested, valid or not. Each test can read on to the end of the file,
// so without this limit a file full of false starts would take quadratic time.
constexpr int kMaxStartSequences = 64;

// True when [offset, offset + size) lies inside n bytes, without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t n)
{
    // Subtracts instead of adding because offset + size can wrap: 10 plus UINT64_MAX gives 9,
    // which would pass. The first test keeps n - offset from underflowing.
    return offset <= n && size <= n - offset;
}

bool isStartSequence(const uint8_t *bytes, uint64_t n, uint64_t p)
{
    return inside(p, 3, n) && bytes[p] == 0xFF && bytes[p + 1] == 0xD8 && bytes[p + 2] == 0xFF;
}

// Builds integers from single bytes, so neither the host's byte order nor the alignment of the
// offset matters.
class TiffReader
{
public:
    TiffReader(const uint8_t *bytes, bool bigEndian)
        : m_bytes(bytes)
        , m_bigEndian(bigEndian)
    { }

    // Callers check bounds first.
    uint16_t u16(uint64_t at) const
    {
        const uint8_t *p = m_bytes + at;
        return m_bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t((p[1] << 8) | p[0]);
    }
    uint32_t u32(uint64_t at) const
    {
        const uint8_t *p = m_bytes + at;
        if (m_bigEndian)
            return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }

private:
    const uint8_t *m_bytes;
    bool m_bigEndian;
};

// Needs n >= 8, since the first directory offset is read from byte 4 unchecked. An explicit stack
// replaces recursion, so nesting in the file cannot exhaust the call stack. The ranges come back
// in the order visited and may lie outside the file.
std::vector<PreviewRange> walkIfds(const uint8_t *bytes, uint64_t n, bool bigEndian)
{
    const TiffReader in(bytes, bigEndian);
    std::vector<PreviewRange> candidates;
    std::vector<uint64_t> stack { in.u32(4) };
    std::unordered_set<uint64_t> seen;

    while (!stack.empty()) {
        // Once 64 offsets are known no further one can be parsed, so the walk is over.
        if (seen.size() >= kMaxIfds)
            break;
        const uint64_t o = stack.back();
        stack.pop_back();
        // Directories can point back at each other; parsing each offset once ends such loops.
        // Offsets outside the file are recorded too and count towards the limit of 64.
        if (!seen.insert(o).second)
            continue;
        if (!inside(o, 2, n))
            continue;

        const uint64_t count = in.u16(o);
        uint32_t compression = 0;
        uint64_t stripOffset = 0, stripBytes = 0, jpegOffset = 0, jpegLength = 0;
        bool stripSeen = false, jpegSeen = false;

        for (uint64_t i = 0; i < count; ++i) {
            // Entries are 12 bytes each after the 2-byte count: for a directory at 8, entry 1
            // starts at 8 + 2 + 12 = 22.
            const uint64_t e = o + 2 + 12 * i;
            if (!inside(e, 12, n))
                break; // every later entry lies further out
            const uint16_t tag = in.u16(e);
            const uint16_t type = in.u16(e + 2);
            const uint32_t entryCount = in.u32(e + 4);
            // A single SHORT sits in the first two bytes of the value field; read as 32 bits it
            // would be shifted by 16 in big-endian files (compression 7 turning into 0x70000).
            const uint32_t value = type == 3 && entryCount == 1 ? in.u16(e + 8) : in.u32(e + 8);
            switch (tag) {
            case 259: // Compression
                compression = value;
                break;
            case 273: // StripOffsets
                // With several strips the value is the position of an array, not of image data, so
                // such an entry is ignored.
                if (entryCount == 1) {
                    stripOffset = value;
                    if (!stripSeen)
                        stripBytes = 0;
                    stripSeen = true;
                }
                break;
            case 279: // StripByteCounts
                if (entryCount == 1) {
                    stripBytes = value;
                    if (!stripSeen)
                        stripOffset = 0;
                    stripSeen = true;
                }
                break;
            case 330: // SubIFDs
                if (entryCount == 1) {
                    stack.push_back(value);
                } else if (entryCount > 1) {
                    const uint64_t slotCount = std::min<uint64_t>(entryCount, kMaxSubIfdSlots);
                    for (uint64_t k = 0; k < slotCount; ++k) {
                        // A single SubIFD offset sits in the value field itself; several are
                        // stored elsewhere as 4-byte slots starting at value. Widening to 64 bits
                        // first keeps the sum from wrapping.
                        const uint64_t slot = uint64_t(value) + 4 * k;
                        if (inside(slot, 4, n))
                            stack.push_back(in.u32(slot));
                    }
                }
                break;
            case 513: // JPEGInterchangeFormat
                jpegOffset = value;
                if (!jpegSeen)
                    jpegLength = 0;
                jpegSeen = true;
                break;
            case 514: // JPEGInterchangeFormatLength
                jpegLength = value;
                if (!jpegSeen)
                    jpegOffset = 0;
                jpegSeen = true;
                break;
            default:
                break;
            }
        }

        // Compression 7 may also mark lossless sensor data; the structure check rejects that
        // later. If the byte count was absent the length is still 0 and the caller skips the
        // range.
        if ((compression == 6 || compression == 7) && stripSeen)
            candidates.push_back({ stripOffset, stripBytes });
        if (jpegSeen)
            candidates.push_back({ jpegOffset, jpegLength });

        // Pushed last, so the next IFD of the chain is visited before this IFD's SubIFDs.
        const uint64_t next = o + 2 + 12 * count;
        // If the entry loop stopped early at the end of the file, this position lies beyond it as
        // well, so a truncated directory adds no successor.
        if (inside(next, 4, n)) {
            const uint32_t nextOffset = in.u32(next);
            if (nextOffset != 0)
                stack.push_back(nextOffset);
        }
    }
    return candidates;
}

} // namespace

// Follows the marker segments by their lengths without decoding pixels. The stream is valid when
// an end-of-image marker is reached after a lossy frame header; running out of bytes first makes
// it invalid.
JpegCheck embedded_jpeg_is_valid(const uint8_t *bytes, uint64_t n, uint64_t pos, uint64_t len)
{
    const JpegCheck invalid;
    if (bytes == nullptr || !inside(pos, 4, n) || !isStartSequence(bytes, n, pos))
        return invalid;
    // Saturates when pos + len would overflow, then clips to the file, so a too large len is
    // harmless here.
    const uint64_t end = std::min(len > UINT64_MAX - pos ? UINT64_MAX : pos + len, n);
    if (end <= pos + 3)
        return invalid;

    bool frameSeen = false;
    uint64_t off = pos + 2;
    for (;;) {
        if (!(off + 1 < end) || bytes[off] != 0xFF)
            return invalid;
        uint64_t q = off + 1;
        // Any number of 0xFF fill bytes may precede the marker code.
        while (q < end && bytes[q] == 0xFF)
            ++q;
        if (q >= end)
            return invalid;
        const uint8_t c = bytes[q];
        if (c == 0xC3 || c == 0xC7 || c == 0xCB || c == 0xCF)
            return invalid; // lossless frame
        if (c == 0xD9)
            return { frameSeen, q + 1 - pos };
        // These markers stand alone, with no length field to skip.
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            if (!(q + 2 < end))
                return invalid;
            off = q + 1;
            continue;
        }
        if (!(q + 2 < end))
            return invalid;
        // The length counts its own two bytes, hence the minimum of 2. With the code at index 3
        // and a length of 16, the next marker is expected at 3 + 1 + 16 = 20.
        const uint64_t segment = (uint64_t(bytes[q + 1]) << 8) | bytes[q + 2];
        if (segment < 2)
            return invalid;
        off = q + 1 + segment;
        switch (c) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC5:
        case 0xC6:
        case 0xC9:
        case 0xCA:
        case 0xCD:
        case 0xCE:
            frameSeen = true;
            break;
        case 0xDA: {
            if (!(off + 1 < end))
                return invalid;
            for (;;) {
                if (bytes[off] == 0xFF) {
                    const uint8_t next = bytes[off + 1];
                    // A data byte of 0xFF is stored as FF 00, and restart markers belong to the
                    // scan, so neither ends it.
                    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                        off += 2;
                    } else if (next == 0xD9) {
                        return { frameSeen, off + 2 - pos };
                    } else {
                        break; // a marker: the entropy-coded segment ends here
                    }
                } else {
                    off += 1;
                }
                if (!(off + 1 < end))
                    return invalid;
            }
            // off now stands on the 0xFF of the next marker, so a file with several scans
            // continues in the outer loop.
            break;
        }
        default:
            break;
        }
        if (!(off + 1 < end))
            return invalid;
    }
}

// Keeps the longest valid stream, the earlier one on a tie. A valid stream is skipped whole, so
// thumbnails nested in it are not considered; after an invalid start the search moves on by one
// byte.
std::optional<PreviewRange> scanForJpegMarkers(const uint8_t *bytes, uint64_t n)
{
    if (bytes == nullptr)
        return std::nullopt;
    std::optional<PreviewRange> best;
    int starts = 0;
    uint64_t p = 0;
    for (;;) {
        if (isStartSequence(bytes, n, p)) {
            ++starts;
            const JpegCheck check = embedded_jpeg_is_valid(bytes, n, p, n - p);
            if (check.valid) {
                if (!best || check.length > best->length)
                    best = PreviewRange { p, check.length };
                const uint64_t next = p + check.length;
                // Fewer than four bytes remain, too few for the structure check.
                if (next + 3 >= n || starts >= kMaxStartSequences)
                    break;
                p = next;
                continue;
            }
        }
        if (p + 4 >= n)
            break;
        ++p;
        if (starts >= kMaxStartSequences)
            break;
    }
    return best;
}

std::optional<PreviewRange> findEmbeddedPreview(const uint8_t *bytes, uint64_t n)
{
    if (bytes == nullptr || n < 4)
        return std::nullopt;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 0x2A && bytes[3] == 0x00;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0x00 && bytes[3] == 0x2A;
    if ((little || big) && n >= 8) {
        std::vector<PreviewRange> candidates = walkIfds(bytes, n, big);
        // Longest first, so the first valid candidate is the answer; the stable sort keeps the
        // walk's order among equal lengths.
        std::stable_sort(candidates.begin(), candidates.end(),
            [](const PreviewRange &a, const PreviewRange &b) { return a.length > b.length; });
        for (const PreviewRange &c : candidates) {
            if (c.offset >= n || c.length == 0 || !inside(c.offset, c.length, n))
                continue;
            if (embedded_jpeg_is_valid(bytes, n, c.offset, c.length).valid)
                return c; // the declared length, not the measured one
        }
    }
    return scanForJpegMarkers(bytes, n);
}

} // namespace fq::rawbridge
