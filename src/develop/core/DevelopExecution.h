// Running the develop program over a whole image: the CPU path in the calling thread, the GPU path
// on the develop GPU queue, the bridge's images as half-float images, and the choice
// between the bridge's half- and full-size decodes.
#pragma once

#include "develop/core/DevelopInputs.h"
#include "develop/core/HalfImage.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct RawBridgeImage;

namespace fq {

struct PlatformRawImage;

// Developed pixels: width × height × 4 halves (RGBA, alpha 1), rows top-down without gaps.
using DevelopedPixels = std::vector<uint16_t>;

// The bridge's float RGB image as a half-float RGBA image (alpha 1), or null.
FQImage FQImageFromRawBridge(const RawBridgeImage *image);
// The image of a bridge record, which it takes over and frees: half-float RGBA pixels become the
// image's own without a copy (the record lives as long as they do), float ones are converted. Null
// when the record is null or holds no pixels.
FQImage FQImageTakingRawBridge(RawBridgeImage *image);
// LibRaw's own processing's float RGBA image as a half-float RGBA image (alpha 1), or null when it
// is empty or its pixels do not match its size.
FQImage FQImageFromPlatformRaw(const PlatformRawImage &image);

// Decodes a raw file at the cheapest size that serves longEdge, as half-float RGBA; the caller
// frees the result with rawbridge_image_free (or hands it to FQImageTakingRawBridge). Null when
// nothing decodes.
RawBridgeImage *FQDecodeRawForProxy(const QString &path, int64_t longEdge);

// The decode size rule over given decode and free functions (the bridge's in FQDecodeRawForProxy).
using RawDecodeFunction = std::function<RawBridgeImage *(const char *path, int32_t half)>;
using RawFreeFunction = std::function<void(RawBridgeImage *)>;
RawBridgeImage *decodeRawForProxyWith(const RawDecodeFunction &decode,
    const RawFreeFunction &release, const QString &path, int64_t longEdge);

// The CPU develop with the automatic values resolved first. On failure pixels is empty and the
// sizes are 0.
bool FQDevelopToHalfPixels(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height);

// FQDevelopToHalfPixels with the develop spread over the worker pool in bands (FQDevelopInBands):
// the same pixels, sooner, from any thread.
bool FQDevelopToHalfPixelsInBands(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height);

// What both paths do first: the pixels allocated for the image's size and the shader that develops
// them; null, with the pixels emptied, when the image is empty, too large or has no shader.
std::shared_ptr<const FQDevelopShader> FQPrepareDevelopRaster(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights, DevelopedPixels &pixels);

// The CPU develop without resolving automatic values.
bool FQRenderDevelopRaster(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height);

// Rows per band of FQDevelopInBands.
constexpr int kDevelopPoolBandRows = 16;

// The whole width × height surface of shader developed into the caller's half-float RGBA rows
// (rowStride halves apart, row 0 at out), in bands of kDevelopPoolBandRows rows (FQDevelopShader::
// shadeRows) spread over the worker pool with DispatchQueue::concurrentPerform; returns when every
// row is written. Equal to one shadeRows pass over all rows.
void FQDevelopInBands(
    const FQDevelopShader &shader, int width, int height, uint16_t *out, std::size_t rowStride);

// The GPU develop on the develop GPU queue; false when no GPU context can be had (callers then
// use the CPU path), after quiesce, or on any failure. It and the quiesce live with the GPU
// context (DevelopGPU.cpp), so a program that never develops on the GPU does not link OpenGL.
bool FQDevelopToHalfPixelsGPU(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height);

// Stops new GPU develops and waits at most 2 seconds for the develop GPU queue to drain.
void FQQuiesceDevelopGPU();

} // namespace fq
