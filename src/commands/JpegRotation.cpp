#include "commands/JpegRotation.h"

#include "commands/JpegOrientation.h"
#include "commands/JpegSegments.h"
#include "xmp/XMPOrientation.h"

#include <QtCore/QSize>

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace fq {
namespace {

using RotationError = ImageRotationService::RotationError;

struct HandleCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};
using Buffer = std::unique_ptr<unsigned char, BufferFree>;

// A warning (corrupt but decodable data, as some cameras write) still leaves a whole result.
bool succeeded(int result, void *handle) { return result == 0 || tjGetErrorCode(handle) == TJERR_WARNING; }

const unsigned char *bytesOf(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }

// The block the lossless transform moves whole: 8 x 8 for one component, else the MCU.
QSize blockSize(const JpegFrame &frame)
{
    if (frame.components.size() == 1)
        return { 8, 8 };
    int horizontal = 1, vertical = 1;
    for (const JpegFrame::Component &component : frame.components) {
        horizontal = std::max(horizontal, component.horizontalSampling);
        vertical = std::max(vertical, component.verticalSampling);
    }
    return { 8 * horizontal, 8 * vertical };
}

// A partial block may stay at the right and bottom edges only: a clockwise turn moves the bottom
// edge to the left, a counter-clockwise turn the right edge to the top.
bool dividesIntoBlocks(const JpegFrame &frame, int quarterTurns)
{
    const QSize block = blockSize(frame);
    const bool wholeRows = frame.height % block.height() == 0;
    const bool wholeColumns = frame.width % block.width() == 0;
    switch (quarterTurns) {
    case 1: return wholeRows;
    case 3: return wholeColumns;
    default: return wholeRows && wholeColumns;
    }
}

bool isJfif(const QByteArray &jpeg, const JpegSegment &segment)
{
    return segment.marker == jpegmarker::APP0 && segment.payload(jpeg).startsWith(QByteArrayView("JFIF\0", 5));
}

// The segments of the source that describe the picture rather than its encoding.
bool isCarriedOver(const QByteArray &jpeg, const JpegSegment &segment)
{
    if (segment.marker == jpegmarker::COM)
        return true;
    if (segment.marker < jpegmarker::APP0 || segment.marker > jpegmarker::APP15)
        return false;
    const QByteArrayView payload = segment.payload(jpeg);
    // The encoder writes its own colour-transform flag for the new data.
    if (segment.marker == jpegmarker::APP14 && payload.startsWith(QByteArrayView("Adobe")))
        return false;
    // An index of pictures stored after this one: they are not carried over.
    if (segment.marker == jpegmarker::APP2 && payload.startsWith(QByteArrayView("MPF\0", 4)))
        return false;
    return true;
}

// SOI, the source's picture segments (its JFIF density turned with the pixels), then the encoded
// file's own segments and data without the JFIF segment it made up.
std::optional<QByteArray> withMarkersOf(const QByteArray &source, const QByteArray &encoded, int quarterTurns)
{
    const std::optional<JpegHeader> sourceHeader = readJpegHeader(source);
    const std::optional<JpegHeader> encodedHeader = readJpegHeader(encoded);
    if (!sourceHeader || !encodedHeader)
        return std::nullopt;
    QByteArray result = QByteArray("\xFF\xD8", 2);
    result.reserve(encoded.size() + sourceHeader->scanOffset);
    for (const JpegSegment &segment : sourceHeader->segments) {
        if (!isCarriedOver(source, segment))
            continue;
        const qsizetype start = result.size();
        result.append(segment.bytes(source));
        // Density units at 11, then X and Y density of two bytes each.
        if ((quarterTurns & 1) && isJfif(source, segment) && segment.size >= 16) {
            char *density = result.data() + start + 4 + 8;
            std::swap_ranges(density, density + 2, density + 2);
        }
    }
    for (const JpegSegment &segment : encodedHeader->segments)
        if (!isJfif(encoded, segment))
            result.append(segment.bytes(encoded));
    result.append(QByteArrayView(encoded).sliced(encodedHeader->scanOffset));
    return result;
}

// The turned file, or the transform's reason for refusing it.
Expected<QByteArray, QString> transformLosslessly(const QByteArray &source, const JpegFrame &frame, int quarterTurns)
{
    const Handle handle(tjInitTransform());
    if (!handle)
        return makeUnexpected(QString::fromLocal8Bit(tjGetErrorStr2(nullptr)));
    tjtransform transform {};
    transform.op = quarterTurns == 1 ? TJXOP_ROT90 : quarterTurns == 2 ? TJXOP_ROT180 : TJXOP_ROT270;
    // Never drop or garble edge blocks: a transform that cannot be exact is refused.
    transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
    const int result = tjTransform(handle.get(), bytesOf(source), static_cast<unsigned long>(source.size()), 1,
        &output, &outputSize, &transform, frame.progressive ? TJFLAG_PROGRESSIVE : 0);
    const Buffer owned(output);
    if (!succeeded(result, handle.get()) || !output)
        return makeUnexpected(QString::fromLocal8Bit(tjGetErrorStr2(handle.get())));
    return QByteArray(reinterpret_cast<const char *>(output), qsizetype(outputSize));
}

} // namespace

Expected<RotatedJpeg, RotationError> rotateJpeg(const QByteArray &source, int turns, bool shownMirrored)
{
    const std::optional<JpegHeader> header = readJpegHeader(source);
    const std::optional<JpegFrame> frame = header ? readJpegFrame(source, *header) : std::nullopt;
    if (!frame || qint64(frame->width) * frame->height > ImageRotationService::pixelCeiling)
        return makeUnexpected(RotationError::cannotReadImage);
    // A file cut short would be turned with its missing part made up.
    const std::optional<qsizetype> pictureEnd = jpegPictureEnd(source, *header);
    if (!pictureEnd)
        return makeUnexpected(RotationError::cannotReadImage);
    const int quarterTurns = turns & 3;
    if (quarterTurns == 0)
        return RotatedJpeg { source, std::nullopt, {} };
    // Under a mirrored orientation the stored pixels turn the other way round on screen.
    const int pixelTurns = (shownMirrored ? -turns : turns) & 3;

    RotatedJpeg rotated;
    QString reason;
    if (*pictureEnd < source.size()) {
        // A second picture or a video kept after this one stays in step with it only unturned.
        reason = QStringLiteral("%1 bytes follow the picture").arg(source.size() - *pictureEnd);
    } else if (const QSize block = blockSize(*frame); !dividesIntoBlocks(*frame, pixelTurns)) {
        reason = QStringLiteral("%1x%2 does not divide into %3x%4 blocks")
                     .arg(frame->width)
                     .arg(frame->height)
                     .arg(block.width())
                     .arg(block.height());
    } else if (auto transformed = transformLosslessly(source, *frame, pixelTurns)) {
        std::optional<QByteArray> bytes = withMarkersOf(source, transformed.value(), pixelTurns);
        if (!bytes)
            return makeUnexpected(RotationError::cannotWriteImage);
        rotated.bytes = std::move(*bytes);
        return rotated;
    } else {
        reason = transformed.error();
    }
    // Never decoded and encoded again: the pixels stay as they are and the file says how to show them.
    const std::optional<int> current = jpegOrientation(source, *header);
    if (!current)
        return makeUnexpected(RotationError::cannotWriteImage);
    const int code = XMPOrientation::fromEXIFValue(*current).then(XMPOrientation(false, quarterTurns)).exifValue();
    std::optional<QByteArray> recorded = withJpegOrientation(source, *header, code);
    if (!recorded)
        return makeUnexpected(RotationError::cannotWriteImage);
    rotated.bytes = std::move(*recorded);
    rotated.orientationCode = code;
    rotated.notLosslessReason = reason;
    return rotated;
}

} // namespace fq
