// The drag picture: card side, badge text, the clicked card on top and the badge only for several.
#include "grid/GridDragImage.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

QImage card(QColor colour)
{
    return test::filledImage(colour, 100);
}

TEST(GridDragImage, SideAndBadgeTables)
{
    struct Side {
        double cell, side;
    } sides[] = { { 50 * 0.96, 64 }, { 400 * 0.96, 256 }, { 100, 100 } };
    for (const Side &c : sides)
        EXPECT_EQ(dragCardSide(c.cell), c.side) << c.cell;
    struct Badge {
        qint64 count;
        const char *text;
    } badges[] = { { 3, "3" }, { 999, "999" }, { 1000, "999+" }, { 1500, "999+" } };
    for (const Badge &c : badges)
        EXPECT_EQ(dragBadgeText(c.count), QLatin1String(c.text)) << c.count;
}

TEST(GridDragImage, ClickedCardOnTopAndBadgeOnlyForSeveral)
{
    EXPECT_TRUE(gridDragImage({}, 1, 200).isNull());
    EXPECT_TRUE(gridDragImage({ QImage() }, 1, 200).isNull());

    const QImage three = gridDragImage({ card(Qt::red), card(Qt::green), card(Qt::blue) }, 3, 200);
    ASSERT_FALSE(three.isNull());
    const double e = 200 + 2 * std::max(0.18 * 200, 30.0);
    EXPECT_EQ(three.width(), int(std::ceil(e)));
    EXPECT_EQ(three.pixelColor(three.width() / 2, three.height() / 2), QColor(Qt::red));
    // The badge sits on the front card's upper right corner.
    // Left of the count, inside the ring.
    const QColor badge
        = three.pixelColor(int(e / 2 + 100 - 0.18 * 42 - 0.3 * 42), int(e / 2 - 100 + 0.18 * 42));
    EXPECT_GT(badge.red(), 150);
    EXPECT_LT(badge.blue(), 120);

    const QImage one = gridDragImage({ card(Qt::red) }, 1, 200);
    const QColor corner
        = one.pixelColor(int(e / 2 + 100 - 0.18 * 42 - 0.3 * 42), int(e / 2 - 100 + 0.18 * 42));
    EXPECT_EQ(corner, QColor(Qt::red)); // no badge over the card
}

} // namespace
} // namespace fq
