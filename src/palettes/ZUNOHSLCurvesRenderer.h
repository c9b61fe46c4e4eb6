// Draws the HSL-curves palette's field as one image: a tinted strip that shows what the
// horizontal axis means, the grid, the image's histogram before and after the adjustment, the
// curve and its control points. Stateless; each call draws from scratch on the calling thread.
#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace fq {

class ZUNOHSLCurvesRenderer
{
public:
    ZUNOHSLCurvesRenderer() = delete;

    // The largest side in pixels it draws; larger requests give none.
    static constexpr std::int64_t kMaximumSide = 16384;

    // A premultiplied ARGB image (the format QPainter draws fastest) of ceil(scale × w) ×
    // ceil(scale × h) pixels with the scale as its device pixel ratio, w and h raised to 1; a scale of 0 or less (or not finite)
    // counts as 2. Mode ≤ 2: hue across. None when the image cannot be made.
    static std::optional<QImage> curve(int mode, const std::vector<std::uint32_t> &histogram,
        const std::optional<std::vector<std::uint32_t>> &histogramAfter,
        const std::vector<double> &curveSamples, const std::vector<double> &pointsX,
        const std::vector<double> &pointsY, int selectedIndex, QSizeF size, double scale);

    // The 256 × 64 background strip.
    static QImage backgroundStrip(int mode);
};

} // namespace fq
