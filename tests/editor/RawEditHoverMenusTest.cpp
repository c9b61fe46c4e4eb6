// The presets and lookup-table menus driven through their handlers, with presets and ".cube" files
// in temporary library folders: a hovered entry is shown and put back without reaching the
// sidecar; a pick is applied and persisted.
#include "FakeEditView.h"

#include "develop/ApplicationData.h"
#include "develop/DevelopPresets.h"
#include "develop/LUTLibrary.h"
#include "editor/RawEditHoverMenus.h"
#include "platform/paths/AppPaths.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"
#include "support/TestEnvironment.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace fq {
namespace {

using RawDevelopClipboard::Payload;
using Action = RawEditMenuItem::Action;
using namespace std::chrono_literals;

// Gives each test its own library folders, image and sidecar in a temporary directory. The menus
// run against a fake view, while the persistence and the sidecar are real, so a test can compare
// what is shown with what is on disk.
class RawEditHoverMenusTest : public ::testing::Test
{
protected:
    RawEditHoverMenusTest()
    {
        // Both roots are redirected before anything reads or writes, so presets and tables land in
        // the temporary directory. The table index is reset as well, so that entries from another
        // test's folder do not show up.
        AppPaths::setRootForTesting(root.filePath(QStringLiteral("home")));
        ApplicationData::setDirectoryForTesting(root.filePath(QStringLiteral("data")));
        resetLUTIndexForTesting();
        image = root.filePath(QStringLiteral("IMG_7.dng"));
        QFile file(image);
        // The image stays empty; it only has to exist so that a sidecar can belong to it.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The log hook is in place before the persistence is built from services, so that its
        // lines reach logLines.
        services.log = [this](const QString &line) { logLines.append(line); };
        persistence = std::make_unique<RawEditPersistence>(RawEditWindowKind::Own, image, surface, services);
        persistence->loadDevelopSettingsFromSidecar();
        // 0.3 is the baseline of every test: it is what a hover must put back and what the sidecar
        // must still hold when nothing was picked.
        surface.state.values[0] = 0.3; // the image's own edit
        persistence->persistIfChanged();
        drain();
        // Cleared last, after the baseline was written, so the tests count only log lines they
        // caused themselves.
        logLines.clear();
    }
    ~RawEditHoverMenusTest() override
    {
        // Pending sidecar work has to finish while the temporary directory and the members still
        // exist. Only then are the memos dropped and the paths pointed back to the shared test
        // home.
        drain();
        XMPSidecarManager::invalidateAllMemos();
        resetLUTIndexForTesting();
        ApplicationData::setDirectoryForTesting(QString());
        AppPaths::setRootForTesting(test::testHomePath());
    }
    void drain()
    {
        // The empty block waits for the sidecar work queued before it. The pump afterwards has a
        // condition that never holds, so it runs for its full 20 ms and delivers what that work
        // sent to the main queue.
        rawEditSidecarQueue(RawEditWindowKind::Own).sync([] {});
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }
    // Reads the exposure from the sidecar as written: it waits for pending writes, then drops the
    // memo so that the file is read again. A missing sidecar or value gives 0, so tests should
    // expect values other than 0.
    double sidecarExposure()
    {
        drain();
        XMPSidecarManager::invalidateMemo(image);
        const auto xmp = XMPSidecarManager().readMetadata(image);
        return xmp && xmp->cameraRawSettings ? xmp->cameraRawSettings->exposure2012.value_or(0) : 0;
    }
    // Saves a preset that changes only the exposure and returns its location by looking the name
    // up in the list. The first match wins, so names within a test should differ; an empty string
    // means the preset was not listed.
    QString savePreset(const QString &name, double exposure)
    {
        Payload payload = Payload::neutral();
        payload.values[0] = exposure;
        EXPECT_TRUE(RawDevelopPresets::save(name, payload));
        for (const auto &entry : RawDevelopPresets::all()) {
            if (entry.name == name)
                return entry.url;
        }
        return {};
    }
    // Writes a small valid table into the library and returns its path. Size 2 needs 2 × 2 × 2 = 8
    // rows with red changing fastest, and each row here equals its input, so the table leaves
    // colours as they are. The file is closed when the function returns.
    QString cube(const QString &name)
    {
        QDir().mkpath(lutLibraryFolder());
        const QString path = QDir(lutLibraryFolder()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
        return path;
    }
    // Searches depth first, an entry before its submenu, and returns the first title that matches,
    // or null. The pointer goes into the given vector, so that vector must outlive it.
    static const RawEditMenuItem *find(const std::vector<RawEditMenuItem> &items, const QString &title)
    {
        for (const auto &item : items) {
            if (item.title == title)
                return &item;
            if (const auto *inner = find(item.submenu, title))
                return inner;
        }
        return nullptr;
    }
    // Lists the top level only; the contents of submenus do not appear. Separators become a dash,
    // so their positions can be compared too.
    static QStringList titles(const std::vector<RawEditMenuItem> &items)
    {
        QStringList list;
        for (const auto &item : items)
            list.append(item.kind == RawEditMenuItem::Kind::Separator ? QStringLiteral("—") : item.title);
        return list;
    }

    // The order of the members matters because they are destroyed in reverse: the persistence goes
    // before the view and services it was built from, and the directory goes last.
    QTemporaryDir root;
    QString image;
    test::FakeEditView surface;
    RawEditWindowServices services;
    QStringList logLines;
    std::unique_ptr<RawEditPersistence> persistence;
    ScriptedUiServices ui;
};

TEST_F(RawEditHoverMenusTest, WithoutPresetsTheMenuOffersOnlySaving)
{
    RawEditPresetMenu menu(surface, *persistence, services);
    EXPECT_EQ(titles(menu.open()), (QStringList { "No saved presets", "—", "Save preset…" }));
    // The hint is an entry like the others but disabled, so it cannot be picked.
    EXPECT_FALSE(find(menu.open(), QStringLiteral("No saved presets"))->enabled);
}

TEST_F(RawEditHoverMenusTest, HoveredPresetsArePreviewedRestoredAndNeverPersisted)
{
    const QString warm = savePreset(QStringLiteral("Warm"), 1.0);
    savePreset(QStringLiteral("Cold"), -1.0);
    // The check mark follows the name of the view's current preset, not its values: exposure is
    // 0.3 here, and "Warm" is checked all the same.
    surface.presetName = QStringLiteral("Warm");
    RawEditPresetMenu menu(surface, *persistence, services);
    const auto items = menu.open();
    EXPECT_TRUE(find(items, QStringLiteral("Warm"))->checked);
    EXPECT_FALSE(find(items, QStringLiteral("Cold"))->checked);
    EXPECT_EQ(find(items, QStringLiteral("Warm"))->value, warm);

    menu.highlight(find(items, QStringLiteral("Warm")));
    EXPECT_DOUBLE_EQ(surface.state.values[0], 1.0);
    // Going straight from one preset to the next replaces the preview. The snapshot to restore
    // remains 0.3, not the 1.0 shown in between.
    menu.highlight(find(items, QStringLiteral("Cold")));
    EXPECT_DOUBLE_EQ(surface.state.values[0], -1.0);
    EXPECT_TRUE(menu.previewing());
    // "Save preset…", "Manage" and a delete entry show the snapshot.
    for (const QString &title : { QStringLiteral("Save preset…"), QStringLiteral("Manage"), QStringLiteral("Delete “Cold”") }) {
        // "Cold" is shown again in each round. Otherwise the first title would already have
        // restored 0.3, and the others would pass without doing anything.
        menu.highlight(find(items, QStringLiteral("Cold")));
        menu.highlight(find(items, title));
        EXPECT_DOUBLE_EQ(surface.state.values[0], 0.3) << title.toStdString();
    }
    menu.highlight(find(items, QStringLiteral("Warm")));
    // Closing during a preview restores the snapshot. The sidecar and the log then show that no
    // hover was written at any point.
    menu.close();
    EXPECT_DOUBLE_EQ(surface.state.values[0], 0.3);
    EXPECT_FALSE(menu.isOpen());
    EXPECT_DOUBLE_EQ(sidecarExposure(), 0.3);
    EXPECT_EQ(logLines.filter(QStringLiteral("💾 persist")).size(), 0);
}

TEST_F(RawEditHoverMenusTest, APickedPresetIsAppliedAfterTheRestoreAndPersisted)
{
    savePreset(QStringLiteral("Warm"), 1.0);
    RawEditPresetMenu menu(surface, *persistence, services);
    const auto items = menu.open();
    // Copied so that the pick after closing has an entry of its own.
    const RawEditMenuItem warm = *find(items, QStringLiteral("Warm"));
    menu.highlight(&warm);
    // The order is that of a real pick: closing puts 0.3 back first, then the preset is applied.
    // The other way round, the restore would undo the pick.
    menu.close();
    menu.applyPreset(warm);
    EXPECT_DOUBLE_EQ(surface.state.values[0], 1.0);
    EXPECT_EQ(surface.presetName, QStringLiteral("Warm"));
    EXPECT_DOUBLE_EQ(sidecarExposure(), 1.0);
    EXPECT_TRUE(logLines.contains(QStringLiteral("🎛️ preset applied: “Warm” → IMG_7.dng")));
}

TEST_F(RawEditHoverMenusTest, UnreadablePresetsAreLoggedAndRefused)
{
    const QString broken = savePreset(QStringLiteral("Broken"), 1.0);
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This is valid JSON, but the payload is a number, so the file can be read and still does not
    // decode as a preset.
    file.write("{\"name\": \"Broken\", \"payload\": 7}");
    // Closed explicitly so that the new content is on disk before the menu reads it.
    file.close();
    RawEditPresetMenu menu(surface, *persistence, services);
    // Built by hand, because the menu would not list this file.
    RawEditMenuItem item = RawEditMenuItem::item(QStringLiteral("Broken"), Action::ApplyPreset, broken);
    menu.open();
    menu.highlight(&item);
    EXPECT_FALSE(menu.previewing());
    menu.close();
    menu.applyPreset(item);
    // One beep for two failures: the pick beeps, the hover only logs.
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_DOUBLE_EQ(surface.state.values[0], 0.3);
    // The preset list itself leaves out files that do not decode; the hover and the pick name it.
    EXPECT_EQ(logLines.count(QStringLiteral("⚠️ preset unreadable: ") + QFileInfo(broken).fileName()), 2);
}

TEST_F(RawEditHoverMenusTest, SavingAndDeletingPresets)
{
    RawEditPresetMenu menu(surface, *persistence, services);
    // The name is trimmed before it is checked, so white space alone counts as empty: it beeps and
    // saves nothing.
    menu.saveNamed(QStringLiteral("   \n"));
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_TRUE(RawDevelopPresets::all().empty());

    menu.saveNamed(QStringLiteral("  My/Look  "));
    // Saving ends later on the main queue, and the view's preset name is set as part of that, so
    // it serves as the signal to wait for.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return surface.presetName.has_value(); }));
    EXPECT_EQ(surface.presetName, QStringLiteral("My/Look"));
    ASSERT_EQ(RawDevelopPresets::all().size(), 1u);
    const auto saved = RawDevelopPresets::all().front();
    // The slash stays in the preset's name but becomes a dash in the file name, where it would
    // otherwise separate folders.
    EXPECT_EQ(QFileInfo(saved.url).fileName(), QStringLiteral("My-Look.json"));
    EXPECT_TRUE(saved.thumbnailURL.has_value());
    // Saving asks the view for exactly one snapshot, of size 320, and the saved preset has a
    // thumbnail.
    EXPECT_EQ(surface.snapshotRequests, std::vector<int> { 320 });

    const QString other = savePreset(QStringLiteral("Other"), 2);
    // Deleting a preset that is not the current one leaves the view's preset name alone; deleting
    // the current one, below, clears it.
    menu.deletePreset(RawEditMenuItem::item(QStringLiteral("Delete “Other”"), Action::DeletePreset, other));
    EXPECT_EQ(surface.presetName, QStringLiteral("My/Look"));
    menu.deletePreset(RawEditMenuItem::item(QStringLiteral("Delete “My/Look”"), Action::DeletePreset, saved.url));
    EXPECT_FALSE(surface.presetName.has_value());
    EXPECT_TRUE(RawDevelopPresets::all().empty());
}

TEST_F(RawEditHoverMenusTest, TheSaveSheetIsPrefilledAndItsAnswerSaved)
{
    RawEditPresetMenu menu(surface, *persistence, services);
    QWidget window;
    // The answer is queued before the request, because the scripted service takes it from there
    // when the prompt comes up.
    ui.promptAnswers.push_back(QStringLiteral("Evening"));
    menu.requestSave(&window);
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].title, QStringLiteral("Save preset"));
    // The field starts with the image's name without its extension, IMG_7 for IMG_7.dng. The
    // answer replaces it, and the preset is saved as "Evening".
    EXPECT_EQ(ui.prompts[0].text, QStringLiteral("IMG_7"));
    EXPECT_EQ(ui.prompts[0].placeholder, QStringLiteral("Preset name"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return surface.presetName == QStringLiteral("Evening"); }));
}

TEST_F(RawEditHoverMenusTest, LUTMenuEntriesFollowTheLibraryAndTheCurrentTable)
{
    RawEditLUTMenu menu(surface, *persistence);
    EXPECT_EQ(titles(menu.open()), (QStringList { "None", "—", "No base LUTs installed", "—", "Choose file…" }));
    menu.close();

    const QString film = cube(QStringLiteral("Film.cube"));
    // The extension is matched regardless of case and left out of the title. "bleach" before
    // "Film" shows that sorting ignores case too, since plain character order puts capitals first.
    cube(QStringLiteral("bleach.CUBE"));
    // The current table lies outside the library but has the same file name as one inside it. That
    // is enough for the check mark, while the entry's value remains the library's own path.
    surface.state.lutPath = QStringLiteral("/elsewhere/Film.cube");
    surface.state.lutName = QString();
    const auto items = menu.open();
    EXPECT_EQ(titles(items), (QStringList { "None", "—", "bleach", "Film", "—", "Choose file…", "Remove LUT" }));
    EXPECT_FALSE(find(items, QStringLiteral("None"))->checked);
    EXPECT_TRUE(find(items, QStringLiteral("Film"))->checked);
    EXPECT_EQ(find(items, QStringLiteral("Film"))->value, film);
}

TEST_F(RawEditHoverMenusTest, HoveredTablesArePreviewedRestoredAndPicksPersisted)
{
    const QString film = cube(QStringLiteral("Film.cube"));
    const QString mono = cube(QStringLiteral("Mono.cube"));
    surface.setLUTChoice({ mono, QStringLiteral("Mono"), mono });
    // The choice the menu has to restore, taken before any hover changes it.
    const RawEditLUTChoice saved = surface.lutChoice();
    RawEditLUTMenu menu(surface, *persistence);
    const auto items = menu.open();

    menu.highlight(find(items, QStringLiteral("Film")));
    EXPECT_EQ(surface.lutChoice(), (RawEditLUTChoice { film, QStringLiteral("Film"), film }));
    // "None" is a preview in its own right and shows the image without a table, while "Choose
    // file…" previews nothing and brings the saved choice back.
    menu.highlight(find(items, QStringLiteral("None")));
    EXPECT_EQ(surface.lutChoice(), RawEditLUTChoice {});
    menu.highlight(find(items, QStringLiteral("Choose file…")));
    EXPECT_EQ(surface.lutChoice(), saved);
    menu.highlight(find(items, QStringLiteral("Film")));
    menu.close();
    EXPECT_EQ(surface.lutChoice(), saved);
    // No hover so far has been written; the first write comes with the pick below.
    EXPECT_EQ(logLines.filter(QStringLiteral("💾 persist")).size(), 0);

    menu.open();
    menu.highlight(find(items, QStringLiteral("Film")));
    menu.close();
    // The pick comes after closing, as with presets, so that the restore cannot overwrite it.
    menu.pick(*find(items, QStringLiteral("Film")));
    EXPECT_EQ(surface.lutChoice(), (RawEditLUTChoice { film, QStringLiteral("Film"), film }));
    drain();
    // Without dropping the memo the read could return remembered metadata instead of what the file
    // holds now.
    XMPSidecarManager::invalidateMemo(image);
    EXPECT_EQ(XMPSidecarManager().readMetadata(image)->cameraRawSettings->lutName, QStringLiteral("Film"));

    // No file was created at this path, so the choice is built from the path alone, with the name
    // taken from the file name without its extension.
    menu.pickFile(QStringLiteral("/somewhere/else/Grade.cube"));
    EXPECT_EQ(surface.lutChoice(),
        (RawEditLUTChoice { "/somewhere/else/Grade.cube", QStringLiteral("Grade"), "/somewhere/else/Grade.cube" }));
    menu.pick(*find(items, QStringLiteral("None")));
    EXPECT_EQ(surface.lutChoice(), RawEditLUTChoice {});
    drain();
    XMPSidecarManager::invalidateMemo(image);
    // Picking "None" removes the name from the sidecar altogether; it is not kept as an empty
    // entry.
    EXPECT_FALSE(XMPSidecarManager().readMetadata(image)->cameraRawSettings->lutName.has_value());
}

} // namespace
} // namespace fq
