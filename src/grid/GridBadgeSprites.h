// Badge marks rasterised once per device scale and sub-pixel phase, then blitted: antialiased
// discs, pills and stars cost far more to fill than to copy, and a screenful repeats a few of them.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdint>

namespace fq {

// What a mark looks like, apart from where it is: its kind and up to three sizes or counts.
struct GridSpriteKey {
    enum class Kind : std::uint8_t { Disc, RatingPill, TypePill, HDRPill, LabelCorner, EditsBadge };
    Kind kind = Kind::Disc;
    std::uint32_t colour = 0;
    float a = 0, b = 0, c = 0;
    // Filled in by GridBadgeSprites: device scale and eighth-pixel phase of the mark's origin.
    float scaleX = 0, scaleY = 0;
    std::int8_t phaseX = 0, phaseY = 0;

    friend bool operator==(const GridSpriteKey &, const GridSpriteKey &) = default;
};
size_t qHash(const GridSpriteKey &key, size_t seed = 0);

// Main thread. endFrame() drops the sprites no frame asked for since the previous endFrame(), so
// the cache holds about what one screenful shows.
class GridBadgeSprites
{
public:
    // Draws what `paint` paints inside `bounds` (logical coordinates, antialiasing margin
    // included). It is painted into a cached sprite when the painter only scales and translates, at
    // full opacity and source-over; otherwise straight onto `painter`. Marks land within a
    // sixteenth of a device pixel of where direct drawing would put them.
    template <class Paint>
    void draw(QPainter &painter, GridSpriteKey key, const QRectF &bounds, Paint &&paint)
    {
        Placement place;
        if (!m_enabled || !placementFor(painter, bounds, key, place)) {
            paint(painter);
            return;
        }
        const QImage *sprite = find(key);
        if (!sprite) {
            QImage image(place.pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHints(painter.renderHints());
            p.translate(key.phaseX / double(Phases), key.phaseY / double(Phases));
            p.scale(key.scaleX, key.scaleY);
            p.translate(-bounds.topLeft());
            paint(p);
            p.end();
            sprite = insert(key, image);
        }
        blit(painter, place, *sprite);
    }

    void endFrame();
    void clear() { m_entries.clear(); }
    void setEnabled(bool enabled);
    int size() const { return int(m_entries.size()); }

private:
    static constexpr int Phases = 8;
    struct Placement {
        QRectF target;
        QSize pixels;
    };
    struct Entry {
        QImage image;
        bool used = true;
    };

    static bool placementFor(
        const QPainter &painter, const QRectF &bounds, GridSpriteKey &key, Placement &place);
    static void blit(QPainter &painter, const Placement &place, const QImage &sprite);
    const QImage *find(const GridSpriteKey &key);
    const QImage *insert(const GridSpriteKey &key, const QImage &image);

    QHash<GridSpriteKey, Entry> m_entries;
    bool m_enabled = true;
};

} // namespace fq
