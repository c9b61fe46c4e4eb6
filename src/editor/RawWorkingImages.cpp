// Deriving the working images; see RawWorkingImages.h.
#include "editor/RawWorkingImages.h"

#include "develop/core/DevelopInputs.h"
#include "develop/core/Geometry.h"

namespace fq {

namespace {

// Turns a decoded raster, or an original that is already oriented, into the pictures of
// RawDerivedImages. Both entry points straighten before they crop, because the crop fractions
// refer to the straightened picture, and then share one helper. That helper scales display from
// raster, scopeSource from display and builds the mask from scopeSource, so its steps depend on
// this order.
void fillCopies(RawDerivedImages &out)
{
    out.display = FQDownscaleImage(out.raster, kRawDisplayLongEdge);
    out.scopeSource = FQDownscaleImage(out.display, kRawScopeLongEdge);
    out.highlightMask = FQMakeHighlightMask(out.scopeSource);
}

} // namespace

RawDerivedImages FQDeriveWorkingImages(
    const FQImage &raster, int width, int height, const RawGeometry &geometry, bool keepOriginal)
{
    RawDerivedImages out;
    if (!raster)
        return out;
    out.geometry = geometry;
    FQImage oriented = raster;
    out.width = width;
    out.height = height;
    if (geometry.orientation > 1) {
        oriented = FQApplyOrientation(raster, geometry.orientation);
        // These orientations include a quarter turn: a 6000 × 4000 raster is recorded as 4000 ×
        // 6000.
        if (geometry.orientation >= 5 && geometry.orientation <= 8)
            std::swap(out.width, out.height);
    }
    if (keepOriginal)
        out.original = oriented;
    out.raster = FQCropImage(FQStraightenImage(oriented, geometry.straightenDeg), geometry.cropL,
        geometry.cropT, geometry.cropR, geometry.cropB);
    fillCopies(out);
    return out;
}

RawDerivedImages FQRederiveFromOriginal(const FQImage &original, const RawGeometry &geometry)
{
    RawDerivedImages out;
    if (!original)
        return out;
    out.geometry = geometry;
    out.original = original;
    // The original is already oriented, so its own sides are the recorded size and
    // geometry.orientation is not applied again.
    out.width = original->width();
    out.height = original->height();
    out.raster = FQCropImage(FQStraightenImage(original, geometry.straightenDeg), geometry.cropL,
        geometry.cropT, geometry.cropR, geometry.cropB);
    fillCopies(out);
    return out;
}

} // namespace fq
