/*
 * Paints the curve field back to front: half-opaque strip, grid, histograms, curve, control
 * points, border. Positions are computed in points with y growing downward, and the painter's
 * scale turns them into pixels. The size is checked before the surface is allocated, and each
 * layer copes with missing data by itself, so an empty histogram or point list still gives a
 * complete picture.
 */
#include "palettes/ZUNOHSLCurvesRenderer.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

constexpr std::size_t kMaximumBins = 256;

// Clamping comes before rounding, so a sum slightly outside 0 … 1 cannot wrap into another byte;
// 0.5 gives 127.5 and rounds to 128.
int channelByte(double value)
{
    return int(std::round(std::clamp(value, 0.0, 1.0) * 255));
}

// Standard HSL to RGB, hue 0 … 1.
QRgb hslColour(double hue, double saturation, double lightness)
{
    // Hue 0.5, saturation 0.7, lightness 0.46: chroma is 0.92 × 0.7 = 0.644, p is 3, x is 0.644
    // and m is 0.138, which gives the bytes 35, 199, 199.
    const double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double p = 6 * hue;
    const double x = chroma * (1 - std::abs(std::fmod(p, 2.0) - 1));
    const double m = lightness - chroma / 2;
    double r = 0, g = 0, b = 0;
    if (p < 1) {
        r = chroma, g = x;
    } else if (p < 2) {
        r = x, g = chroma;
    } else if (p < 3) {
        g = chroma, b = x;
    } else if (p < 4) {
        g = x, b = chroma;
    } else if (p < 5) {
        r = x, b = chroma;
    } else {
        r = chroma, b = x;
    }
    return qRgb(channelByte(r + m), channelByte(g + m), channelByte(b + m));
}

// The caller keeps used within counts.size(), as the index is not checked. Zero entries give a
// peak of 0.
double peakOf(const std::vector<std::uint32_t> &counts, std::size_t used)
{
    std::uint32_t peak = 0;
    for (std::size_t i = 0; i < used; ++i)
        peak = std::max(peak, counts[i]);
    return double(peak);
}

// Needs at least two bins and a peak above 0, since it divides by both used - 1 and peak. The
// tallest bin reaches 90% of the height: with h = 200 it lands at y = 20.
QPointF binPoint(std::size_t i, std::size_t used, double count, double peak, double w, double h)
{
    return { w * double(i) / double(used - 1), h - 0.9 * h * (count / peak) };
}

} // namespace

QImage ZUNOHSLCurvesRenderer::backgroundStrip(int mode)
{
    QImage strip(256, 64, QImage::Format_RGB32);
    if (strip.isNull())
        return strip;
    for (int r = 0; r < 64; ++r) {
        // Dividing by 63 makes the last row exactly 1, so lightness falls from 0.46 at the top to
        // 0.13 at the bottom.
        const double t = r / 63.0;
        auto *row = reinterpret_cast<QRgb *>(strip.scanLine(r));
        for (int j = 0; j < 256; ++j) {
            if (mode <= 2) {
                const double hue = j / 255.0;
                // The last column has hue 1, which wraps to 0, so both ends of the strip show the
                // same red.
                row[j] = hslColour(hue - std::floor(hue), 0.7, 0.46 - 0.33 * t);
            } else {
                // The top row runs from 0.03 to 0.85; the bottom row keeps 78% of that, so its
                // right end is 0.663, byte 169.
                const int grey = channelByte((0.03 + 0.82 * j / 255.0) * (1 - 0.22 * t));
                row[j] = qRgb(grey, grey, grey);
            }
        }
    }
    return strip;
}

std::optional<QImage> ZUNOHSLCurvesRenderer::curve(int mode, const std::vector<std::uint32_t> &histogram,
    const std::optional<std::vector<std::uint32_t>> &histogramAfter,
    const std::vector<double> &curveSamples, const std::vector<double> &pointsX,
    const std::vector<double> &pointsY, int selectedIndex, QSizeF size, double scale)
{
    // The size is the first argument on purpose: std::max then hands a NaN through to the finite
    // test below, while the swapped order would turn it into 1.
    const double w = std::max(double(float(size.width())), 1.0);
    const double h = std::max(double(float(size.height())), 1.0);
    if (!std::isfinite(scale) || scale <= 0)
        scale = 2;
    if (!std::isfinite(w) || !std::isfinite(h))
        return std::nullopt;
    // The pixel size in 64 bits: a huge field is refused rather than overflowing the product.
    const double pixelWidth = std::max(std::ceil(scale * w), 1.0);
    const double pixelHeight = std::max(std::ceil(scale * h), 1.0);
    if (pixelWidth > double(kMaximumSide) || pixelHeight > double(kMaximumSide))
        return std::nullopt;
    // Both sides are at most kMaximumSide here, so the casts to int stay in range. A 460.5 × 100
    // field at scale 2 becomes 921 × 200 pixels.
    QImage surface(int(pixelWidth), int(pixelHeight), QImage::Format_ARGB32_Premultiplied);
    if (surface.isNull())
        return std::nullopt;
    // A new QImage holds uninitialised memory, and the strip is blended at half opacity, so the
    // surface must be cleared first.
    surface.fill(Qt::transparent);
    {
        // The block ends the painter before the surface is changed and returned below.
        QPainter painter(&surface);
        painter.scale(scale, scale);

        const QImage strip = backgroundStrip(mode);
        if (!strip.isNull()) {
            // Save and restore keep the half opacity from reaching the grid and everything after
            // it.
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setOpacity(0.5);
            painter.drawImage(QRectF(0, 0, w, h), strip);
            painter.restore();
        }

        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor shade(0, 0, 0, 42);
        painter.setPen(QPen(shade, 1));
        for (int i = 1; i <= 31; ++i)
            painter.drawLine(QPointF(w * i / 32, 0), QPointF(w * i / 32, h));
        for (int j = 1; j <= 7; ++j)
            painter.drawLine(QPointF(0, h * j / 8), QPointF(w, h * j / 8));
        // These brighter verticals fall on every fourth dark one, as w × j / 8 equals w × 4j / 32.
        painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
        for (int j = 1; j <= 7; ++j)
            painter.drawLine(QPointF(w * j / 8, 0), QPointF(w * j / 8, h));

        painter.setRenderHint(QPainter::Antialiasing, true);
        if (histogram.size() >= 2) {
            const std::size_t n = std::min(histogram.size(), kMaximumBins);
            const std::size_t na = histogramAfter ? std::min(histogramAfter->size(), kMaximumBins) : 0;
            // Both histograms share one peak so that their heights can be compared: with peaks of
            // 100 before and 200 after, the first rises to only 0.45 of the height. When all
            // counts are zero nothing is drawn, which also avoids dividing by zero.
            const double peak = std::max(peakOf(histogram, n), histogramAfter ? peakOf(*histogramAfter, na) : 0.0);
            if (peak > 0) {
                // The outline starts and ends on the baseline, so the fill covers the space under
                // the bins.
                QPainterPath area;
                area.moveTo(0, h);
                for (std::size_t i = 0; i < n; ++i)
                    area.lineTo(binPoint(i, n, histogram[i], peak, w, h));
                area.lineTo(w, h);
                area.closeSubpath();
                painter.fillPath(area, QColor(255, 255, 255, 42));
                // The first histogram's outline is dimmed when the second one's line will be drawn
                // over it.
                painter.strokePath(area, QPen(QColor(255, 255, 255, na < 2 ? 120 : 70), 1));
                if (na >= 2) {
                    QPainterPath line;
                    line.moveTo(binPoint(0, na, (*histogramAfter)[0], peak, w, h));
                    for (std::size_t i = 1; i < na; ++i)
                        line.lineTo(binPoint(i, na, (*histogramAfter)[i], peak, w, h));
                    painter.strokePath(line, QPen(QColor(255, 255, 255, 230), 1.4));
                }
            }
        }

        QPainterPath curve;
        // A single sample would make the divisor below zero, so fewer than two give a flat line at
        // mid-height.
        if (curveSamples.size() < 2) {
            curve.moveTo(0, h / 2);
            curve.lineTo(w, h / 2);
        } else {
            const double last = double(curveSamples.size() - 1);
            for (std::size_t i = 0; i < curveSamples.size(); ++i) {
                // The y axis is flipped: a sample of 0.25 in a field 200 high lies at y = 150.
                const QPointF point(w * double(i) / last, (1 - std::clamp(curveSamples[i], 0.0, 1.0)) * h);
                if (i == 0)
                    curve.moveTo(point);
                else
                    curve.lineTo(point);
            }
        }
        painter.strokePath(curve, QPen(QColor(255, 255, 255, 245), 1.6));

        // With lists of unequal length, coordinates without a partner are left out.
        const std::size_t points = std::min(pointsX.size(), pointsY.size());
        for (std::size_t i = 0; i < points; ++i) {
            const QPointF centre(std::clamp(pointsX[i], 0.0, 1.0) * w, (1 - std::clamp(pointsY[i], 0.0, 1.0)) * h);
            // The sign is tested before the cast, because a negative index would become a huge
            // unsigned one.
            const bool selected = selectedIndex >= 0 && std::size_t(selectedIndex) == i;
            painter.setPen(Qt::NoPen);
            painter.setBrush(selected ? QColor(255, 255, 255, 255) : QColor(40, 40, 43, 255));
            painter.drawEllipse(centre, 4.2, 4.2);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(255, 255, 255, 240), 1.5));
            painter.drawEllipse(centre, 4.2, 4.2);
        }

        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(255, 255, 255, 50), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-point inset keeps the one-point border inside the image instead of having its
        // outer half cut off.
        painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    }
    // Set only after painting: QPainter applies an image's pixel ratio itself, so an earlier call
    // would scale the drawing twice.
    surface.setDevicePixelRatio(scale);
    return surface;
}

} // namespace fq
