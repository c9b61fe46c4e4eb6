// Split fractions, scrollbar thumb maths, drop zones and path crumbs.
#include "platform/volumes/Volumes.h"
#include "sidebar/FolderDropZones.h"
#include "sidebar/PathCrumbs.h"
#include "sidebar/ScrollbarGeometry.h"
#include "sidebar/SplitFraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {
namespace {

// With a height of 600 the top pane may take 140 to 504: a request for 0.05 asks for 30 and gets
// 140, while 0.95 would leave 30 below and is held so that 96 remain.
TEST(SplitFractionTest, ClampsToPaneMinimumsAndTheSmallHeightRules)
{
    EXPECT_DOUBLE_EQ(600 * effectiveSplitFraction(600, 0.6), 360);
    EXPECT_DOUBLE_EQ(600 * effectiveSplitFraction(600, 0.05), 140);
    EXPECT_DOUBLE_EQ(600 * (1 - effectiveSplitFraction(600, 0.95)), 96);
    // At a height of 200 the two minimums, 140 and 96, add up to 236 and cannot both hold. The top
    // minimum gives way to 100, while the bottom keeps its 96, so the top pane can still move
    // between 100 and 104.
    const double small = effectiveSplitFraction(200, 0.0);
    EXPECT_DOUBLE_EQ(small * 200, 100);
    // The product goes through a rounded fraction, so this compares with a tolerance instead of
    // exact doubles.
    EXPECT_NEAR(effectiveSplitFraction(200, 0.9) * 200, 104, 1e-9);
    // With no height there are no pixels to measure minimums in, and the fraction itself is held
    // to 0.2 to 0.8. NaN takes the lower bound in both regimes: 0.2 here and 140/600 at a height
    // of 600.
    EXPECT_DOUBLE_EQ(effectiveSplitFraction(0, 0.95), 0.8);
    EXPECT_DOUBLE_EQ(effectiveSplitFraction(0, 0.1), 0.2);
    EXPECT_DOUBLE_EQ(effectiveSplitFraction(0, std::nan("")), 0.2);
    EXPECT_DOUBLE_EQ(effectiveSplitFraction(600, std::nan("")), 140.0 / 600);
}

// The new position is the start fraction plus the total movement over the height: 0.5 + 60/600 =
// 0.6. It passes through the same limits as above, so a movement of -1000 stops at 140/600.
TEST(SplitFractionTest, DragsMeasureFromTheDragStart)
{
    SplitDrag drag = draggedSplitPosition(0.5, 60, 600);
    EXPECT_TRUE(drag.stores);
    EXPECT_DOUBLE_EQ(drag.position, 0.6);
    EXPECT_DOUBLE_EQ(draggedSplitPosition(0.5, 0, 600).position, 0.5);
    EXPECT_DOUBLE_EQ(draggedSplitPosition(0.5, -1000, 600).position, 140.0 / 600);
    // A movement cannot be turned into a fraction of zero height, so the result is marked as not
    // to be stored.
    EXPECT_FALSE(draggedSplitPosition(0.5, 60, 0).stores);
}

TEST(ScrollbarGeometryTest, ThumbSizeAndOffset)
{
    // The proportional thumb would be 500 * 500 / 10000 = 25, which is raised to the minimum of
    // 30. The travel is then 500 - 30 = 470, and the largest scroll offset, 10000 - 500 = 9500,
    // must land exactly there.
    const ScrollbarGeometry tall{10000, 500};
    EXPECT_DOUBLE_EQ(tall.thumbHeight(), 30);
    EXPECT_DOUBLE_EQ(tall.thumbOffset(9500), 470);
    // Content shorter than the viewport gives a thumb longer than the track, 500 * 500 / 400 =
    // 625. The height is not capped, so both offset functions have to return 0 instead of working
    // with a negative range.
    const ScrollbarGeometry fits{400, 500};
    EXPECT_DOUBLE_EQ(fits.thumbHeight(), 625);
    EXPECT_DOUBLE_EQ(fits.thumbOffset(100), 0);
    EXPECT_DOUBLE_EQ(fits.offsetForPointer(250, 500), 0);
    // Zero content height would divide by zero; the thumb fills the viewport instead.
    const ScrollbarGeometry empty{0, 500};
    EXPECT_DOUBLE_EQ(empty.thumbHeight(), 500);
    EXPECT_DOUBLE_EQ(empty.thumbOffset(0), 0);
}

// The pointer marks the middle of the thumb. At 250 the ratio is (250 - 62.5) / (500 - 125) = 0.5,
// and half of the scroll range of 1500 is 750. Positions within half a thumb of either end fall
// outside 0 to 1 and are clamped.
TEST(ScrollbarGeometryTest, PointerMapsTheThumbCentreWithClampsAndNaN)
{
    const ScrollbarGeometry bar{2000, 500};
    EXPECT_DOUBLE_EQ(bar.thumbHeight(), 125);
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(250, 500), 750);
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(0, 500), 0);
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(500, 500), 1500);
    // A bar exactly as high as the thumb, pressed at its middle: 0 / 0.
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(62.5, 125), 0);
    // Infinite ratios clamp to the ends.
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(200, 125), 1500);
    EXPECT_DOUBLE_EQ(bar.offsetForPointer(10, 125), 0);
}

// Folders are items 4 and 10, which three columns put in the middle column of rows 1 and 3. Cells
// repeat every 100 + 12 = 112 and start after one spacing, so item 4 covers 124 to 224 on both
// axes.
DropZoneLayout twentyItems()
{
    DropZoneLayout layout;
    for (int i = 0; i < 20; ++i)
        layout.items.append({i == 4 || i == 10, QStringLiteral("/p/item%1").arg(i)});
    layout.columns = 3;
    layout.thumbnailSize = 100;
    layout.spacing = 12;
    layout.scrollOffset = 0;
    layout.viewportHeight = 300;
    return layout;
}

TEST(FolderDropZonesTest, RangeAndZonesFollowTheGridArithmetic)
{
    const DropZoneLayout layout = twentyItems();
    // The range reaches one row past the view: rows 0 to 3 make 12 items. Item 10 lies in it, but
    // its top is 12 + 3 * 112 = 348, below the viewport of 300, so it yields no zone.
    EXPECT_EQ(visibleDropRange(layout), (std::pair<qsizetype, qsizetype>{0, 12}));
    const QList<FolderDropZone> zones = folderDropZones(layout);
    ASSERT_EQ(zones.size(), 1);
    EXPECT_EQ(zones[0].index, 4);
    EXPECT_EQ(zones[0].rect.center(), QPointF(174, 174));
    EXPECT_EQ(zones[0].rect.size(), QSizeF(100, 100));
    EXPECT_EQ(folderDropZoneAt(layout, QPointF(174, 174))->folderURL, QStringLiteral("/p/item4"));
    EXPECT_FALSE(folderDropZoneAt(layout, QPointF(62, 62)).has_value()); // an image cell
    EXPECT_FALSE(folderDropZoneAt(layout, QPointF(117, 62)).has_value()); // the gap

    DropZoneLayout scrolled = layout;
    scrolled.scrollOffset = 150; // row 1 (top 112) half out of view at the top
    const auto scrolledZones = folderDropZones(scrolled);
    ASSERT_FALSE(scrolledZones.isEmpty());
    EXPECT_EQ(scrolledZones[0].index, 4);
    // Zone rectangles are in viewport coordinates: 124 - 150 = -26. A partly hidden folder keeps
    // its full rectangle.
    EXPECT_DOUBLE_EQ(scrolledZones[0].rect.top(), -26);

    DropZoneLayout none = layout;
    // Zero columns must be caught before an index is divided into rows.
    none.columns = 0;
    EXPECT_TRUE(folderDropZones(none).isEmpty());
    none = layout;
    none.items.clear();
    EXPECT_EQ(visibleDropRange(none), (std::pair<qsizetype, qsizetype>{0, 0}));
}

// Attempt 0 is the name unchanged, attempt 1 adds a bare "(copy)", and numbers start at 2, in
// front of the extension.
TEST(FolderDropZonesTest, CopyNamesCountUp)
{
    EXPECT_EQ(dropCopyCandidate(QStringLiteral("IMG_1.jpg"), 0), QStringLiteral("IMG_1.jpg"));
    EXPECT_EQ(dropCopyCandidate(QStringLiteral("IMG_1.jpg"), 1), QStringLiteral("IMG_1 (copy).jpg"));
    EXPECT_EQ(dropCopyCandidate(QStringLiteral("IMG_1.jpg"), 2),
        QStringLiteral("IMG_1 (copy 2).jpg"));
    EXPECT_TRUE(isDropCopyableExtension(QStringLiteral("/x/a.JPG")));
    EXPECT_FALSE(isDropCopyableExtension(QStringLiteral("/x/a.nef")));
    EXPECT_FALSE(isDropCopyableExtension(QStringLiteral("/x/a.pdf")));
}

// Replaces the mount table for each test, so results do not depend on the machine's own volumes.
class PathCrumbsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // After C++ unescaping the mount point holds \040, the octal escape mountinfo uses for a
        // space. It takes exactly three digits, so the following 2024 stays text and the path
        // reads "Photos 2024".
        volumes::setMountInfoForTesting(QByteArray(
            "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "40 20 8:17 / /media/anna/Photos\\0402024 rw - exfat /dev/sdb1 rw\n"));
    }
    void TearDown() override { volumes::setMountInfoForTesting(std::nullopt); }
    // Replaces a disk lookup, so the paths in these tests need not exist.
    static bool directory(const QString &path) { return !path.endsWith(QLatin1String(".jpg")); }
};

TEST_F(PathCrumbsTest, RootFallbackAndStandardizedComponents)
{
    EXPECT_TRUE(pathCrumbs(std::nullopt, QStringLiteral("Computer")).isEmpty());
    const auto root = pathCrumbs(QStringLiteral("/"), QStringLiteral("Computer"), directory);
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0], (PathCrumb{"/", "/", "Computer", true}));

    // "./" is dropped and "x/.." cancels out before the path is split; the first crumb takes the
    // given root name.
    const auto crumbs =
        pathCrumbs(QStringLiteral("/home/anna/./x/../Pictures/a.jpg"), QStringLiteral("Disk"), directory);
    QStringList names;
    for (const PathCrumb &crumb : crumbs)
        names.append(crumb.name);
    EXPECT_EQ(names, (QStringList{"Disk", "home", "anna", "Pictures", "a.jpg"}));
    EXPECT_EQ(crumbs[3].url, QStringLiteral("/home/anna/Pictures"));
    EXPECT_TRUE(crumbs[3].isFolder);
    EXPECT_FALSE(crumbs[4].isFolder);
}

// The chain begins at the mount point, not at "/", so "Computer" appears nowhere and /media and
// /media/anna get no crumbs. The mount point itself gives a single crumb.
TEST_F(PathCrumbsTest, AVolumePathStartsAtTheMountPoint)
{
    const auto crumbs = pathCrumbs(QStringLiteral("/media/anna/Photos 2024/Trip/a.jpg"),
        QStringLiteral("Computer"), directory);
    ASSERT_EQ(crumbs.size(), 3);
    EXPECT_EQ(crumbs[0], (PathCrumb{"/media/anna/Photos 2024", "/media/anna/Photos 2024",
                             "Photos 2024", true}));
    EXPECT_EQ(crumbs[1].name, QStringLiteral("Trip"));
    EXPECT_FALSE(crumbs[2].isFolder);
    const auto mount =
        pathCrumbs(QStringLiteral("/media/anna/Photos 2024"), QStringLiteral("Computer"), directory);
    ASSERT_EQ(mount.size(), 1);
    EXPECT_EQ(mount[0].id, QStringLiteral("/media/anna/Photos 2024"));
}

} // namespace
} // namespace fq
