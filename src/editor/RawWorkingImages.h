// The pictures of one load and the one rule that derives them from a decoded raster: orient,
// straighten, crop, then a working copy of at most 4096 pixels for the preview and one of at most
// 256 for the scopes and measurements (with its highlight mask).
#pragma once

#include "develop/core/HalfImage.h"

#include <QtCore/QString>

namespace fq {

// The framing applied to every adopted raster: EXIF orientation (1 … 8), straighten angle in
// degrees and the normalised crop of the straightened image.
struct RawGeometry {
    int orientation = 1;
    float straightenDeg = 0;
    float cropL = 0, cropT = 0, cropR = 1, cropB = 1;
    bool operator==(const RawGeometry &) const = default;
};

constexpr int kRawDisplayLongEdge = 4096;
constexpr int kRawScopeLongEdge = 256;

// A raster derived off the main thread, ready to be adopted.
struct RawDerivedImages {
    FQImage original; // oriented, before straighten and crop (full-size adoptions only)
    FQImage raster; // oriented, straightened and cropped
    FQImage display; // raster at most 4096 on the long edge
    FQImage scopeSource; // raster at most 256 on the long edge
    FQImage highlightMask; // from the scope source
    int width = 0; // oriented size, before straighten and crop
    int height = 0;
    RawGeometry geometry; // what it was derived with
};

// Orients (swapping the sides for 5 … 8), straightens, crops and scales. keepOriginal fills
// `original`. Empty for a null raster.
RawDerivedImages FQDeriveWorkingImages(
    const FQImage &raster, int width, int height, const RawGeometry &geometry, bool keepOriginal);

// Straightens and crops an oriented original, with the same working copies.
RawDerivedImages FQRederiveFromOriginal(const FQImage &original, const RawGeometry &geometry);

// The pictures of the load the view shows (main thread).
struct RawWorkingImages {
    FQImage embedded; // quick preview: cached render (encoded sRGB) or embedded JPEG
    bool embeddedLinear = false;
    bool cachedPlaceholder = false;
    FQImage displayImage;
    FQImage displayUncropped;
    FQImage fullRaster;
    FQImage fullOriginal;
    bool haveFullRes = false;
    int imageWidth = 0;
    int imageHeight = 0;
    QString cameraLine;
    FQImage scopeSource;
    FQImage highlightMask;
    // Crop mode shows the uncropped picture, which the cropped picture's mask does not fit.
    FQImage uncroppedHighlightMask;
};

} // namespace fq
