// Where the tiled viewer's tiles go. One convention for choosing and placing them: `scale` is
// view points per pixel of the full image (level 0); the level is chosen by scale × the backing
// scale (device pixels per full-image pixel); the visible rectangle is worked out in full-image
// pixels and converted into each level by that level's own width and height ratios. View points
// are relative to the view's centre, y upwards; image pixels are y downwards.
#pragma once

#include "viewers/ImageDocument.h"
#include "viewers/TileCache.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include <array>
#include <optional>

namespace fq {

struct ImageTransform {
    float scale = 1; // view points per full-image pixel
    QPointF translation; // pan of the image centre from the view centre, in view points, y up
    float rotation = 0; // radians, counter-clockwise on screen, about the image centre

    bool isIdentity() const { return scale == 1.0f && translation == QPointF() && rotation == 0.0f; }
};

namespace tiles {

// The level for a number of device pixels per full-image pixel: 0 at 1 or more, else the
// smallest reduction at least as coarse, capped at the last level. A scale that is not a
// positive number picks the last level; no levels give -1.
qint64 levelForScale(float scale, qint64 levelCount);

// The fit: 95 % of the view for the full image; none while the view or the image has no size.
std::optional<float> fitScale(QSizeF viewPoints, const PyramidLevel &firstLevel);

// The part of the full image the view shows (its bounding box when rotated), in full-image
// pixels; none when the scale is not a positive number or the view has no size.
std::optional<QRectF> visibleImageRect(QSizeF viewPoints, const ImageTransform &transform, QSizeF imageSize);

// The tiles of the chosen level that cover the view, nearest the centre first (ties in row
// order). Columns and rows run one beyond the far edge of the visible rectangle where the level
// has them; a view wholly outside the image has none.
QList<TileInfo> visibleTiles(const ImageDocument &document, QSizeF viewPoints, double backingScale,
    const ImageTransform &transform);

// The column-major matrix that takes the unit quad (u, v) — texture coordinates, v = 0 the
// tile's top row — to normalised device coordinates for a tile of `level`.
std::array<float, 16> tileMatrix(const PyramidLevel &firstLevel, const PyramidLevel &level, const QRectF &tileRect,
    QSizeF viewPoints, const ImageTransform &transform);

// The view point (relative to the centre, y up) of a full-image pixel position.
QPointF viewPointOfImagePoint(QPointF imagePoint, QSizeF imageSize, const ImageTransform &transform);

} // namespace tiles
} // namespace fq
