/*
 * Finds the quality by trying them all: the header leads to the frame, the frame's first component
 * names a table id, and that table is read out of the DQT segments and compared with the standard
 * one scaled to each quality. The file's table stays in zig-zag order; the standard one is in row
 * order and is mapped entry by entry during the comparison. A failed read gives none, but once a
 * table is found there is an answer, however poor the match.
 */
#include "commands/JpegQuality.h"

#include "commands/JpegSegments.h"

#include <array>
#include <cstdlib>
#include <limits>

namespace fq {
namespace {

using Table = std::array<int, 64>;

// The standard luminance table the IJG encoder scales by quality, row by row.
constexpr Table standardLuminance = { 16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16,
    24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104,
    113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99 };

// Where the n-th entry of a DQT segment (zig-zag order) sits in row order.
constexpr Table zigzagToRowOrder = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59,
    52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

// jpeg_quality_scaling followed by jpeg_add_quant_table with baseline limits.
int scaledEntry(int base, int quality)
{
    // Quality must be at least 1, as it divides. For base 16, quality 25 scales by 200 to 32,
    // quality 75 by 50 to 8, and quality 100 by 0, which the clamp lifts to 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    const int value = (base * scale + 50) / 100;
    return value < 1 ? 1 : value > 255 ? 255 : value;
}

std::optional<Table> quantisationTable(const QByteArray &jpeg, const JpegHeader &header, int wanted)
{
    for (const JpegSegment &segment : header.segments) {
        if (segment.marker != jpegmarker::DQT)
            continue;
        const QByteArrayView payload = segment.payload(jpeg);
        // One segment may hold several tables, each with its precision and id in one byte.
        for (qsizetype at = 0; at < payload.size();) {
            const int precision = uchar(payload[at]) >> 4;
            const int id = uchar(payload[at]) & 0x0F;
            const int entryBytes = precision == 0 ? 1 : 2;
            // A table takes 65 bytes with one-byte entries, 129 with two-byte ones; one cut short
            // ends the whole search.
            if (at + 1 + 64 * entryBytes > payload.size())
                return std::nullopt;
            if (id == wanted) {
                Table table {};
                for (int index = 0; index < 64; ++index) {
                    const qsizetype entry = at + 1 + index * entryBytes;
                    table[size_t(index)] = entryBytes == 1 ? uchar(payload[entry])
                                                           : (uchar(payload[entry]) << 8) | uchar(payload[entry + 1]);
                }
                return table;
            }
            at += 1 + 64 * entryBytes;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int> estimateJpegQuality(const QByteArray &jpeg)
{
    const std::optional<JpegHeader> header = readJpegHeader(jpeg);
    if (!header)
        return std::nullopt;
    const std::optional<JpegFrame> frame = readJpegFrame(jpeg, *header);
    if (!frame)
        return std::nullopt;
    const std::optional<Table> table = quantisationTable(jpeg, *header, frame->components.front().quantisationTable);
    if (!table)
        return std::nullopt;
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    // Going down with a strict comparison keeps the higher quality on a tie.
    for (int quality = 100; quality >= 1; --quality) {
        long distance = 0;
        for (size_t index = 0; index < 64; ++index)
            distance += std::abs((*table)[index] - scaledEntry(standardLuminance[size_t(zigzagToRowOrder[index])], quality));
        if (distance < bestDistance) {
            best = quality;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace fq
