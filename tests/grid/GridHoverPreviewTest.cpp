// The preset hover preview on a grid cell: the size it is rendered at, the thumbnail put back at
// the end, and what happens for images the grid does not show.
#include "grid/GridHoverPreview.h"

#include "GridTestSupport.h"
#include "support/MainQueuePump.h"

#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace fq {
namespace {

using test::filledImage;

// Drives a hover preview through its life on a real view: hoverPreviewPixelSize announces the
// image, prepareHoverPreview captures the cached thumbnail, showHoverPreview replaces it and
// endHoverPreview puts it back. Tests steer it through requested, the size handed out, and cached,
// the level found at capture; a null cached means there is none. New pictures arrive by way of the
// main queue, so tests pump it until shownColour changes. Items 1 and 2 sit at indexes 0 and 1,
// hence the i - 1 there.
struct HoverFixture : ::testing::Test {
    QWidget window;
    FQGridView *view = new FQGridView(&window);
    std::optional<qint64> requested;
    std::shared_ptr<GridHoverPreview> surface
        = std::make_shared<GridHoverPreview>(view, [this](const QString &) { return requested; });
    QImage cached;
    void SetUp() override
    {
        view->resize(600, 600);
        view->setItems({ test::imageItem(1), test::imageItem(2) });
        surface->cachedLevel = [this](const QString &, int) { return cached; };
    }
    QString url(int i) const { return test::imageItem(i)->url; }
    QColor shownColour(int i, qint64 pixels)
    {
        view->flushUploads();
        const QImage shown = view->imageForItem(*view->items()[i - 1], nullptr, pixels, false);
        return shown.isNull() ? QColor() : shown.pixelColor(0, 0);
    }
};

TEST(GridHoverPreviewSize, CellSizeInPixelsPicksTheLevel)
{
    // The level is not simply rounded up: 320 × 2 = 640 still takes 512 and 640 × 2 = 1280 takes
    // 1024, both stretched 1.25 times, while 700 × 2 = 1400 moves up to 2048.
    struct Case {
        double thumb, scale;
        int pixels;
    } cases[] = { { 280, 2, 512 }, { 700, 2, 2048 }, { 150, 2, 256 }, { 320, 2, 512 }, { 640, 2, 1024 } };
    for (const Case &c : cases)
        EXPECT_EQ(GridHoverPreview::pixelSizeForCell(c.thumb, c.scale), c.pixels) << c.thumb;
}

TEST_F(HoverFixture, OnlyShownImagesGetAPreviewAtTheRequestedSize)
{
    EXPECT_FALSE(surface->hoverPreviewPixelSize(QStringLiteral("/elsewhere/x.jpg")));
    requested = 384;
    EXPECT_EQ(surface->hoverPreviewPixelSize(url(1)), 384);
    // Never announced: nothing is shown.
    surface->showHoverPreview(filledImage(Qt::red), url(2));
    EXPECT_FALSE(shownColour(2, 384).isValid());
}

TEST_F(HoverFixture, TheThumbnailBeforeTheFirstPresetComesBack)
{
    requested = 256;
    cached = filledImage(Qt::green);
    ASSERT_TRUE(surface->hoverPreviewPixelSize(url(1)));
    surface->prepareHoverPreview(url(1));
    surface->showHoverPreview(filledImage(Qt::red), url(1));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return shownColour(1, 256) == QColor(Qt::red); }));

    // A second preset on the same image keeps the first capture.
    cached = filledImage(Qt::red);
    surface->hoverPreviewPixelSize(url(1));
    surface->prepareHoverPreview(url(1));
    surface->showHoverPreview(filledImage(Qt::blue), url(1));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return shownColour(1, 256) == QColor(Qt::blue); }));

    surface->endHoverPreview();
    // Green, although the cache held red at the second prepare: capturing again would have
    // restored the first preset's picture.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return shownColour(1, 256) == QColor(Qt::green); }));
}

TEST_F(HoverFixture, WithoutACachedLevelTheCellAsksAgain)
{
    requested = 256;
    ASSERT_TRUE(surface->hoverPreviewPixelSize(url(1)));
    surface->prepareHoverPreview(url(1));
    surface->showHoverPreview(filledImage(Qt::red), url(1));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return shownColour(1, 256) == QColor(Qt::red); }));
    surface->endHoverPreview();
    // With nothing captured, the preview's own entry has to leave the store, or the cell would go
    // on showing it. This is checked without pumping, so the removal happens within the call.
    EXPECT_EQ(view->store().entry(GridThumbnailStore::makeKey(url(1), 256)), nullptr);
}

} // namespace
} // namespace fq
