// The developed-pixels job; see DevelopedPixels.h.
#include "editor/DevelopedPixels.h"

#include "editor/DevelopedExport.h"
#include "editor/ExportColor.h"
#include "editor/FQDevelopToRGBA16.h"

#include "platform/dispatch/DispatchQueue.h"

#include <new>


namespace fq {

namespace {

// Develops a snapshot into sRGB RGBA bytes in memory, from the same source pixels as the file
// export. A 16-bit result is developed straight into the bytes returned, while an 8-bit one goes
// through a scratch buffer and is then scaled down. Failures give an empty result without a
// reason, and the background job passes that to its completion on the main queue like any other
// result.
QByteArray to8Bit(const uint16_t *rgba16, std::size_t valueCount)
{
    QByteArray data(qsizetype(valueCount), Qt::Uninitialized);
    uint8_t *out = reinterpret_cast<uint8_t *>(data.data());
    // Adding 32767, half the divisor, rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives
    // 255. The largest sum, 16744192, fits in 32 bits.
    for (std::size_t i = 0; i < valueCount; ++i)
        out[i] = uint8_t((uint32_t(rgba16[i]) * 255u + 32767u) / 65535u);
    return data;
}

} // namespace

FQDevelopedPixels FQDevelopPixels(
    const FQDevelopSnapshot &snapshot, bool denoise, int orientation, bool eightBit)
{
    const FQImage source = FQExportSourceImage(snapshot, denoise, orientation);
    if (!source || !snapshot.effect)
        return {};
    const int width = source->width(), height = source->height();
    // Keeps the byte count, 8 per pixel, below 2^64.
    if (int64_t(width) * int64_t(height) >= (int64_t(1) << 61))
        return {};
    const std::size_t values = std::size_t(width) * std::size_t(height) * 4;
    FQDevelopedPixels result;
    FQRGBA16Buffer scratch;
    uint16_t *target = nullptr;
    if (eightBit) {
        scratch = FQAllocateRGBA16(width, height);
        // Null when the allocation failed; the check after both branches catches it.
        target = scratch.get();
    } else {
        // The 16-bit result is developed in place of its own data.
        try {
            result.data = QByteArray(qsizetype(values * sizeof(uint16_t)), Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            return {};
        }
        // Points into result.data, which must not be resized or reassigned until the develop has
        // finished.
        target = reinterpret_cast<uint16_t *>(result.data.data());
    }
    if (!target)
        return {};
    // The mode is fixed to sRGB to agree with the profile attached to the result below.
    const QString failure = FQDevelopToRGBA16(source, snapshot.effect, snapshot.adjust,
        snapshot.preserveHighlights, snapshot.profileICC, FQExportMode::TIFFsRGB,
        snapshot.ofxIdentifier, snapshot.ofxParams, snapshot.ofxRender, target, {});
    if (!failure.isEmpty())
        return {};
    if (eightBit) {
        try {
            result.data = to8Bit(target, values);
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
    result.width = width;
    result.height = height;
    // Rows have no padding: four channels of one or two bytes, so a width of 100 gives 400 or 800.
    result.bytesPerRow = int64_t(width) * (eightBit ? 4 : 8);
    result.icc = FQSRGBICCData();
    return result;
}

void FQStartDevelopedPixelsJob(FQDevelopSnapshot snapshot, bool denoise, int orientation,
    bool eightBit, FQDevelopedPixelsCompletion completion)
{
    // With nobody to receive the pixels, the decode and develop are skipped altogether.
    if (!completion)
        return;
    DispatchQueue::global(QoS::UserInitiated)
        .async([snapshot = std::move(snapshot), denoise, orientation, eightBit,
                   completion = std::move(completion)] {
            FQDevelopedPixels pixels = FQDevelopPixels(snapshot, denoise, orientation, eightBit);
            DispatchQueue::main().async(
                [completion, pixels = std::move(pixels)] { completion(pixels); });
        });
}

} // namespace fq
