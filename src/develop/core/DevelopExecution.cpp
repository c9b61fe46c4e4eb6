// Develop execution: the CPU path, bridge images and decode sizes (the GPU path is DevelopGPU.cpp).
#include "develop/core/DevelopExecution.h"

#include "develop/core/AutoAdjust.h"
#include "develop/core/HalfFloat.h"
#include "develop/rawbridge/PlatformRawFilter.h"
#include "develop/rawbridge/RawBridge.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

namespace fq {

namespace {

// Rows per band when floats are converted to halves; the develop itself uses kDevelopPoolBandRows.
constexpr int kBandRows = 64;

// A pixel takes four halves, 8 bytes, so fewer than 2^61 pixels keeps the byte count below 2^64.
// The product is formed in 64 bits, where two int sizes cannot overflow it.
bool sizeIsDevelopable(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && (w * h) < (int64_t(1) << 61);
}

// clear() alone keeps the capacity, so shrink_to_fit asks for the memory back as well.
void clearOutputs(DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    pixels.clear();
    pixels.shrink_to_fit();
    width = 0;
    height = 0;
}

// Turns both ways resize can fail into false: no memory left, or a count beyond what the vector
// can ever hold.
bool allocatePixels(DevelopedPixels &pixels, int w, int h)
{
    try {
        pixels.resize(std::size_t(w) * std::size_t(h) * 4);
        return true;
    } catch (const std::bad_alloc &) {
        pixels.clear();
        return false;
    } catch (const std::length_error &) {
        pixels.clear();
        return false;
    }
}

// Float pixels of `channels` values each (RGB first, rows without gaps) as half-float RGBA with
// alpha 1, converted in bands over the worker pool.
FQImage halfImageFromFloats(const float *pixels, int width, int height, int channels)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto out = HalfImage::createUninitialized(width, height);
    if (!out)
        return nullptr;
    // Rounds up so a short last band is not lost: 130 rows make 3 bands, the last holding rows 128
    // and 129.
    const std::size_t bands = std::size_t((height + kBandRows - 1) / kBandRows);
    HalfImage *target = out.get();
    // Each band writes only its own rows of the target, so the bands need no lock.
    DispatchQueue::concurrentPerform(bands, [&](std::size_t band) {
        const int y0 = int(band) * kBandRows;
        const int y1 = std::min(y0 + kBandRows, height);
        for (int y = y0; y < y1; ++y) {
            // Widened to size_t before multiplying, since the offset into a large image can exceed
            // an int.
            const float *in = pixels + std::size_t(y) * std::size_t(width) * std::size_t(channels);
            uint16_t *row = target->mutableRow(y);
            for (std::size_t x = 0; x < std::size_t(width); ++x) {
                const float *p = in + x * std::size_t(channels);
                row[x * 4 + 0] = FQFloatToHalf(p[0]);
                row[x * 4 + 1] = FQFloatToHalf(p[1]);
                row[x * 4 + 2] = FQFloatToHalf(p[2]);
                row[x * 4 + 3] = kHalfOne;
            }
        }
    });
    return out;
}

} // namespace

FQImage FQImageFromRawBridge(const RawBridgeImage *image)
{
    if (!image || !image->pixels)
        return nullptr;
    return halfImageFromFloats(image->pixels, image->width, image->height, 3);
}

FQImage FQImageTakingRawBridge(RawBridgeImage *image)
{
    if (!image)
        return nullptr;
    // Float pixels are converted before the record is freed, because the conversion reads them.
    // The record is freed even when the conversion yields null, as ownership has already passed to
    // this function.
    if (!image->rgba_half) {
        FQImage converted = FQImageFromRawBridge(image);
        rawbridge_image_free(image);
        return converted;
    }
    // The record's owner is made first, then a second pointer that shares its count but points at
    // the pixels. The record is therefore freed once, when the last holder of the pixels lets go.
    const std::shared_ptr<RawBridgeImage> record(image, rawbridge_image_free);
    return HalfImage::adopt(
        std::shared_ptr<uint16_t[]>(record, image->rgba_half), image->width, image->height);
}

FQImage FQImageFromPlatformRaw(const PlatformRawImage &image)
{
    // The conversion reads width × height × 4 floats without checking, so the count has to match
    // before it starts.
    if (image.width < 1 || image.height < 1
        || image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return nullptr;
    return halfImageFromFloats(image.rgba.data(), image.width, image.height, 4);
}

// Tries the half-size decode first and pays for the full one only when the half is too small. With
// longEdge 2000 a 3000-pixel half is enough; with longEdge 4000 the full decode runs and the half
// is released. The result belongs to the caller, and the losing decode is freed here.
RawBridgeImage *decodeRawForProxyWith(const RawDecodeFunction &decode,
    const RawFreeFunction &release, const QString &path, int64_t longEdge)
{
    // Held in a local because both decode calls use its bytes through constData().
    const QByteArray utf8 = path.toUtf8();
    RawBridgeImage *half = decode(utf8.constData(), 1);
    // Up to 1200 the half decode is final, even when it is null: the full size is not tried.
    if (longEdge <= 1200)
        return half;
    if (half && std::max(half->width, half->height) >= longEdge)
        return half;
    RawBridgeImage *full = decode(utf8.constData(), 0);
    if (half && full) {
        release(half);
        return full;
    }
    // Reached when at least one decode failed. A half that is too small is still better than
    // nothing.
    return full ? full : half;
}

RawBridgeImage *FQDecodeRawForProxy(const QString &path, int64_t longEdge)
{
#if FQ_HAVE_RAWBRIDGE
    return decodeRawForProxyWith(rawbridge_decode_rgba_half, rawbridge_image_free, path, longEdge);
#else
    Q_UNUSED(path);
    Q_UNUSED(longEdge);
    return nullptr;
#endif
}

namespace {

// The CPU develop without resolving automatic values, in the calling thread or in bands over the
// worker pool (the same pixels either way).
bool renderRaster(const FQImage &image, const FQAdjustValues &values, bool preserveHighlights,
    bool inBands, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    // The sizes stay 0 until the pixels are written, so a failure leaves no size behind.
    width = 0;
    height = 0;
    const std::shared_ptr<const FQDevelopShader> shader
        = FQPrepareDevelopRaster(image, values, preserveHighlights, pixels);
    if (!shader)
        return false;
    const int w = image->width(), h = image->height();
    if (inBands)
        FQDevelopInBands(*shader, w, h, pixels.data(), std::size_t(w) * 4);
    else
        shader->shadeRows(w, 0, h, pixels.data(), std::size_t(w) * 4);
    width = w;
    height = h;
    return true;
}

} // namespace

std::shared_ptr<const FQDevelopShader> FQPrepareDevelopRaster(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights, DevelopedPixels &pixels)
{
    // The vector keeps its capacity: a caller that develops into it again allocates nothing.
    pixels.clear();
    // A refused size also gives back the capacity, unlike the normal path, which keeps it for the
    // next develop.
    if (!image || !sizeIsDevelopable(image->width(), image->height())) {
        pixels.shrink_to_fit();
        return nullptr;
    }
    const int w = image->width(), h = image->height();
    if (!allocatePixels(pixels, w, h))
        return nullptr;
    // Made after the allocation, so a size that does not fit in memory costs no shader.
    std::shared_ptr<const FQDevelopShader> shader = FQMakeDevelopShader(image, values, preserveHighlights, w, h);
    if (!shader) {
        pixels.clear();
        pixels.shrink_to_fit();
    }
    return shader;
}

bool FQRenderDevelopRaster(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    return renderRaster(image, values, preserveHighlights, /*inBands=*/false, pixels, width, height);
}

void FQDevelopInBands(
    const FQDevelopShader &shader, int width, int height, uint16_t *out, std::size_t rowStride)
{
    // A negative height would turn into a huge band count once cast to size_t.
    if (width <= 0 || height <= 0)
        return;
    // 100 rows make (100 + 15) / 16 = 7 bands, the last with 4 rows.
    const std::size_t bands = std::size_t((height + kDevelopPoolBandRows - 1) / kDevelopPoolBandRows);
    DispatchQueue::concurrentPerform(bands, [&](std::size_t band) {
        const int y0 = int(band) * kDevelopPoolBandRows;
        const int y1 = std::min(y0 + kDevelopPoolBandRows, height);
        // shadeRows gets a pointer to the band's own first row, not to row 0 of the surface.
        shader.shadeRows(width, y0, y1, out + std::size_t(y0) * rowStride, rowStride);
    });
}

namespace {

bool developResolved(const FQImage &image, const FQAdjustValues &values, bool preserveHighlights,
    bool inBands, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    // Checked before resolving, which would hand the image on to the proxy develops.
    if (!image) {
        clearOutputs(pixels, width, height);
        return false;
    }
    // Resolved once for the whole image, so every band is shaded with the same values.
    const FQAdjustValues resolved = FQResolveAutoAdjust(image, values, preserveHighlights);
    return renderRaster(image, resolved, preserveHighlights, inBands, pixels, width, height);
}

} // namespace

bool FQDevelopToHalfPixels(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    return developResolved(image, values, preserveHighlights, /*inBands=*/false, pixels, width, height);
}

bool FQDevelopToHalfPixelsInBands(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    return developResolved(image, values, preserveHighlights, /*inBands=*/true, pixels, width, height);
}

} // namespace fq
