// Pixel operations of the level cache: the downscale cascade, the conversion to sRGB, and the
// part of a develop state that applies to decoded pixels (crop, free rotation and a short chain of
// tone and colour filters).
#pragma once

#include "cache/XMPTransformState.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>

#include <optional>

namespace fq {

// The colour space every 8-bit bitmap of the cache is drawn in.
const QColorSpace &cacheDisplayColorSpace();
// The same space under the name the views use.
inline const QColorSpace &sharedSRGBColorSpace()
{
    return cacheDisplayColorSpace();
}

// One image per size not larger than the image's long edge, largest first, each drawn from the
// next larger one; a size equal to the long edge takes the image itself.
QMap<int, QImage> downscaleToSizes(const QImage &image, const QList<int> &sizes);

// The image in sRGB (8-bit) when it declares another colour space; the image itself otherwise.
// With a label, a conversion logs "🎨 COLOR: <label> — <space> → sRGB".
QImage convertToSRGB(const QImage &image, const std::optional<QString> &label = std::nullopt);

// One tone or colour filter of the chain, with the parameters it was given.
struct AdjustmentFilter {
    QString name; // "CIExposureAdjust", "CIHighlightShadowAdjust", "CIColorControls"
    QMap<QString, double> parameters;
    friend bool operator==(const AdjustmentFilter &, const AdjustmentFilter &) = default;
};
// The filters a state asks for, in the order they run.
QList<AdjustmentFilter> adjustmentFilters(const XMPTransformState &state);

// Crop, then rotation, then the filters; each step that cannot be done keeps the image.
QImage applyTransformToImage(const QImage &image, const XMPTransformState &state);
// Turned by the angle (radians, counter-clockwise); the canvas swaps only for quarter turns.
QImage rotateImage(const QImage &image, float angle);
// The filter chain, rendered once into 8-bit RGBA sRGB.
QImage applyCoreImageAdjustments(const QImage &image, const XMPTransformState &state);

} // namespace fq
