// Sprite reuse and eviction, and the painters that must be drawn on directly.
#include "grid/GridBadgeSprites.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Draws a red disc of radius 4 through the cache. The key is the same on each call, so a second
// sprite can only come from the position. The rectangle leaves one logical pixel round the disc
// for its antialiased edge.
void disc(GridBadgeSprites &sprites, QPainter &painter, QPointF centre)
{
    GridSpriteKey key;
    key.colour = 0xFFFF0000;
    key.a = 4;
    sprites.draw(painter, key, QRectF(centre - QPointF(5, 5), QSizeF(10, 10)), [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 0, 0));
        p.drawEllipse(centre, 4, 4);
    });
}

TEST(GridBadgeSprites, OneSpritePerPhaseUntilAFrameLeavesItUnused)
{
    // At ratio 2 the image measures 100 by 50 logical pixels, so the pixel reads below double
    // their coordinates.
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::black);
    GridBadgeSprites sprites;
    QPainter painter(&image);
    for (int i = 0; i < 8; ++i)
        disc(sprites, painter, QPointF(8 + 12 * i, 10));
    EXPECT_EQ(sprites.size(), 1);
    disc(sprites, painter, QPointF(8.25, 30)); // half a device pixel over
    EXPECT_EQ(sprites.size(), 2);
    sprites.endFrame();
    // This second frame draws at a whole device pixel only, so its endFrame drops the half-pixel
    // sprite.
    disc(sprites, painter, QPointF(20, 40));
    sprites.endFrame();
    EXPECT_EQ(sprites.size(), 1);
    painter.end();
    // Every copy landed: the centre of each disc is red.
    EXPECT_EQ(image.pixel(2 * 8, 2 * 10), 0xFFFF0000);
    EXPECT_EQ(image.pixel(2 * 92, 2 * 10), 0xFFFF0000);
    EXPECT_EQ(image.pixel(2 * 20, 2 * 40), 0xFFFF0000);
}

TEST(GridBadgeSprites, TurnedOrFadedPaintersAreDrawnOnDirectly)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    GridBadgeSprites sprites;
    QPainter painter(&image);
    painter.translate(50, 50);
    painter.rotate(30);
    disc(sprites, painter, QPointF(0, 0));
    painter.resetTransform();
    painter.setOpacity(0.5);
    disc(sprites, painter, QPointF(20, 20));
    painter.end();
    EXPECT_EQ(sprites.size(), 0);
    EXPECT_EQ(image.pixel(50, 50), 0xFFFF0000);
    // Half opacity over black gives 255 × 0.5, about 128; the tolerance covers rounding.
    EXPECT_NEAR(qRed(image.pixel(20, 20)), 128, 2);
}

} // namespace
} // namespace fq
