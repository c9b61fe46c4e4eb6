// The segments of a JPEG file's header, from SOI up to the first scan: where the rotation reads
// the frame layout and the quantisation tables, and which metadata markers it carries over; and
// where the picture ends.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <optional>
#include <vector>

namespace fq {

namespace jpegmarker {
inline constexpr uchar SOI = 0xD8;
inline constexpr uchar EOI = 0xD9;
inline constexpr uchar SOS = 0xDA;
inline constexpr uchar DQT = 0xDB;
inline constexpr uchar APP0 = 0xE0;
inline constexpr uchar APP2 = 0xE2;
inline constexpr uchar APP14 = 0xEE;
inline constexpr uchar APP15 = 0xEF;
inline constexpr uchar COM = 0xFE;
} // namespace jpegmarker

struct JpegSegment {
    uchar marker = 0;
    qsizetype offset = 0; // of the 0xFF that starts the segment
    qsizetype size = 0; // marker, length field and payload

    QByteArrayView bytes(const QByteArray &file) const { return QByteArrayView(file).sliced(offset, size); }
    // What follows the length field.
    QByteArrayView payload(const QByteArray &file) const { return bytes(file).sliced(4); }
};

struct JpegHeader {
    std::vector<JpegSegment> segments; // SOI excluded
    qsizetype scanOffset = 0; // of the first SOS marker
};

// The header's segments; none when the bytes do not start like a JPEG, a segment runs past the
// end, or no scan follows.
std::optional<JpegHeader> readJpegHeader(const QByteArray &jpeg);

struct JpegFrame {
    struct Component {
        int horizontalSampling = 1;
        int verticalSampling = 1;
        int quantisationTable = 0;
    };
    int width = 0;
    int height = 0;
    bool progressive = false;
    std::vector<Component> components;
};

// The layout the first frame header (SOFn) describes; none without one or when it is malformed.
std::optional<JpegFrame> readJpegFrame(const QByteArray &jpeg, const JpegHeader &header);

// Where the picture ends: just past the EOI marker that closes its last scan (the scans of a
// progressive file and the tables between them included). What follows is data appended to the
// picture (a second picture, a motion photo's video). None when the file ends before an EOI: it
// was cut short.
std::optional<qsizetype> jpegPictureEnd(const QByteArray &jpeg, const JpegHeader &header);

} // namespace fq
