#include "commands/JpegOrientation.h"

#include <exiv2/exiv2.hpp>

#include <variant>
#include <vector>

namespace fq {
namespace {

const QByteArrayView exifId("Exif\0\0", 6);
const QByteArrayView xmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArrayView multiPictureId("MPF\0", 4);
constexpr uchar APP1 = 0xE1;
constexpr quint16 orientationTag = 0x0112;
constexpr quint16 shortType = 3;
// An APP segment's length field counts itself: its payload holds at most this much.
constexpr qsizetype maxSegmentPayload = 0xFFFF - 2;

// The TIFF structure inside an EXIF segment, read in its own byte order.
struct TiffView {
    QByteArrayView data;
    bool littleEndian = true;

    quint16 u16(qsizetype at) const
    {
        const uchar a = uchar(data[at]), b = uchar(data[at + 1]);
        return littleEndian ? quint16(a | b << 8) : quint16(a << 8 | b);
    }
    quint32 u32(qsizetype at) const
    {
        const quint32 high = u16(at), low = u16(at + 2);
        return littleEndian ? (low << 16 | high) : (high << 16 | low);
    }
};

std::optional<TiffView> tiffOf(QByteArrayView data)
{
    if (data.size() < 8)
        return std::nullopt;
    if (data.startsWith(QByteArrayView("II*\0", 4)))
        return TiffView { data, true };
    if (data.startsWith(QByteArrayView("MM\0*", 4)))
        return TiffView { data, false };
    return std::nullopt;
}

enum class OrientationEntry { absent, malformed };

// Where in the TIFF data the first directory's orientation value lies (a single SHORT).
std::variant<qsizetype, OrientationEntry> orientationValueAt(const TiffView &tiff)
{
    const quint32 directory = tiff.u32(4);
    if (qint64(directory) + 2 > tiff.data.size())
        return OrientationEntry::malformed;
    const int count = tiff.u16(directory);
    if (qint64(directory) + 2 + 12 * qint64(count) > tiff.data.size())
        return OrientationEntry::malformed;
    for (int index = 0; index < count; ++index) {
        const qsizetype entry = qsizetype(directory) + 2 + 12 * index;
        if (tiff.u16(entry) != orientationTag)
            continue;
        if (tiff.u16(entry + 2) != shortType || tiff.u32(entry + 4) != 1)
            return OrientationEntry::malformed;
        return entry + 8;
    }
    return OrientationEntry::absent;
}

const JpegSegment *segmentWith(const QByteArray &jpeg, const JpegHeader &header, uchar marker, QByteArrayView id)
{
    for (const JpegSegment &segment : header.segments) {
        if (segment.marker == marker && segment.payload(jpeg).startsWith(id))
            return &segment;
    }
    return nullptr;
}

QByteArray app1Segment(QByteArrayView payload)
{
    const qsizetype length = payload.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(payload);
    return segment;
}

// An EXIF segment whose only entry is the orientation.
QByteArray minimalExifSegment(int code)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const char entry[] = { 1, 0, // one entry
        0x12, 0x01, shortType, 0, 1, 0, 0, 0, char(code), 0, 0, 0, // orientation, SHORT, 1, code
        0, 0, 0, 0 }; // no next directory
    tiff.append(entry, sizeof entry);
    return app1Segment(exifId.toByteArray() + tiff);
}

// The EXIF payload written again with an orientation it lacks; none when it does not parse.
std::optional<QByteArray> exifWithOrientation(QByteArrayView payload, int code)
{
    const QByteArrayView tiff = payload.sliced(exifId.size());
    std::vector<Exiv2::byte> original(tiff.begin(), tiff.end());
    try {
        Exiv2::ExifData exif;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(exif, original.data(), uint32_t(original.size()));
        exif["Exif.Image.Orientation"] = uint16_t(code);
        Exiv2::Blob blob;
        if (Exiv2::ExifParser::encode(blob, original.data(), uint32_t(original.size()), order, exif)
            == Exiv2::wmNonIntrusive)
            blob = original;
        QByteArray written = exifId.toByteArray();
        written.append(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
        if (blob.empty() || written.size() > maxSegmentPayload)
            return std::nullopt;
        return written;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Sets the single digit of every "tiff:Orientation" of an XMP packet, attribute or element.
void setXmpOrientation(QByteArray &jpeg, const JpegSegment &segment, int code)
{
    const QByteArrayView name("tiff:Orientation");
    const qsizetype end = segment.offset + segment.size;
    for (qsizetype at = jpeg.indexOf(name, segment.offset); at >= 0 && at < end; at = jpeg.indexOf(name, at + 1)) {
        qsizetype position = at + name.size();
        const auto skipSpace = [&] {
            while (position < end && QByteArrayView(" \t\r\n").contains(jpeg[position]))
                ++position;
        };
        skipSpace();
        if (position < end && jpeg[position] == '=') {
            ++position;
            skipSpace();
            if (position >= end || (jpeg[position] != '"' && jpeg[position] != '\''))
                continue;
            ++position;
        } else if (position < end && jpeg[position] == '>') {
            ++position;
            skipSpace();
        } else {
            continue;
        }
        // One digit and then the value's end: the same length, so nothing after it moves.
        if (position + 1 < end && jpeg[position] >= '1' && jpeg[position] <= '8'
            && QByteArrayView("\"'< \t\r\n").contains(jpeg[position + 1]))
            jpeg[position] = char('0' + code);
    }
}

} // namespace

std::optional<int> jpegOrientation(const QByteArray &jpeg, const JpegHeader &header)
{
    const JpegSegment *exif = segmentWith(jpeg, header, APP1, exifId);
    if (!exif)
        return 1;
    const std::optional<TiffView> tiff = tiffOf(exif->payload(jpeg).sliced(exifId.size()));
    if (!tiff)
        return std::nullopt;
    const auto at = orientationValueAt(*tiff);
    if (const auto *entry = std::get_if<OrientationEntry>(&at))
        return *entry == OrientationEntry::absent ? std::optional<int>(1) : std::nullopt;
    return tiff->u16(std::get<qsizetype>(at));
}

std::optional<QByteArray> withJpegOrientation(const QByteArray &jpeg, const JpegHeader &header, int code)
{
    QByteArray result = jpeg;
    // The packet first: its edit moves nothing, so the header's offsets still hold for the EXIF.
    if (const JpegSegment *xmp = segmentWith(jpeg, header, APP1, xmpId))
        setXmpOrientation(result, *xmp, code);

    // A multi-picture index counts its pictures' offsets from itself and records the first
    // picture's size: a header that grows would leave it wrong.
    const bool indexed = segmentWith(jpeg, header, jpegmarker::APP2, multiPictureId) != nullptr;
    const JpegSegment *exif = segmentWith(jpeg, header, APP1, exifId);
    if (!exif) {
        if (indexed)
            return std::nullopt;
        const bool jfifFirst = !header.segments.empty() && header.segments.front().marker == jpegmarker::APP0
            && header.segments.front().payload(jpeg).startsWith(QByteArrayView("JFIF\0", 5));
        const qsizetype at = jfifFirst ? header.segments.front().offset + header.segments.front().size : 2;
        result.insert(at, minimalExifSegment(code));
        return result;
    }
    const std::optional<TiffView> tiff = tiffOf(exif->payload(jpeg).sliced(exifId.size()));
    if (!tiff)
        return std::nullopt;
    const auto at = orientationValueAt(*tiff);
    if (const auto *value = std::get_if<qsizetype>(&at)) {
        const qsizetype position = exif->offset + 4 + exifId.size() + *value;
        result[position] = char(tiff->littleEndian ? code : 0);
        result[position + 1] = char(tiff->littleEndian ? 0 : code);
        return result;
    }
    const std::optional<QByteArray> payload = exifWithOrientation(exif->payload(jpeg), code);
    if (!payload || (indexed && payload->size() + 4 != exif->size))
        return std::nullopt;
    result.replace(exif->offset, exif->size, app1Segment(*payload));
    return result;
}

} // namespace fq
