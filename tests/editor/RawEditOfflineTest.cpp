// Editing images on a disk that is not connected, with a fake offline shadow and a real cache
// folder: the largest cached neutral level with its validity record is developed, an image
// without one is refused (beep, alert, log line), and navigation stops in front of it.
#include "editor/RawEditOffline.h"

#include "cache/MultiResolutionCache.h"
#include "platform/ui/ScriptedUiServices.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <gtest/gtest.h>

namespace fq {
namespace {

using Level = MultiResolutionCache::Resolution;

// Each test marks images as cached with cache(), asks RawEditOffline about a path, then compares
// the answer with the log lines, beeps and alerts it caused. The services are lambdas: the log
// goes to logLines and a disk counts as missing by path prefix alone, so no mount is needed. Only
// the level look-up reaches the real shared cache, which is why the folders made there are
// remembered in cached and removed at the end.
class RawEditOfflineTest : public ::testing::Test
{
protected:
    RawEditOfflineTest()
    {
        services.log = [this](const QString &line) { logLines.append(line); };
        // The closing slash limits the match to paths beneath this folder; a path such as
        // /home/me/a.dng counts as connected.
        services.isOnMissingDisk = [](const QString &path) { return path.startsWith(QLatin1String("/media/me/Gone/")); };
        services.bestCachedLevelURL = [](const QString &image) { return MultiResolutionCache::shared().bestCachedLevelURL(image); };
    }
    ~RawEditOfflineTest() override
    {
        // The cache is shared by the whole process, so a folder left behind would still count as a
        // cached render in a later test.
        for (const QString &image : cached)
            QDir(MultiResolutionCache::shared().imageFolder(image)).removeRecursively();
    }
    // Level files (and the validity record) in the image's cache folder.
    void cache(const QString &image, std::initializer_list<Level> levels, bool record = true)
    {
        MultiResolutionCache &cache = MultiResolutionCache::shared();
        QDir().mkpath(cache.imageFolder(image));
        for (Level level : levels) {
            // The file is opened and closed without a write. Its name and presence are all these
            // tests rely on, never its pixels.
            QFile file(cache.neutralLevelURL(image, level));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Without this file the levels written above must count as absent, which is what record =
        // false is for.
        if (record) {
            QFile file(cache.imageFolder(image) + QStringLiteral("/metadata.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        cached.append(image);
    }

    RawEditWindowServices services;
    QStringList logLines;
    QStringList cached;
    // The calls under test are not handed this object, yet their beeps and alerts are read from
    // it, so it has to live as long as the test.
    ScriptedUiServices ui;
};

TEST_F(RawEditOfflineTest, TheLargestCachedLevelIsDevelopedWhen2048IsAbsent)
{
    const QString image = QStringLiteral("/media/me/Gone/shoot/a.dng");
    // Two levels are present so that the choice matters: Medium must win over Small.
    cache(image, { Level::Medium, Level::Small });
    const auto source = RawEditOffline::previewSourceForWindow(image, services);
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, MultiResolutionCache::shared().neutralLevelURL(image, Level::Medium));
    EXPECT_FALSE(RawEditOffline::refuseOwnOpening(image, services, nullptr));
    // Comparing the whole list also proves that the two calls above write one line between them,
    // not one each.
    EXPECT_EQ(logLines, QStringList { QStringLiteral("💾 offline: editor su a.dng — render neutro · ")
                                          + QFileInfo(*source).fileName() });
    EXPECT_EQ(ui.beeps, 0);
}

TEST_F(RawEditOfflineTest, ALevelWithoutItsValidityRecordCountsAsNone)
{
    const QString image = QStringLiteral("/media/me/Gone/shoot/b.dng");
    cache(image, { Level::Large }, /*record=*/false);
    EXPECT_TRUE(RawEditOffline::refuseOwnOpening(image, services, nullptr));
    EXPECT_EQ(ui.beeps, 1);
    // The size is asserted first because the next lines index the first alert, which must not be
    // read from an empty list.
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("“b.dng” can’t be edited while its disk is disconnected"));
    EXPECT_TRUE(ui.alerts[0].informativeText.startsWith(QStringLiteral("Its neutral preview isn’t prepared yet.")));
    EXPECT_EQ(logLines, QStringList { QStringLiteral("💾 offline: editor su b.dng RIFIUTATO — nessun render neutro in cache") });
}

TEST_F(RawEditOfflineTest, NavigationStopsInFrontOfAnImageWithoutRender)
{
    const QString second = QStringLiteral("/media/me/Gone/shoot/2.dng");
    const QString third = QStringLiteral("/media/me/Gone/shoot/3.dng");
    cache(second, { Level::Large });
    EXPECT_FALSE(RawEditOffline::stopsNavigation(second, services));
    // The second press must beep and log again: a stop is not remembered and then passed over in
    // silence.
    for (int press = 0; press < 2; ++press)
        EXPECT_TRUE(RawEditOffline::stopsNavigation(third, services));
    EXPECT_EQ(ui.beeps, 2);
    // Unlike a refused opening, a stopped arrow key shows no alert.
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_EQ(logLines.count(QStringLiteral("💾 offline: 3.dng non ha un render neutro — la navigazione dell'editor si ferma qui")), 2);
}

TEST_F(RawEditOfflineTest, AConnectedDiskNeverLooksInTheCache)
{
    // This replaces the fixture's look-up, so any of the four questions below fails the test if it
    // consults the cache for a connected disk.
    services.bestCachedLevelURL = [](const QString &) -> std::optional<QString> {
        ADD_FAILURE() << "no look-up for a connected disk";
        return std::nullopt;
    };
    const QString image = QStringLiteral("/home/me/a.dng");
    EXPECT_FALSE(RawEditOffline::previewSourceForWindow(image, services));
    EXPECT_FALSE(RawEditOffline::refuseOwnOpening(image, services, nullptr));
    EXPECT_FALSE(RawEditOffline::stopsNavigation(image, services));
    EXPECT_FALSE(RawEditOffline::refusePlatformOpening(image, services, nullptr));
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(RawEditOfflineTest, TheLibRawEditorRefusesEveryImageOnAMissingDisk)
{
    const QString image = QStringLiteral("/media/me/Gone/shoot/c.dng");
    // The render is complete, with its record, and would let the other editor open the image; the
    // refusal here must not depend on it.
    cache(image, { Level::Large });
    EXPECT_TRUE(RawEditOffline::refusePlatformOpening(image, services, nullptr));
    EXPECT_EQ(ui.beeps, 1);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("The disk is not connected"));
    EXPECT_EQ(ui.alerts[0].informativeText,
        QStringLiteral("The LibRaw RAW editor needs the original file. Connect the disk, or edit “c.dng” with the Fenquill editor."));
    EXPECT_TRUE(logLines.isEmpty());
}

} // namespace
} // namespace fq
