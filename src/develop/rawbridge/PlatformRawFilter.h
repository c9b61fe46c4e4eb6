// The platform raw filter: LibRaw's own processing (its demosaic and noise reduction, its colour
// conversion) giving upright linear sRGB. Serves the thumbnail renderer's denoise path and the
// second raw editor variant, where the bridge's own treatment is not wanted.
#pragma once

#include "platform/memory/PixelLimit.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace fq {

// Upright linear-light sRGB pixels, RGBA floats (alpha 1, not premultiplied), rows top-down.
struct PlatformRawImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};

class PlatformRawFilter
{
public:
    struct Options {
        int longEdge = 0; // scale the output down so its long edge is at most this; 0 = full size
        bool denoise = true; // LibRaw's wavelet and FBDD noise reduction
    };

    // Nothing when LibRaw cannot open or develop the file, or the output would exceed the
    // 150,000,000 pixel limit. Safe to call from any thread.
    static std::optional<PlatformRawImage> render(const QString &path, const Options &options);

    static constexpr long long kMaxPixels = kMaxPicturePixels;
};

} // namespace fq
