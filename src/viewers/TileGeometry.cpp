/*
 * Works out which tiles of which level a view shows, and where each one is drawn. Two spaces are
 * involved: image pixels, with the origin at the top left and y down, and view points, with the
 * origin at the view's centre and y up. viewPointOfImagePoint() goes from image to view by
 * centring, flipping y, rotating, scaling and panning, and visibleImageRect() undoes the same
 * steps, so the two must change together. visibleTiles() builds on the latter and tileMatrix() on
 * the former. The functions share no state and depend on their arguments alone.
 */
#include "viewers/TileGeometry.h"

#include <algorithm>
#include <cmath>

namespace fq::tiles {

qint64 levelForScale(float scale, qint64 levelCount)
{
    if (!std::isfinite(scale) || scale <= 0)
        return levelCount - 1;
    if (scale >= 1)
        return 0;
    const float reduction = std::ceil(-std::log2(scale));
    const qint64 level = qint64(reduction);
    return std::min(level, levelCount - 1);
}

// Fits the tighter side and leaves a 5% margin: a 4000 × 2000 image in a 1000 × 800 view has
// ratios 0.25 and 0.4, giving 0.2375.
std::optional<float> fitScale(QSizeF viewPoints, const PyramidLevel &firstLevel)
{
    // The negated comparisons also turn away NaN, which `<= 0` would let through.
    if (!(viewPoints.width() > 0) || !(viewPoints.height() > 0) || firstLevel.width <= 0 || firstLevel.height <= 0)
        return std::nullopt;
    const float across = float(viewPoints.width() / double(firstLevel.width));
    const float down = float(viewPoints.height() / double(firstLevel.height));
    return 0.95f * std::min(across, down);
}

// Gives the upright box, in full-size image pixels, around the possibly rotated view. It may reach
// beyond the image; visibleTiles() does the clipping.
std::optional<QRectF> visibleImageRect(QSizeF viewPoints, const ImageTransform &transform, QSizeF imageSize)
{
    const double s = transform.scale;
    if (!std::isfinite(s) || s <= 0 || !(viewPoints.width() > 0) || !(viewPoints.height() > 0))
        return std::nullopt;
    const double c = std::cos(double(transform.rotation)), sn = std::sin(double(transform.rotation));
    // The view's centre taken back into the image: undo the pan, the rotation and the scale.
    const double px = -transform.translation.x(), py = -transform.translation.y();
    // The inverse of a rotation is its transpose, hence the swapped sign on sn. With no rotation,
    // scale 2 and a pan of 100 to the right, dx is -50: the view's centre looks 50 image pixels
    // left of the middle.
    const double dx = (c * px + sn * py) / s, dy = (-sn * px + c * py) / s;
    const QPointF centre(imageSize.width() / 2 + dx, imageSize.height() / 2 - dy);
    // Half the bounding box of the turned view: after a quarter turn an 800 × 600 view at scale 1
    // covers 600 × 800 image pixels.
    const double halfW = (std::abs(c) * viewPoints.width() + std::abs(sn) * viewPoints.height()) / 2 / s;
    const double halfH = (std::abs(sn) * viewPoints.width() + std::abs(c) * viewPoints.height()) / 2 / s;
    return QRectF(centre.x() - halfW, centre.y() - halfH, 2 * halfW, 2 * halfH);
}

QList<TileInfo> visibleTiles(const ImageDocument &document, QSizeF viewPoints, double backingScale,
    const ImageTransform &transform)
{
    if (document.pyramidLevels.isEmpty())
        return {};
    const PyramidLevel &first = document.pyramidLevels.first();
    const double backing = std::isfinite(backingScale) && backingScale > 0 ? backingScale : 1.0;
    // The level is chosen by device pixels: scale 0.5 on a display with ratio 2 still needs level
    // 0.
    const qint64 index = levelForScale(float(transform.scale * backing), document.pyramidLevels.size());
    const auto level = std::find_if(document.pyramidLevels.cbegin(), document.pyramidLevels.cend(),
        [&](const PyramidLevel &candidate) { return candidate.index == index; });
    if (level == document.pyramidLevels.cend() || level->width <= 0 || level->height <= 0 || first.width <= 0
        || first.height <= 0)
        return {};
    const std::optional<QRectF> seen = visibleImageRect(viewPoints, transform, QSizeF(first.width, first.height));
    if (!seen)
        return {};
    // Taken from the stated sizes and not from a power of two, because level sizes are truncated:
    // 1001 pixels become 500 at level 1, a ratio just under one half.
    const double rx = double(level->width) / double(first.width), ry = double(level->height) / double(first.height);
    const QRectF inLevel(seen->x() * rx, seen->y() * ry, seen->width() * rx, seen->height() * ry);
    if (inLevel.right() <= 0 || inLevel.bottom() <= 0 || inLevel.left() >= double(level->width)
        || inLevel.top() >= double(level->height))
        return {};
    const qint64 firstColumn = std::max<qint64>(0, qint64(std::floor(inLevel.left() / tileSize)));
    // The last column is inclusive, so rounding up adds one column beyond those covered, if the
    // level has it: a right edge at 600 lies in column 2 and gives 3. The other bound is the
    // level's last column, 3 for a width of 1000. Rows work the same way.
    const qint64 lastColumn = std::min<qint64>((level->width - 1) / tileSize, qint64(std::ceil(inLevel.right() / tileSize)));
    const qint64 firstRow = std::max<qint64>(0, qint64(std::floor(inLevel.top() / tileSize)));
    const qint64 lastRow = std::min<qint64>((level->height - 1) / tileSize, qint64(std::ceil(inLevel.bottom() / tileSize)));
    QList<TileInfo> tiles;
    if (firstColumn > lastColumn || firstRow > lastRow)
        return tiles;
    tiles.reserve((lastColumn - firstColumn + 1) * (lastRow - firstRow + 1));
    const QPointF centre = inLevel.center();
    for (qint64 row = firstRow; row <= lastRow; ++row) {
        for (qint64 column = firstColumn; column <= lastColumn; ++column) {
            TileInfo tile;
            tile.key = { document.id, index, column, row };
            // Tiles at the right and bottom edges are cut to the level: with a width of 1000,
            // column 3 starts at 768 and is 232 wide.
            tile.rect = QRectF(double(column * tileSize), double(row * tileSize),
                double(std::min<qint64>(tileSize, level->width - column * tileSize)),
                double(std::min<qint64>(tileSize, level->height - row * tileSize)));
            tile.priority = float(std::hypot(tile.rect.center().x() - centre.x(), tile.rect.center().y() - centre.y()));
            tiles.append(tile);
        }
    }
    // Nearest to the centre comes first. The stable sort leaves tiles at equal distance in row
    // order, so the same view gives the same list.
    std::stable_sort(tiles.begin(), tiles.end(), [](const TileInfo &a, const TileInfo &b) { return a.priority < b.priority; });
    return tiles;
}

QPointF viewPointOfImagePoint(QPointF imagePoint, QSizeF imageSize, const ImageTransform &transform)
{
    const double s = transform.scale;
    const double c = std::cos(double(transform.rotation)), sn = std::sin(double(transform.rotation));
    const double dx = imagePoint.x() - imageSize.width() / 2;
    const double dy = -(imagePoint.y() - imageSize.height() / 2);
    // The image's centre has dx = dy = 0 and so lands exactly on the translation, whatever the
    // scale and rotation.
    return QPointF(transform.translation.x() + s * (c * dx - sn * dy), transform.translation.y() + s * (sn * dx + c * dy));
}

// Builds the matrix that takes a unit square, u and v from 0 to 1, to the tile's place in clip
// space. The tile's rectangle is first brought from level pixels to full-size pixels, so tiles of
// different levels land on the same spot.
std::array<float, 16> tileMatrix(const PyramidLevel &firstLevel, const PyramidLevel &level, const QRectF &tileRect,
    QSizeF viewPoints, const ImageTransform &transform)
{
    // At least 1, since both are divisors below and a view can have no size yet.
    const double vw = std::max(1.0, viewPoints.width()), vh = std::max(1.0, viewPoints.height());
    const double rx = level.width > 0 && firstLevel.width > 0 ? double(level.width) / double(firstLevel.width) : 1.0;
    const double ry = level.height > 0 && firstLevel.height > 0 ? double(level.height) / double(firstLevel.height) : 1.0;
    // The tile in full-image pixels.
    const double x0 = tileRect.x() / rx, y0 = tileRect.y() / ry;
    const double w0 = tileRect.width() / rx, h0 = tileRect.height() / ry;
    const double s = transform.scale;
    const double c = std::cos(double(transform.rotation)), sn = std::sin(double(transform.rotation));
    const QPointF origin = viewPointOfImagePoint(QPointF(x0, y0), QSizeF(double(firstLevel.width), double(firstLevel.height)), transform);
    // u runs along the image's x, v down the image (up the view before rotation).
    const double ux = s * c * w0, uy = s * sn * w0;
    // v points down the image, which is (0, -1) in y-up space; rotating that gives (sn, -c).
    const double vx = s * sn * h0, vy = -s * c * h0;
    // Stored column by column as OpenGL expects: the u axis, the v axis, z unchanged, then the
    // tile's top left corner. The factor 2 / vw turns centred points into the range -1 to 1: x =
    // 200 in a view 800 wide becomes 0.5.
    return { float(2 * ux / vw), float(2 * uy / vh), 0, 0, float(2 * vx / vw), float(2 * vy / vh), 0, 0, 0, 0, 1, 0,
        float(2 * origin.x() / vw), float(2 * origin.y() / vh), 0, 1 };
}

} // namespace fq::tiles
