// The grid's sort order: reading it back, choosing keys, and writing only real changes.
#include "browser/GridSortStore.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace fq;

// Each case writes its own settings file and reads it through a second Defaults object, so no
// value carries over from one case to the next.
TEST(GridSortStore, ReadsEachKeyIndependentlyWithFallbacks)
{
    QTemporaryDir home;
    struct Case {
        QVariant key, ascending, foldersFirst;
        GridSortOrder expected;
    };
    // An empty variant is invalid and is not written, so the first case reads a file without any
    // of the keys. The third shows that the texts "false" and "true" are accepted as Booleans.
    const Case cases[] = {
        { {}, {}, {}, { GridSortKey::Name, true, true } },
        { "rating", false, false, { GridSortKey::Rating, false, false } },
        { "fileType", "false", "true", { GridSortKey::FileType, false, true } },
        // A stored direction survives an unknown key; a non-Boolean direction reads as true.
        { "byColour", false, "maybe", { GridSortKey::Name, false, true } },
    };
    int n = 0;
    for (const Case &c : cases) {
        Defaults defaults(home.filePath(QString("d%1.conf").arg(n++)));
        if (c.key.isValid())
            defaults.setValue("grid.sort.key", c.key);
        if (c.ascending.isValid())
            defaults.setValue("grid.sort.ascending", c.ascending);
        if (c.foldersFirst.isValid())
            defaults.setValue("grid.sort.foldersFirst", c.foldersFirst);
        defaults.sync();
        Defaults reopened(defaults.fileName());
        // The counter has already moved on, so a failure numbers the cases from 1, while the first
        // case's file is d0.conf.
        EXPECT_EQ(GridSortStore(reopened).order(), c.expected) << n;
    }
}

TEST(GridSortStore, ChoosingKeysFlipsOrTakesTheKeysOwnDirection)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath("d.conf"));
    GridSortStore store(defaults);
    int announced = 0;
    QObject::connect(&store, &GridSortStore::orderChanged, [&] { ++announced; });

    store.selectKey(GridSortKey::Name); // the current key again: flips
    EXPECT_EQ(store.order(), (GridSortOrder { GridSortKey::Name, false, true }));
    store.selectKey(GridSortKey::CaptureDate);
    EXPECT_EQ(store.order(), (GridSortOrder { GridSortKey::CaptureDate, false, true }));
    store.selectKey(GridSortKey::FileType);
    // The order was descending just before, so ascending here shows that a newly chosen key brings
    // its own direction and does not inherit the last one.
    EXPECT_EQ(store.order(), (GridSortOrder { GridSortKey::FileType, true, true }));
    store.toggleFoldersFirst();
    EXPECT_FALSE(store.order().foldersFirst);
    // One signal for each change: the flip, the two new keys and the folders switch.
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(defaults.string("grid.sort.key"), "fileType");
    EXPECT_FALSE(defaults.boolValue("grid.sort.foldersFirst"));

    store.setAscending(true); // already ascending: nothing
    EXPECT_EQ(announced, 4);
}

TEST(GridSortStore, AnEqualAssignmentIsAnnouncedButNotWritten)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath("d.conf"));
    GridSortStore store(defaults);
    int announced = 0;
    QObject::connect(&store, &GridSortStore::orderChanged, [&] { ++announced; });
    // Assigning the whole order announces even an equal value, whereas setAscending with the
    // current value stays silent.
    store.setOrder(store.order());
    EXPECT_EQ(announced, 1);
    // The defaults in use come from fallbacks, and an assignment that changes nothing must not
    // turn them into stored settings.
    EXPECT_FALSE(defaults.contains("grid.sort.key"));
    EXPECT_FALSE(defaults.contains("grid.sort.ascending"));
}

TEST(GridSortKey, RawValuesTitlesAndMetadataNeeds)
{
    QStringList raw;
    QStringList titles;
    for (GridSortKey key : allGridSortKeys()) {
        raw << rawValue(key);
        titles << title(key);
        // The raw value is what the settings file holds, so each one must lead back to its key,
        // and changing one would orphan stored choices.
        EXPECT_EQ(gridSortKeyFromRawValue(rawValue(key)), key);
        EXPECT_EQ(
            needsMetadata(key), key == GridSortKey::CaptureDate || key == GridSortKey::FileSize);
    }
    EXPECT_EQ(raw,
        QStringList({ "name", "captureDate", "dateModified", "fileSize", "rating", "colorLabel",
            "fileType" }));
    EXPECT_EQ(titles.last(), "Kind");
    // Matching is case-sensitive: only "name" is the key.
    EXPECT_EQ(gridSortKeyFromRawValue("Name"), std::nullopt);
}

} // namespace
