// The picture under a drag from the grid: up to three fanned cards, the clicked one on top, and
// a count badge when several items travel.
#pragma once

#include <QtCore/QList>
#include <QtGui/QImage>

namespace fq {

// The card side for a cell: the cell side clamped to 64 … 256.
double dragCardSide(double cellSide);
// The badge text: the count, or "999+" from 1000 on.
QString dragBadgeText(qint64 count);
// Null images are skipped; a null result when none is left. `cards` front first.
QImage gridDragImage(const QList<QImage> &cards, qint64 totalCount, double cellSide);

} // namespace fq
