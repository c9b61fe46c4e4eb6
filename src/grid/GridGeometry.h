// The grid's layout arithmetic: square cells in rows, 12-point gutters and margins.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>

#include <cstdint>

namespace fq {

// A value describing one layout; every function is pure.
struct GridGeometry {
    static constexpr double Spacing = 12;
    static constexpr double MinimumThumbnailSize = 50;
    static constexpr double MaximumThumbnailSize = 1024;
    static constexpr double DefaultThumbnailSize = 280;

    double thumb = DefaultThumbnailSize;
    double scroll = 0;
    qint64 columns = 1;
    qint64 count = 0;
    double width = 0;
    double height = 0;

    double rowPitch() const { return thumb + Spacing; }
    static qint64 columnsFor(double viewWidth, double thumb);
    static double contentHeightFor(qint64 count, qint64 columns, double thumb);
    double contentHeight() const { return contentHeightFor(count, columns, thumb); }
    double maxScroll() const;
    double clampedScroll(double offset) const;
    QRectF cellRect(qint64 index) const;
    // The index whose slot (the cell plus half a gutter on each side) holds the point, or -1.
    qint64 indexAtPoint(QPointF point) const;

    // A size clamped to 50 … 1024; none for a non-finite size, which callers treat as no change.
    static bool clampThumbnailSize(double size, double *clamped);
};

} // namespace fq
