/*
 * Walks the marker structure of a JPEG without decoding pixels. readJpegHeader lists the segments
 * ahead of the first scan, and its result feeds the other two: readJpegFrame decodes the frame
 * header found in that list, and jpegPictureEnd goes on from scanOffset through the scans to EOI.
 * Pass them the same bytes the header was read from, because segments hold offsets and not copies.
 * Malformed or truncated input gives nullopt, not a partial result.
 */
#include "commands/JpegSegments.h"

namespace fq {
namespace {

// Does no bounds check: callers make sure both bytes exist. The bytes 0x01 0x2C give 300.
int bigEndian16(QByteArrayView bytes, qsizetype at) { return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]); }

// Markers without a length: TEM and the restart markers.
bool isStandalone(uchar marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool isFrameHeader(uchar marker) { return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC; }

bool isProgressive(uchar marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

} // namespace

std::optional<JpegHeader> readJpegHeader(const QByteArray &jpeg)
{
    const qsizetype size = jpeg.size();
    if (size < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != jpegmarker::SOI)
        return std::nullopt;
    JpegHeader header;
    qsizetype position = 2;
    while (position < size) {
        if (uchar(jpeg[position]) != 0xFF)
            return std::nullopt;
        // The run ends on the marker code, so the segment start taken below is the last 0xFF of
        // the run and fill bytes stay out of the segment.
        while (position < size && uchar(jpeg[position]) == 0xFF) // fill bytes
            ++position;
        if (position >= size)
            return std::nullopt;
        const uchar marker = uchar(jpeg[position]);
        const qsizetype start = position - 1;
        ++position;
        if (marker == jpegmarker::SOS) {
            header.scanOffset = start;
            return header;
        }
        if (marker == jpegmarker::EOI)
            return std::nullopt;
        // There is no length to read here; taking the next two bytes as one would skip over real
        // markers.
        if (isStandalone(marker))
            continue;
        if (position + 2 > size)
            return std::nullopt;
        const int length = bigEndian16(jpeg, position);
        // The length counts its own two bytes, so less than 2 is malformed. A length of 16 makes a
        // segment of 18 bytes with its marker, and the next marker is expected 16 bytes on.
        // JpegSegment::payload relies on this minimum when it cuts off four bytes.
        if (length < 2 || position + length > size)
            return std::nullopt;
        header.segments.push_back({ marker, start, 2 + length });
        position += length;
    }
    return std::nullopt;
}

std::optional<JpegFrame> readJpegFrame(const QByteArray &jpeg, const JpegHeader &header)
{
    for (const JpegSegment &segment : header.segments) {
        if (!isFrameHeader(segment.marker))
            continue;
        const QByteArrayView payload = segment.payload(jpeg);
        // Precision, height, width and the component count fill the first six bytes.
        if (payload.size() < 6)
            return std::nullopt;
        JpegFrame frame;
        frame.height = bigEndian16(payload, 1);
        frame.width = bigEndian16(payload, 3);
        frame.progressive = isProgressive(segment.marker);
        const int count = uchar(payload[5]);
        if (count == 0 || payload.size() < 6 + 3 * count || frame.width == 0 || frame.height == 0)
            return std::nullopt;
        for (int index = 0; index < count; ++index) {
            // Each component has three bytes: id, sampling, table. A sampling byte of 0x21 means 2
            // horizontally and 1 vertically.
            const uchar sampling = uchar(payload[6 + 3 * index + 1]);
            JpegFrame::Component component;
            component.horizontalSampling = sampling >> 4;
            component.verticalSampling = sampling & 0x0F;
            component.quantisationTable = uchar(payload[6 + 3 * index + 2]);
            if (component.horizontalSampling == 0 || component.verticalSampling == 0)
                return std::nullopt;
            frame.components.push_back(component);
        }
        return frame;
    }
    return std::nullopt;
}

std::optional<qsizetype> jpegPictureEnd(const QByteArray &jpeg, const JpegHeader &header)
{
    const qsizetype size = jpeg.size();
    qsizetype position = header.scanOffset;
    // At a marker: a segment with a length (SOS, and the tables between the scans of a progressive
    // file), then entropy-coded data up to the next marker that is not stuffing or a restart.
    while (position + 1 < size) {
        if (uchar(jpeg[position]) != 0xFF)
            return std::nullopt;
        while (position < size && uchar(jpeg[position]) == 0xFF)
            ++position;
        if (position >= size)
            return std::nullopt;
        const uchar marker = uchar(jpeg[position]);
        ++position;
        // The position is already past the marker code, so the result equals the file size when
        // nothing is appended.
        if (marker == jpegmarker::EOI)
            return position;
        if (!isStandalone(marker)) {
            if (position + 2 > size)
                return std::nullopt;
            const int length = bigEndian16(jpeg, position);
            if (length < 2 || position + length > size)
                return std::nullopt;
            position += length;
        }
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte) or a restart marker, or
        // starts the next marker (after fill bytes, perhaps).
        for (;;) {
            // After a table segment this finds the next marker at once; after SOS it runs through
            // the compressed data.
            qsizetype next = jpeg.indexOf(char(0xFF), position);
            if (next < 0)
                return std::nullopt;
            const qsizetype first = next;
            while (next < size && uchar(jpeg[next]) == 0xFF)
                ++next;
            if (next >= size)
                return std::nullopt;
            const uchar code = uchar(jpeg[next]);
            if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                position = next + 1;
                continue;
            }
            // Back to the first 0xFF of the run, since the outer loop expects to start on one.
            position = first;
            break;
        }
    }
    return std::nullopt;
}

} // namespace fq
