// The main window's presentation tables: toolbar layout and texts, main-area states, the
// inspector width rule, favourite rows, favourite reordering and the cache strip line.
#include "window/FavoritePresentation.h"
#include "window/MainAreaState.h"
#include "window/ToolbarLayout.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Pins the texts, flags and numbers that the window's presentation functions return for hand-built
// inputs; no widget is created here, and only the unreadable-folder case sets up real files. The
// usual shape is to fill an input struct, call a free function and compare the value it returns.
// Many cases keep one struct and change a field or two between calls, so an expectation can depend
// on fields set several steps earlier and the steps can't be reordered freely. That accumulation
// also shows precedence: a stronger input is added while the weaker ones stay set.
TEST(ToolbarLayoutTest, ThresholdsAtTheNamedWidths)
{
    // Rows run from narrow to wide, and neighbouring rows bracket a threshold instead of stating
    // it. The size slider, for example, is off at 900 and on at 1020, so its switch point may move
    // between those widths without failing here.
    struct Case {
        double width;
        bool counts, compact, label, slider, skipped;
    };
    const Case cases[] = {
        {660, false, true, false, false, false},
        {670, true, true, false, false, false},
        {800, true, false, false, false, false},
        {900, true, false, true, false, false},
        {1020, true, false, true, true, false},
        {1050, true, false, true, true, false},
        {1100, true, false, true, true, true},
    };
    for (const Case &c : cases) {
        // The streamed width on the checks below tells which row failed, since one loop body
        // serves the whole table.
        const ToolbarLayout layout = ToolbarLayout::forWidth(c.width);
        EXPECT_EQ(layout.countsShown, c.counts) << c.width;
        EXPECT_EQ(layout.compact, c.compact) << c.width;
        EXPECT_EQ(layout.subfolderLabel, c.label) << c.width;
        EXPECT_EQ(layout.sizeSliderShown, c.slider) << c.width;
        EXPECT_EQ(layout.skippedShown, c.skipped) << c.width;
    }
}

TEST(ToolbarLayoutTest, CountTextsAndStatistics)
{
    ToolbarCounts counts;
    counts.filteredImageCount = 80;
    counts.allImageCount = 120;
    counts.others = 3;
    // 80 of 120 images pass, so both numbers appear and the text turns orange. Width 1100 is used
    // because the skipped part depends on the layout; the same counts at 1050 give an empty
    // string.
    CountsText text = toolbarCountsText(counts, ToolbarLayout::forWidth(1100));
    EXPECT_EQ(text.first, QStringLiteral("80 / 120 images"));
    EXPECT_TRUE(text.firstOrange);
    EXPECT_EQ(text.skipped, QStringLiteral("· 3 skipped"));
    EXPECT_TRUE(toolbarCountsText(counts, ToolbarLayout::forWidth(1050)).skipped.isEmpty());

    // Equal filtered and total counts collapse to one number without the orange.
    counts.filteredImageCount = 1200;
    counts.allImageCount = 1200;
    text = toolbarCountsText(counts, ToolbarLayout::forWidth(1100));
    EXPECT_EQ(text.first, QStringLiteral("1200 images"));
    EXPECT_FALSE(text.firstOrange);
    // A search drops the total: allImageCount is still 1200, yet the text is "5 results" and not
    // "5 / 1200".
    counts.searchShown = true;
    counts.filteredImageCount = 5;
    EXPECT_EQ(toolbarCountsText(counts, ToolbarLayout::forWidth(700)).first,
        QStringLiteral("5 results"));

    ToolbarCounts folder;
    folder.allImageCount = 12;
    folder.folders = 2;
    folder.sidecars = 12;
    // The number of images shown comes from allImageCount, the only image count set on this
    // struct. Matching the prefix up to "The sidebar counts" fixes the line break and leaves the
    // rest of the explanation free to change.
    EXPECT_TRUE(folderStatisticsText(folder).startsWith(QStringLiteral(
        "12 images shown · 2 folders (not counted) · 12 XMP/ACR sidecars\nThe sidebar counts")));
    // Parts with a zero count vanish together with their separator, so the first line ends right
    // after the images.
    folder.folders = folder.sidecars = 0;
    EXPECT_TRUE(folderStatisticsText(folder).startsWith(QStringLiteral("12 images shown\n")));
}

TEST(ToolbarLayoutTest, OneOfAnythingIsSingular)
{
    ToolbarCounts one;
    one.filteredImageCount = one.allImageCount = 1;
    EXPECT_EQ(toolbarCountsText(one, ToolbarLayout::forWidth(1100)).first, QStringLiteral("1 image"));
    one.folders = one.sidecars = one.others = 1;
    EXPECT_TRUE(folderStatisticsText(one).startsWith(QStringLiteral("1 image shown · 1 folder (not counted) · "
                                                                    "1 XMP/ACR sidecar · 1 file that is not an image\n")));
    // The noun follows the total here, hence "0 / 1 image"; in the search below it follows the
    // filtered count, hence "1 result".
    one.filteredImageCount = 0;
    EXPECT_EQ(toolbarCountsText(one, ToolbarLayout::forWidth(1100)).first, QStringLiteral("0 / 1 image"));
    one.searchShown = true;
    one.filteredImageCount = 1;
    EXPECT_EQ(toolbarCountsText(one, ToolbarLayout::forWidth(1100)).first, QStringLiteral("1 result"));
}

TEST(ToolbarLayoutTest, LocationLabelPrefersSearchThenCatalogThenFolder)
{
    // Nothing is cleared between the steps: the folder stays set when the catalog types arrive,
    // and both stay set when the search text does. A change in the order of precedence therefore
    // shows up as the wrong label.
    LocationInputs inputs;
    EXPECT_EQ(toolbarLocationLabel(inputs).kind, LocationLabel::Kind::None);
    // The angle brackets must reach both the label and its help unescaped.
    inputs.currentDirectory = QStringLiteral("/photos/Trip <2024>");
    LocationLabel label = toolbarLocationLabel(inputs);
    EXPECT_EQ(label.kind, LocationLabel::Kind::Folder);
    EXPECT_EQ(label.text, QStringLiteral("Trip <2024>"));
    EXPECT_EQ(label.help, QStringLiteral("/photos/Trip <2024>"));
    inputs.selectedCatalogTypes = {QStringLiteral("JPEG image"), QStringLiteral("PNG image")};
    inputs.filteringInProgress = true;
    label = toolbarLocationLabel(inputs);
    EXPECT_EQ(label.text, QStringLiteral("Catalog: JPEG image · PNG image"));
    EXPECT_TRUE(label.updating);
    inputs.searchText = QStringLiteral("red car");
    inputs.searchExplanation = {QStringLiteral("colour red"), QStringLiteral("car")};
    label = toolbarLocationLabel(inputs);
    EXPECT_EQ(label.text, QStringLiteral("Search: red car"));
    EXPECT_EQ(label.help, QStringLiteral("Understood: colour red · car"));
    // The fraction is cut off, not rounded: 280.7 reads as 280px.
    EXPECT_EQ(thumbnailSizeHelp(280.7),
        QStringLiteral("Thumbnail size: 280px (Ctrl++ / Ctrl+- o Meta++ / Meta+-)"));
}

TEST(MainAreaStateTest, FirstMatchingRowDecides)
{
    MainAreaInputs inputs;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::SelectFolder);
    inputs.currentDirectory = QStringLiteral("/p");
    // A missing disk decides the state only while there is nothing to list; the next step supplies
    // items and gets the grid with the disk still unavailable.
    inputs.currentDirectoryIsAvailable = false;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::DiskNotConnected);
    inputs.currentItemsEmpty = false; // an offline shadow listing: the grid
    inputs.filteredItemsEmpty = false;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::Grid);
    // Items exist but the filters hide them, so the state is Empty even though the disk is still
    // away, and the message offers to clear the filters.
    inputs.filteredItemsEmpty = true;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::Empty);
    MainAreaMessage message = mainAreaMessage(MainAreaState::Empty, inputs);
    EXPECT_EQ(message.text, QStringLiteral("No items match the selected filters"));
    EXPECT_TRUE(message.clearFiltersButton);
    inputs.currentItemsEmpty = true;
    inputs.currentDirectoryIsAvailable = true;
    message = mainAreaMessage(MainAreaState::Empty, inputs);
    EXPECT_EQ(message.text, QStringLiteral("This folder is empty"));
    EXPECT_FALSE(message.clearFiltersButton);
    // A reason passed as the third argument replaces the standard text for an empty folder.
    message = mainAreaMessage(MainAreaState::Empty, inputs, QStringLiteral("gone"));
    EXPECT_EQ(message.text, QStringLiteral("gone"));
}

TEST(MainAreaStateTest, ASearchSpeaksOfItselfNotOfTheFolder)
{
    MainAreaInputs inputs;
    // The percent sign must come through literally when the text is placed inside the message
    // below.
    inputs.searchText = QStringLiteral("red 100%");
    inputs.filteredItemsEmpty = false;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::Grid) << "results show with no folder open";
    inputs.currentDirectory = QStringLiteral("/media/u/Gone/p");
    inputs.currentDirectoryIsAvailable = false;
    EXPECT_EQ(mainAreaState(inputs), MainAreaState::Grid) << "the folder's disk plays no part";

    // With no results at all, clearing filters could not help, so the button stays off. The state
    // is Empty and not DiskNotConnected, although the folder set above is unavailable.
    inputs.filteredItemsEmpty = true;
    inputs.searchResultsEmpty = true;
    ASSERT_EQ(mainAreaState(inputs), MainAreaState::Empty);
    MainAreaMessage message = mainAreaMessage(MainAreaState::Empty, inputs);
    EXPECT_EQ(message.text, QStringLiteral("No photos match the search \u201cred 100%\u201d"));
    EXPECT_FALSE(message.clearFiltersButton);

    // Results the facet filters hide all: the filters are why.
    inputs.searchResultsEmpty = false;
    message = mainAreaMessage(MainAreaState::Empty, inputs);
    EXPECT_EQ(message.text, QStringLiteral("No items match the selected filters"));
    EXPECT_TRUE(message.clearFiltersButton);
}

TEST(MainAreaStateTest, UnreadableFoldersSayWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString loop = dir.filePath(QStringLiteral("loop"));
    // A link that points at itself can never be resolved, yet the link entry exists, which
    // separates this case from the missing path.
    QFile::link(loop, loop);
    // No value means the folder can be read; a reason is returned only for the failing paths
    // below.
    EXPECT_FALSE(folderUnreadableReason(dir.path()).has_value());
    EXPECT_TRUE(folderUnreadableReason(dir.filePath(QStringLiteral("missing")))
                    ->startsWith(QStringLiteral("This folder does not exist")));
    EXPECT_TRUE(folderUnreadableReason(file)->startsWith(QStringLiteral("This is not a folder")));
    EXPECT_TRUE(folderUnreadableReason(loop)->startsWith(QStringLiteral("This link leads nowhere")));
}

TEST(MainAreaStateTest, InspectorWidthRule)
{
    // The second argument is the wanted width, held between 250 and the maximum. With a first
    // argument of 500 the maximum is 360, so 300 passes unchanged, 900 is cut to 360 and 100 is
    // raised to 250.
    InspectorWidth width = inspectorWidthLimits(500, 300);
    EXPECT_DOUBLE_EQ(width.maximum, 360);
    EXPECT_DOUBLE_EQ(width.ideal, 300);
    width = inspectorWidthLimits(1000, 420);
    EXPECT_DOUBLE_EQ(width.maximum, 600);
    EXPECT_DOUBLE_EQ(width.ideal, 420);
    EXPECT_DOUBLE_EQ(inspectorWidthLimits(500, 900).ideal, 360);
    EXPECT_DOUBLE_EQ(inspectorWidthLimits(500, 100).ideal, 250);
    EXPECT_DOUBLE_EQ(initialInspectorIdealWidth(0), 300);
    // A starting width under 250 falls back to 300 instead of being raised to 250. The same
    // inclusive limit decides what is stored, so a stored width is one that the next start
    // accepts.
    EXPECT_DOUBLE_EQ(initialInspectorIdealWidth(249), 300);
    EXPECT_DOUBLE_EQ(initialInspectorIdealWidth(250), 250);
    EXPECT_TRUE(storesInspectorWidth(250));
    EXPECT_FALSE(storesInspectorWidth(249.5));
}

TEST(MainAreaStateTest, EditorCountNeverBelowZero)
{
    EditorCount editors;
    // The stray close must leave no debt. If the count went to -1, two opens and one close would
    // end at 0 and dims() would be false with an editor still open; held at 0, the sum is 1.
    editors.closed();
    EXPECT_EQ(editors.count(), 0);
    editors.opened();
    editors.opened();
    editors.closed();
    EXPECT_TRUE(editors.dims());
    editors.closed();
    EXPECT_FALSE(editors.dims());
}

TEST(FavoritePresentationTest, RowsOfFoldersPhotosAndMissingDisks)
{
    FavoriteRowInputs photo;
    photo.url = QStringLiteral("/pics/Trip/IMG_1.jpeg");
    photo.isPhoto = true;
    // Sizes use decimal units: 1500000 bytes is 1.5 MB.
    photo.totalBytes = 1500000;
    FavoriteRowPresentation row = favoriteRowPresentation(photo);
    EXPECT_EQ(row.name, QStringLiteral("IMG_1"));
    EXPECT_EQ(row.extension, QStringLiteral(".jpeg"));
    EXPECT_EQ(row.subtitle, QStringLiteral("photo · 1.5 MB · Trip"));

    FavoriteRowInputs folder;
    folder.url = QStringLiteral("/pics/Trip");
    EXPECT_FALSE(favoriteRowPresentation(folder).subtitle.has_value());
    // A count of zero is a known value and is shown as "0"; an unset count gives no subtitle at
    // all.
    folder.photoCount = 0;
    EXPECT_EQ(favoriteRowPresentation(folder).subtitle, QStringLiteral("0"));
    folder.photoCount = 120;
    folder.totalBytes = 2500000;
    EXPECT_EQ(favoriteRowPresentation(folder).subtitle, QStringLiteral("120 · 2.5 MB"));
    // The shared copy text takes the place of both the count and the size, which are still set
    // from the step above.
    folder.sharedCopyCountText = QStringLiteral("11/26");
    row = favoriteRowPresentation(folder);
    EXPECT_EQ(row.subtitle, QStringLiteral("11/26"));
    EXPECT_TRUE(row.subtitleHelp.contains(QStringLiteral("11/26")));

    FavoriteRowInputs offline;
    offline.url = QStringLiteral("/media/anna/Disk/Trip");
    offline.isAvailable = false;
    offline.onExternalDisk = true;
    row = favoriteRowPresentation(offline);
    EXPECT_TRUE(row.dimmed);
    EXPECT_EQ(row.subtitle, QStringLiteral("Disk not connected"));
    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(row.badges.size(), 1);
    EXPECT_EQ(row.badges[0].symbol, QStringLiteral("externaldrive.badge.xmark"));
    EXPECT_EQ(row.badges[0].colour, FavoriteBadge::Colour::Orange);
    EXPECT_EQ(row.badges[0].tooltip, QStringLiteral("External disk not connected"));
    // The disk is back but still external, so its badge stays, now in the colour of the current
    // row, and the sharing badge follows it.
    offline.isAvailable = true;
    offline.isCurrent = true;
    offline.sharedOrInside = true;
    row = favoriteRowPresentation(offline);
    ASSERT_EQ(row.badges.size(), 2);
    EXPECT_EQ(row.badges[0].colour, FavoriteBadge::Colour::CurrentBlack);
    EXPECT_EQ(row.badges[1].symbol, QStringLiteral("person.crop.circle.badge.checkmark"));

    // The first true argument wins: each call drops the leading one and falls to the next menu.
    EXPECT_EQ(favoriteShareMenu(true, true, true), FavoriteShareMenu::Unavailable);
    EXPECT_EQ(favoriteShareMenu(false, true, true), FavoriteShareMenu::OwnShare);
    EXPECT_EQ(favoriteShareMenu(false, false, true), FavoriteShareMenu::InsideShare);
    EXPECT_EQ(favoriteShareMenu(false, false, false), FavoriteShareMenu::ShareFolder);
}

TEST(FavoritePresentationTest, DragTextsAndGuardedMoves)
{
    // Parsing checks form, not range: -1 and 99 are accepted here and left for moveFavorite to
    // refuse. A space, a non-ASCII digit (U+0661) or a number too large for qint64 gives no index.
    const std::pair<const char *, std::optional<qint64>> texts[] = {
        {"fqfolder:1", 1}, {"fqfolder:+1", 1}, {"fqfolder:-1", -1}, {"fqfolder:99", 99},
        {"fqfolder:", std::nullopt}, {"fqfolder:abc", std::nullopt}, {"fqfolder: 1", std::nullopt},
        {"fqfolder:99999999999999999999", std::nullopt}, {"folder:1", std::nullopt},
        {"fqfolder:\u0661", std::nullopt},
    };
    for (const auto &[text, index] : texts)
        EXPECT_EQ(favoriteDragIndex(QString::fromUtf8(text)), index) << text;
    EXPECT_EQ(favoriteDragText(3), QStringLiteral("fqfolder:3"));

    QStringList list{"a", "b", "c", "d"};
    // The target is the index after removal: taking "a" out leaves b, c, d, and inserting at 2
    // gives b, c, a, d.
    EXPECT_TRUE(moveFavorite(list, 0, 2));
    EXPECT_EQ(list, (QStringList{"b", "c", "a", "d"}));
    list = {"a", "b", "c", "d"};
    EXPECT_TRUE(moveFavorite(list, 3, 1));
    EXPECT_EQ(list, (QStringList{"a", "d", "b", "c"}));
    // Dropping a row on itself counts as a success, unlike the out-of-range moves below, which
    // return false and leave the list untouched.
    EXPECT_TRUE(moveFavorite(list, 2, 2));
    for (const auto &[from, to] : {std::pair<qint64, qint64>{-1, 0}, {99, 0}, {0, 4}, {0, -1}}) {
        QStringList unchanged{"a", "b"};
        EXPECT_FALSE(moveFavorite(unchanged, from, to));
        EXPECT_EQ(unchanged, (QStringList{"a", "b"}));
    }
}

TEST(FavoritePresentationTest, CacheStripLine)
{
    EXPECT_TRUE(cacheProgressText(0, 0, 0, 0, {}).isEmpty());
    // The first three counts are added up, 1800 + 30 + 10 = 1840, and the path is reduced to its
    // file name.
    EXPECT_EQ(cacheProgressText(1800, 30, 10, 2, QStringLiteral("/p/IMG_9.jpg")),
        QStringLiteral("Cache: 1840 in queue · 2 running · IMG_9.jpg"));
    // One running job is enough to show the line with an empty queue; without a path the last part
    // is left out.
    EXPECT_EQ(cacheProgressText(0, 0, 0, 1, {}), QStringLiteral("Cache: 0 in queue · 1 running"));
}

} // namespace
} // namespace fq
