// The grid's badge sprites; see GridBadgeSprites.h.
#include "grid/GridBadgeSprites.h"

#include "grid/GridScaledCache.h"

#include <cmath>

namespace fq {

// Every field that operator== compares also goes into the hash. A new key field belongs in both:
// missing from the comparison, two different marks would share one sprite.
size_t qHash(const GridSpriteKey &key, size_t seed)
{
    return qHashMulti(seed, int(key.kind), key.colour, key.a, key.b, key.c, key.scaleX, key.scaleY,
        key.phaseX, key.phaseY);
}

// Splits the mark's device origin into a whole pixel and an eighth-pixel phase. An origin x of
// 10.3 gives pixel 10 and phase 2, since 0.3 × 8 = 2.4 rounds down.
bool GridBadgeSprites::placementFor(
    const QPainter &painter, const QRectF &bounds, GridSpriteKey &key, Placement &place)
{
    if (bounds.isEmpty() || painter.opacity() < 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform t = painter.deviceTransform();
    // Rotated, sheared, mirrored or zero scales are drawn directly; a positive scale also
    // guarantees the inverse used below.
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0)
        return false;
    const QPointF origin = t.map(bounds.topLeft());
    double x = std::floor(origin.x());
    double y = std::floor(origin.y());
    int phaseX = int(std::lround((origin.x() - x) * Phases));
    int phaseY = int(std::lround((origin.y() - y) * Phases));
    // Rounding can reach a full pixel: 10.97 gives 7.76, hence phase 8, which becomes pixel 11
    // with phase 0.
    if (phaseX == Phases) {
        x += 1;
        phaseX = 0;
    }
    if (phaseY == Phases) {
        y += 1;
        phaseY = 0;
    }
    key.scaleX = float(t.m11());
    key.scaleY = float(t.m22());
    key.phaseX = std::int8_t(phaseX);
    key.phaseY = std::int8_t(phaseY);
    // One spare pixel on each axis takes the phase shift.
    place.pixels = QSize(int(std::ceil(bounds.width() * t.m11())) + 1,
        int(std::ceil(bounds.height() * t.m22())) + 1);
    // Bounds the memory one sprite can take; larger marks are painted directly.
    if (place.pixels.width() > 512 || place.pixels.height() > 512)
        return false;
    // Whole device pixels, so the blit copies rather than filters (at 2× the raster engine's
    // doubled-source path, at 1× a plain translated blend).
    const QTransform back = t.inverted();
    place.target = back.mapRect(QRectF(x, y, place.pixels.width(), place.pixels.height()));
    return true;
}

void GridBadgeSprites::blit(QPainter &painter, const Placement &place, const QImage &sprite)
{
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    if (smooth)
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(place.target, sprite);
    if (smooth)
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The returned pointer holds only until the table next changes, so draw() blits at once. Marking
// the entry used carries it through the next sweep.
const QImage *GridBadgeSprites::find(const GridSpriteKey &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    it->used = true;
    return &it->image;
}

const QImage *GridBadgeSprites::insert(const GridSpriteKey &key, const QImage &image)
{
    return &m_entries.insert(key, Entry { image, true })->image;
}

void GridBadgeSprites::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_entries.clear();
}

void GridBadgeSprites::endFrame()
{
    dropEntriesUnusedSinceLastSweep(m_entries);
}

} // namespace fq
