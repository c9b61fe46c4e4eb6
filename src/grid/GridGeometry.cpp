// The grid's layout arithmetic; see GridGeometry.h.
#include "grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

namespace fq {

// Converts between item indexes and points in the view, starting from a thumbnail size, a column
// count and a scroll offset. The margin before the first cell and the gutter after each cell are
// both Spacing wide, so cellRect and indexAtPoint have to use the same pitch to stay in step.
qint64 GridGeometry::columnsFor(double viewWidth, double thumb)
{
    const double fit = std::floor((viewWidth - 2 * Spacing) / (thumb + Spacing));
    // A view too narrow for one cell, or a division that is not finite, still gets one column.
    if (!std::isfinite(fit) || fit < 1)
        return 1;
    return static_cast<qint64>(std::min(fit, 1.0e6));
}

double GridGeometry::contentHeightFor(qint64 count, qint64 columns, double thumb)
{
    const qint64 cols = std::max<qint64>(columns, 1);
    // Rounds up so a partly filled row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
    const qint64 rows = (count + cols - 1) / cols;
    return rows * (thumb + Spacing) + Spacing;
}

double GridGeometry::maxScroll() const
{
    return std::max(contentHeight() - height, 0.0);
}

double GridGeometry::clampedScroll(double offset) const
{
    return std::min(std::max(offset, 0.0), maxScroll());
}

QRectF GridGeometry::cellRect(qint64 index) const
{
    const qint64 cols = std::max<qint64>(columns, 1);
    const double x = Spacing + (index % cols) * (thumb + Spacing);
    const double y = Spacing + (index / cols) * rowPitch() - scroll;
    return QRectF(x, y, thumb, thumb);
}

qint64 GridGeometry::indexAtPoint(QPointF point) const
{
    const double x = point.x() - Spacing / 2;
    const double y = point.y() + scroll - Spacing / 2;
    if (x < 0 || y < 0)
        return -1;
    const auto column = static_cast<qint64>(x / (thumb + Spacing));
    // Without this test a point right of the last column would hit the next row's first cell.
    if (column >= columns)
        return -1;
    const qint64 index = column + columns * static_cast<qint64>(y / rowPitch());
    return index < count ? index : -1;
}

bool GridGeometry::clampThumbnailSize(double size, double *clamped)
{
    if (!std::isfinite(size))
        return false;
    *clamped = std::clamp(size, MinimumThumbnailSize, MaximumThumbnailSize);
    return true;
}

} // namespace fq
