// The presets menu: where it goes in the menu bar, its entries for the presets, the targets and
// the open folder, and applying a preset with the bulk question.
#include "commands/FolderCommandScope.h"
#include "commands/PresetsMenuController.h"
#include "develop/DevelopPresets.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace fq {
namespace {

using EntryKind = PresetsMenuEntry::Kind;

// Checks the presets menu through a fake menu bar that records what the controller does to it and
// gives preset answers to its questions. The static functions for the menu's place and its entries
// are tested on plain values. Installing and applying run on a real controller, with the open
// folder and the target files supplied by the fixture. Whether a preset was applied is read from
// the log, so a capture has to exist before the call it watches.
class FakeMenuBar : public PresetsMenuHost
{
public:
    QStringList menuTitles() const override { return titles; }
    bool insertMenu(const QString &title, int index) override
    {
        // The title goes into the list that menuTitles returns, so a later install sees the menu
        // as present.
        titles.insert(index, title);
        ++inserts;
        return true;
    }
    void setEntries(const QList<PresetsMenuEntry> &list) override { entries = list; }
    bool confirmBulkApply(const QString &message, const QString &, bool &suppress) override
    {
        questions << message;
        // Set whatever the answer is, so a test can cancel with the box ticked and check that the
        // tick is not stored.
        suppress = tickDontAsk;
        return answer;
    }
    void beep() override { ++beeps; }

    QStringList titles { "File", "Edit", "Go", "Window", "Help" };
    int inserts = 0;
    QList<PresetsMenuEntry> entries;
    QStringList questions;
    bool answer = true;
    bool tickDontAsk = false;
    int beeps = 0;
};

TEST(PresetsMenuPlacement, AfterGoElseBeforeWindowElseBeforeTheLast)
{
    // "Go" at 2 gives 3, even with "Photo" following it. Without "Go", "Window" at 2 gives 2. With
    // neither, the last of three titles is at 2, so the menu goes there. An empty bar gives 0, not
    // -1.
    const struct {
        QStringList titles;
        int index;
    } cases[] = { { { "File", "Edit", "Go", "Photo", "Window", "Help" }, 3 }, { { "File", "Edit", "Window", "Help" }, 2 },
        { { "File", "Edit", "Help" }, 2 }, { {}, 0 } };
    for (const auto &each : cases)
        EXPECT_EQ(PresetsMenuController::insertionIndex(each.titles), each.index) << each.titles.join(',').toStdString();
}

TEST(PresetsMenuEntries, PresetsTargetsAndTheFolderCommands)
{
    // No presets, no folder: the placeholder, a separator and two disabled folder commands.
    QList<PresetsMenuEntry> list = PresetsMenuController::entries({}, 3, std::nullopt, false);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].kind, EntryKind::noPresets);
    EXPECT_EQ(list[0].title, QStringLiteral("No saved presets"));
    EXPECT_FALSE(list[0].enabled);
    EXPECT_EQ(list[1].kind, EntryKind::separator);
    EXPECT_FALSE(list[2].enabled);
    EXPECT_FALSE(list[3].enabled);

    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Warm.fqpreset"));
    // The file is never written, which is what makes the preset unreadable below.
    const std::vector<RawDevelopPresets::Entry> presets { { QStringLiteral("Warm"), url, std::nullopt } };
    test::LogCapture log;
    list = PresetsMenuController::entries(presets, 0, dir.path(), false);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ preset unreadable: Warm.fqpreset"))) << "still listed";
    // Four again: the preset takes the place of the placeholder.
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].kind, EntryKind::preset);
    EXPECT_FALSE(list[0].enabled);
    EXPECT_EQ(list[0].toolTip, QStringLiteral("Select one or more images to apply “Warm”"));
    EXPECT_TRUE(list[2].enabled) << "the open folder is no favourite yet";
    EXPECT_FALSE(list[3].enabled);

    // Two targets enable the preset although its file is still absent, so that state follows the
    // target count. The last argument, now true, swaps which of the two folder commands is
    // enabled.
    list = PresetsMenuController::entries(presets, 2, dir.path(), true);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[0].toolTip, QStringLiteral("Apply “Warm” to 2 selected image(s)"));
    EXPECT_FALSE(list[2].enabled);
    EXPECT_TRUE(list[3].enabled);
    EXPECT_TRUE(list[3].hasRemoveShortcut);
}

// A name holding "%2" is shown and logged as typed, never as a placeholder for the next number.
TEST(PresetsMenuEntries, PresetNamesAreShownAsTyped)
{
    // With chained QString::arg calls, a name put in first would have its own "%2" replaced by the
    // number put in next, and the tip would read “Warm 3”.
    const std::vector<RawDevelopPresets::Entry> presets { { QStringLiteral("Warm %2"),
        QStringLiteral("/nowhere/Warm.fqpreset"), std::nullopt } };
    const QList<PresetsMenuEntry> list = PresetsMenuController::entries(presets, 3, std::nullopt, false);
    EXPECT_EQ(list[0].title, QStringLiteral("Warm %2"));
    EXPECT_EQ(list[0].toolTip, QStringLiteral("Apply “Warm %2” to 3 selected image(s)"));
}

// The temporary folder serves as the folder shown and holds one readable preset. The stored
// setting and the browsing provider are shared by the whole process, so they are reset around each
// test.
class PresetsMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        preset = dir.filePath(QStringLiteral("Warm.fqpreset"));
        QFile file(preset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*json::write(RawDevelopPresets::StoredPreset { QStringLiteral("Warm"), RawDevelopClipboard::Payload::neutral() }.toJSON()));
        file.close();
        // Only the paths are made, no image files; what the tests check is the number of files
        // logged.
        for (const char *name : { "a.jpg", "b.jpg" })
            images << dir.filePath(QString::fromLatin1(name));
        // A value left by an earlier run would suppress the question that the tests count.
        Defaults::shared().remove(PresetsMenuController::skipBulkConfirmKey);
        FolderCommandScope::setBrowsingProviderForTesting([this] { return FolderCommandScope::Browsing { dir.path() }; });
        controller.setHost(bar);
        // Reads targets at each call, so a test sets them after SetUp. They start empty.
        controller.setTargetsProviderForTesting([this] { return targets; });
    }
    void TearDown() override
    {
        // The provider set in SetUp captures this fixture, so it must not stay behind once the
        // fixture is destroyed.
        FolderCommandScope::setBrowsingProviderForTesting({});
        Defaults::shared().remove(PresetsMenuController::skipBulkConfirmKey);
    }
    // Built by hand and always enabled, so applyPreset has to do its own checks even when the
    // targets or the file are gone.
    PresetsMenuEntry entry() const { return { EntryKind::preset, QStringLiteral("Warm"), preset, true, {}, std::nullopt, false }; }
    static bool applied(const test::LogCapture &log, int files)
    {
        return log.contains(QStringLiteral("🎛️ preset “Warm” applied to %1 file(s)").arg(files));
    }

    QTemporaryDir dir;
    QString preset;
    QStringList images;
    QStringList targets;
    // Declared before controller, so the fixture's reference to the bar outlasts the controller.
    std::shared_ptr<FakeMenuBar> bar = std::make_shared<FakeMenuBar>();
    PresetsMenuController controller;
};

TEST_F(PresetsMenuTest, InstallsOnceAfterGo)
{
    controller.install();
    // The second call finds "Presets" among the bar's titles and adds nothing. Presence is judged
    // from the bar, since taking the title away below brings a second insert.
    controller.install();
    EXPECT_EQ(bar->inserts, 1);
    EXPECT_EQ(bar->titles, (QStringList { "File", "Edit", "Go", "Presets", "Window", "Help" }));
    EXPECT_FALSE(bar->entries.isEmpty()) << "installing builds the entries";
    // A menu bar rebuilt without the item gets it back.
    bar->titles.removeAll(QStringLiteral("Presets"));
    controller.install();
    EXPECT_EQ(bar->inserts, 2);
}

TEST_F(PresetsMenuTest, OneImageAppliesWithoutAsking)
{
    targets = { images[0] };
    test::LogCapture log;
    controller.applyPreset(entry());
    EXPECT_TRUE(bar->questions.isEmpty());
    EXPECT_TRUE(applied(log, 1));
}

TEST_F(PresetsMenuTest, TheAppliedLineKeepsThePresetName)
{
    targets = { images[0] };
    test::LogCapture log;
    PresetsMenuEntry named = entry();
    // The file still holds the name "Warm", so the logged name must come from the entry's title.
    named.title = QStringLiteral("Warm %2");
    controller.applyPreset(named);
    EXPECT_TRUE(log.contains(QStringLiteral("🎛️ preset “Warm %2” applied to 1 file(s)"))) << log.text().toStdString();
}

TEST_F(PresetsMenuTest, SeveralImagesAskUntilToldNotTo)
{
    targets = images;
    test::LogCapture log;
    bar->answer = false;
    bar->tickDontAsk = true;
    controller.applyPreset(entry());
    EXPECT_EQ(bar->questions, QStringList { QStringLiteral("Apply “Warm” to 2 photos?") });
    EXPECT_FALSE(applied(log, 2)) << "cancelled";
    EXPECT_FALSE(Defaults::shared().boolValue(PresetsMenuController::skipBulkConfirmKey)) << "a cancel stores nothing";

    bar->answer = true;
    // The box is still ticked, and this time the confirmation stores it.
    controller.applyPreset(entry());
    EXPECT_TRUE(applied(log, 2));
    EXPECT_TRUE(Defaults::shared().boolValue(PresetsMenuController::skipBulkConfirmKey));
    controller.applyPreset(entry());
    // Two questions for three calls: the cancelled one and the confirmed one asked, the third did
    // not.
    EXPECT_EQ(bar->questions.size(), 2) << "no question once told not to ask";
}

TEST_F(PresetsMenuTest, NothingIsAppliedWithoutTargetsOrScopeOrAReadablePreset)
{
    test::LogCapture log;
    // No targets are set yet, so not even a line for 0 files may be logged.
    controller.applyPreset(entry());
    EXPECT_FALSE(applied(log, 0));

    targets = { images[0] };
    // A subfolder of the one holding the images, so their paths lie outside the folder shown.
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    FolderCommandScope::setBrowsingProviderForTesting([other] { return FolderCommandScope::Browsing { other }; });
    controller.applyPreset(entry());
    EXPECT_FALSE(applied(log, 1)) << "the files are not in the folder shown";

    // The right folder is put back first, so that the deleted preset is the only reason left to
    // refuse.
    FolderCommandScope::setBrowsingProviderForTesting([this] { return FolderCommandScope::Browsing { dir.path() }; });
    QFile::remove(preset);
    controller.applyPreset(entry());
    EXPECT_FALSE(applied(log, 1));
    // Counted over all three refused calls, so just one of them beeped.
    EXPECT_EQ(bar->beeps, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ preset unreadable: Warm.fqpreset")));
}

} // namespace
} // namespace fq
