// The settings window's content: its panes, the settings it binds (absent until a control
// changes them, following every writer), and the Display, Editor, Print simulation, Cache,
// Plugins and Search panes.
#include "PreferencesTestSupport.h"

#include "cache/MultiResolutionCache.h"
#include "preferences/ChoicePicker.h"
#include "preferences/PaneSidebarRow.h"
#include "preferences/PluginsPane.h"
#include "ofx/FQOFXHost.h"
#include "preferences/PreferencesSettings.h"
#include "preferences/PrintSimulationPane.h"
#include "search/InstalledImageClassifier.h"
#include "support/FailedModelFiles.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include <future>

namespace fq {
namespace {

using Pane = PreferencesPane;

class PreferencesViewTest : public test::PreferencesFixture
{
protected:
    // Chooses the item with the label as a user would.
    static void choose(ChoicePicker *picker, const QString &label)
    {
        // A fatal assertion leaves only this helper, not the calling test, which runs on with the
        // failure recorded.
        ASSERT_NE(picker, nullptr);
        const int index = picker->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        picker->setCurrentIndex(index);
        // As in QComboBox, setting the index from code does not emit activated; that signal stands
        // for a user's choice and has to be sent by hand.
        Q_EMIT picker->activated(index);
    }
    // The label must be in the open pane, because the result of find() is used without a null
    // check.
    QString labelText(const QString &name) { return find<QLabel>(name)->text(); }
};

// Fixes the stored names, their order and an exact match in reading them back: "icloud" and "
// Cache" differ from real names only by case or a space and still give no pane.
TEST(PreferencesPaneTest, PanesFromTheirStoredNamesOnly)
{
    QStringList names;
    for (Pane pane : preferencespane::allPanes()) {
        names.append(preferencespane::rawValue(pane));
        EXPECT_EQ(preferencespane::fromRawValue(preferencespane::rawValue(pane)), pane);
    }
    EXPECT_EQ(names,
        QStringList({ "iCloud", "Folders", "Open With", "Search", "Cache", "Display", "Editor",
            "Print simulation", "Plugins" }));
    for (const char *other : { "print", "icloud", "Print Simulation", "openWith", "", " Cache" })
        EXPECT_FALSE(preferencespane::fromRawValue(QString::fromUtf8(other))) << other;
    // The title shown is separate from the stored name, which remains "iCloud".
    EXPECT_EQ(preferencespane::title(Pane::icloud), QStringLiteral("Cloud Library"));
}

// Visiting every pane writes nothing; each opens from its sidebar row at the window's one size.
TEST_F(PreferencesViewTest, EveryPaneOpensFromTheSidebarAndWritesNothing)
{
    EXPECT_EQ(view().pane(), Pane::icloud);
    view().show();
    for (Pane pane : preferencespane::allPanes()) {
        PaneSidebarRow *row = view().sidebarRow(pane);
        ASSERT_NE(row, nullptr);
        // A real click on the row, so the path from the sidebar to the pane is tested and not just
        // selectPane().
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(view().pane(), pane);
        EXPECT_TRUE(row->isSelected());
        EXPECT_EQ(view().findChild<QLabel *>(QStringLiteral("paneTitle"))->text(),
            preferencespane::title(pane));
        ASSERT_NE(view().currentPaneContent(), nullptr);
        EXPECT_EQ(view().currentPaneContent()->objectName(),
            QStringLiteral("paneContent_") + preferencespane::rawValue(pane));
        EXPECT_EQ(view().size(), PreferencesView::kSize);
    }
    // Pumps for the full 50 ms, so that a delayed write would have happened before the keys are
    // checked.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    QStringList keys = PreferencesSettings::keys();
    // Keys added by hand to those PreferencesSettings lists: library sync, search languages and
    // three Open With families.
    keys << "TWLibrarySyncEnabled"
         << "TWLibrarySyncPaused"
         << "TWLibrarySyncExcludedFolders"
         << "TWSearchLanguages"
         << "TWOpenWith.images"
         << "TWOpenWith.raw"
         << "TWOpenWith.vector";
    for (const QString &key : std::as_const(keys))
        EXPECT_FALSE(Defaults::shared().contains(key)) << key.toStdString();

    // A new view starts on the cloud-library pane again.
    m_view.reset();
    EXPECT_EQ(view().pane(), Pane::icloud);
}

// Checks the defaults twice, first as the settings object returns them and then as the controls
// show them, so the two cannot drift apart.
TEST_F(PreferencesViewTest, DefaultsShownWhileTheKeysAreAbsent)
{
    PreferencesSettings &settings = view().settings();
    EXPECT_EQ(settings.previewColorDepth(), QStringLiteral("auto"));
    EXPECT_TRUE(settings.previewEDR());
    EXPECT_EQ(settings.scopeBackend(), QStringLiteral("nanovg"));
    EXPECT_EQ(settings.cmykBlackStart(), 0.0);
    EXPECT_EQ(settings.cmykBlackGamma(), 1.0);
    EXPECT_EQ(settings.cmykBlackMax(), 1.0);
    EXPECT_TRUE(settings.searchIndexing() && settings.searchVision()
        && settings.searchModelInterpretation());
    // 200 × 1024, which the Cache pane shows as "200 KB".
    EXPECT_EQ(settings.cacheMinBytes(), 204800);

    view().selectPane(Pane::display);
    EXPECT_EQ(find<ChoicePicker>("previewColorDepth")->currentText(),
        QStringLiteral("Automatic (detect display)"));
    EXPECT_TRUE(find<QCheckBox>("previewEDR")->isChecked());
    view().selectPane(Pane::cache);
    EXPECT_EQ(find<ChoicePicker>("cacheMinBytes")->currentText(), QStringLiteral("200 KB"));
    view().selectPane(Pane::print);
    EXPECT_EQ(labelText("cmykBlackGammaValue"), QStringLiteral("1.00"));
}

// Another part of the program writes a key while the window is open: the pane shows it at once.
TEST_F(PreferencesViewTest, AnotherWritersValueShowsAtOnce)
{
    Defaults &defaults = Defaults::shared();
    view().selectPane(Pane::editor);
    // No event pumping between the write and the checks: the pane has to follow within setValue()
    // itself.
    defaults.setValue(QStringLiteral("RawScopeBackend"), QStringLiteral("off"));
    EXPECT_EQ(find<ChoicePicker>("scopeBackend")->currentText(), QStringLiteral("Off"));
    EXPECT_TRUE(labelText("scopeBackendHelp").startsWith(QStringLiteral("No vectorscope")));
    defaults.setValue(QStringLiteral("RawScopeBackend"), QStringLiteral("metal"));
    // "metal" is not among the choices, so the picker shows no selection, while the help text
    // still describes the QPainter drawing that is used.
    EXPECT_EQ(find<ChoicePicker>("scopeBackend")->currentIndex(), -1);
    EXPECT_TRUE(
        labelText("scopeBackendHelp").contains(QStringLiteral("drawn with QPainter. It always")));
    // Only back ends this program has are offered; an earlier "wgpu" is drawn, and shows so.
    QStringList offered;
    for (int index = 0; index < find<ChoicePicker>("scopeBackend")->count(); ++index)
        offered << find<ChoicePicker>("scopeBackend")->itemText(index);
    EXPECT_EQ(offered, QStringList({ QStringLiteral("QPainter"), QStringLiteral("Off") }));
    defaults.setValue(QStringLiteral("RawScopeBackend"), QStringLiteral("wgpu"));
    EXPECT_EQ(find<ChoicePicker>("scopeBackend")->currentText(), QStringLiteral("QPainter"));
    EXPECT_TRUE(
        labelText("scopeBackendHelp").contains(QStringLiteral("drawn with QPainter. It always")));

    view().selectPane(Pane::print);
    // Beyond the slider's range: the label keeps the stored 5.00 while the handle stops at its
    // last step, so the two differ on purpose.
    defaults.setValue(QStringLiteral("RawCMYKBlackGamma"), 5.0);
    EXPECT_EQ(labelText("cmykBlackGammaValue"), QStringLiteral("5.00")) << "shown as stored";
    EXPECT_EQ(find<QSlider>("cmykBlackGamma")->value(), PrintSimulationPane::kSliderSteps);

    view().selectPane(Pane::cache);
    // 500 × 1024.
    defaults.setValue(QStringLiteral("TWCacheMinBytes"), 512000);
    EXPECT_EQ(find<ChoicePicker>("cacheMinBytes")->currentText(), QStringLiteral("500 KB"));

    view().selectPane(Pane::search);
    defaults.setValue(QStringLiteral("TWSearchIndexingEnabled"), false);
    EXPECT_FALSE(find<QCheckBox>("searchIndexing")->isChecked());
    // Image analysis depends on indexing, so its switch is disabled once indexing is off, whoever
    // wrote the value.
    EXPECT_FALSE(find<QCheckBox>("searchVision")->isEnabled());
}

TEST_F(PreferencesViewTest, DisplayPaneHidesTheHighlightsSwitchAtEightBit)
{
    // isVisible() is true only inside a shown window; without this the later checks for a visible
    // switch would fail.
    view().show();
    view().selectPane(Pane::display);
    QCheckBox *edr = find<QCheckBox>("previewEDR");
    // The setting is on while its key is absent, so one click turns it off and stores false.
    edr->click();
    EXPECT_FALSE(Defaults::shared().boolValue(QStringLiteral("RawPreviewEDR")));
    EXPECT_EQ(labelText("previewEDRHelp"),
        QStringLiteral("Highlights are clipped to SDR white."));

    choose(find<ChoicePicker>("previewColorDepth"), QStringLiteral("8 bit"));
    EXPECT_EQ(
        Defaults::shared().string(QStringLiteral("RawPreviewColorDepth")), QStringLiteral("8bit"));
    EXPECT_FALSE(edr->isVisible());
    EXPECT_FALSE(find<QLabel>("previewEDRHelp")->isVisible());
    EXPECT_EQ(labelText("previewColorDepthHelp"),
        QStringLiteral("The RAW preview always uses the 8-bit surface, on any display."));

    // The stored highlights choice stays and comes back with the switch.
    choose(find<ChoicePicker>("previewColorDepth"), QStringLiteral("Automatic (detect display)"));
    EXPECT_TRUE(edr->isVisible());
    EXPECT_FALSE(edr->isChecked());
    // Neither of the two values the test has chosen from the picker, so it shows how an unlisted
    // depth is treated.
    Defaults::shared().setValue(QStringLiteral("RawPreviewColorDepth"), QStringLiteral("10bit"));
    EXPECT_TRUE(edr->isVisible()) << "any other depth is automatic";
}

// Moves two of the sliders to their ends to fix the ranges: black start reaches 0.95, not 1, and
// gamma begins at 0.20, not 0.
TEST_F(PreferencesViewTest, SlidersWriteTheirValuesWithTwoDecimalsShown)
{
    view().selectPane(Pane::print);
    find<QSlider>("cmykBlackStart")->setValue(PrintSimulationPane::kSliderSteps);
    EXPECT_DOUBLE_EQ(Defaults::shared().real(QStringLiteral("RawCMYKBlackStart")), 0.95);
    EXPECT_EQ(labelText("cmykBlackStartValue"), QStringLiteral("0.95"));
    // QSlider reports only a changed value; the default gamma of 1.00 lies above the lowest step,
    // so moving to 0 does count as a change.
    find<QSlider>("cmykBlackGamma")->setValue(0);
    EXPECT_EQ(labelText("cmykBlackGammaValue"), QStringLiteral("0.20"));
    // The third slider was not touched, so its key must still be absent: moving one does not store
    // the others.
    EXPECT_FALSE(Defaults::shared().contains(QStringLiteral("RawCMYKBlackMax")));
}

// Each threshold is stored as given and reaches the level cache's next test at once.
TEST_F(PreferencesViewTest, CacheThresholdReachesTheCacheAndClearCacheAsksEachTime)
{
    view().selectPane(Pane::cache);
    ChoicePicker *picker = find<ChoicePicker>("cacheMinBytes");
    // The labels count in steps of 1024: 50 KB is 50 × 1024 = 51200 and 1 MB is 1024 × 1024 =
    // 1048576. "Off" is stored as 0.
    const struct {
        const char *label;
        qint64 bytes;
    } choices[] = { { "Off", 0 }, { "50 KB", 51200 }, { "100 KB", 102400 }, { "200 KB", 204800 },
        { "500 KB", 512000 }, { "1 MB", 1048576 } };
    for (const auto &choice : choices) {
        choose(picker, QString::fromUtf8(choice.label));
        EXPECT_EQ(Defaults::shared().integer(QStringLiteral("TWCacheMinBytes")), choice.bytes);
        // cacheMinBytes() is the cache's own reading of the threshold, apart from the stored value
        // checked above.
        EXPECT_EQ(cacheMinBytes(), choice.bytes) << choice.label;
    }
    // Matches none of the choices, so the picker shows no selection instead of the nearest one.
    Defaults::shared().setValue(QStringLiteral("TWCacheMinBytes"), -5);
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(cacheMinBytes(), 0) << "a negative threshold counts as 0";

    QPushButton *clear = find<QPushButton>("clearCache");
    // A confirmation or message window would add a top-level widget, so an equal count after two
    // clicks shows that none was opened.
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    clear->click();
    clear->click();
    EXPECT_EQ(m_cacheClears, 2);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore)
        << "no confirmation, no message";
}

TEST_F(PreferencesViewTest, PluginScanRunsOnceAtATimeAndKeepsItsReport)
{
    // Holds the scan back until the test lets it go, so the "Scanning…" state can be checked
    // without depending on timing. The future is a shared one because the function that captures
    // it must be copyable.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PreferencesServices withHost = services();
    withHost.scanPlugins = [released] {
        // Blocks its thread, so the scan must run away from the main thread; on it, click() would
        // never return and the test would hang.
        released.wait();
        return QStringLiteral("No OFX plugins found in /usr/OFX/Plugins.");
    };
    // Put in place before the first call of view(), which then returns this view instead of
    // building one without a scan function.
    m_view = std::make_unique<PreferencesView>(withHost);
    view().selectPane(Pane::plugins);
    auto *pane = qobject_cast<PluginsPane *>(view().currentPaneContent());
    ASSERT_NE(pane, nullptr);
    QPushButton *button = find<QPushButton>("scanPlugins");
    EXPECT_EQ(button->text(), QStringLiteral("Scan OFX plugins"));
    // isHidden() and not isVisible(): the window is not shown in this test, so isVisible() would
    // be false whatever the pane did.
    EXPECT_TRUE(find<QPlainTextEdit>("ofxReport")->isHidden());

    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Scanning…"));
    EXPECT_FALSE(button->isEnabled());
    pane->startScan(); // ignored while one runs
    release.set_value();
    // The scan's end reaches the pane through the main queue, so it has to be pumped before the
    // report can be read.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !pane->isScanning(); }));
    EXPECT_EQ(pane->report(), QStringLiteral("No OFX plugins found in /usr/OFX/Plugins."));
    EXPECT_FALSE(find<QPlainTextEdit>("ofxReport")->isHidden());

    // The report lives as long as the view, across other panes.
    view().selectPane(Pane::cache);
    view().selectPane(Pane::plugins);
    // Uses the pointer from before the switch: the pane itself is kept while another one is open,
    // not built anew.
    EXPECT_EQ(pane->report(), QStringLiteral("No OFX plugins found in /usr/OFX/Plugins."));
}

// The pane names the folders the scan lists, not a fixed pair.
TEST_F(PreferencesViewTest, PluginsPaneNamesTheFoldersScanned)
{
    // Has to be set before the pane opens, since that is when the text is made. The second folder
    // lies in the home folder and is expected back in its short form with "~".
    FQOFXHost::setPluginSearchRoots(
        QStringList { QStringLiteral("/opt/ofx"), QDir::homePath() + QStringLiteral("/.local/share/OFX/Plugins") });
    view().selectPane(Pane::plugins);
    // The override applies to the whole process, so it is dropped straight away; the text checked
    // next still names the folders that were set when the pane opened.
    FQOFXHost::setPluginSearchRoots(std::nullopt);
    EXPECT_EQ(find<QLabel>("pluginFolders")->text(),
        QStringLiteral("Finds and describes the OpenFX plugins in /opt/ofx and ~/.local/share/OFX/Plugins. Folders "
                       "named in OFX_PLUGIN_PATH (separated by colons) are searched first."));
    // Three folders show the joining rule: commas between them and "and" before the last, where
    // two have only "and".
    EXPECT_EQ(PluginsPane::scannedFoldersText({ QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c") }),
        QStringLiteral("Finds and describes the OpenFX plugins in /a, /b and /c. Folders named in OFX_PLUGIN_PATH "
                       "(separated by colons) are searched first."));
}

// services() sets no scan function, so startScan() has nothing to run and must still leave a
// report instead of staying silent.
TEST_F(PreferencesViewTest, WithoutAHostTheScanSaysSo)
{
    view().selectPane(Pane::plugins);
    auto *pane = qobject_cast<PluginsPane *>(view().currentPaneContent());
    pane->startScan();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !pane->report().isEmpty(); }));
    EXPECT_FALSE(find<QLabel>("filmEngineStatus")) << "built without the film engine";
}

// A classifier and a language model that took their reader down in an earlier run: the pane says
// why each is not used, and the model's switch stays off.
TEST_F(PreferencesViewTest, SearchPaneSaysWhyModelFilesThatFailedBeforeAreNotUsed)
{
    // Made before view() is first called, so the failures are already on record when the Search
    // pane looks for its models.
    const test::FailedModelFiles failed;
    view().show();
    view().selectPane(Pane::search);
    const QString classifier = find<QLabel>("searchClassifierHelp")->text();
    EXPECT_TRUE(classifier.contains(QString::fromUtf8(test::FailedModelFiles::kClassifierReason))) << classifier.toStdString();
    const QString model = find<QLabel>("modelAvailability")->text();
    EXPECT_TRUE(model.contains(QString::fromUtf8(test::FailedModelFiles::kModelReason))) << model.toStdString();
    // The stored setting is on by default, so it is the model's availability that disables the
    // switch.
    EXPECT_FALSE(find<QCheckBox>("searchModelInterpretation")->isEnabled());
}

// Follows the Search pane through one round: indexing switched off, then on again, then one photo
// handed to the indexer, with the dependent controls and the progress lines checked on the way.
TEST_F(PreferencesViewTest, SearchPaneSwitchesCallTheIndexerOnlyWhenChanged)
{
    view().show();
    view().selectPane(Pane::search);
    EXPECT_TRUE(find<QLabel>("searchIndexProgress")->isHidden()) << "nothing indexed yet";
    EXPECT_TRUE(find<QLabel>("searchVisionProgress")->isHidden());
    EXPECT_FALSE(Defaults::shared().contains(QStringLiteral("TWSearchIndexingEnabled")));

    // Indexing is on by default, so the first click turns it off; the key was absent until now.
    find<QCheckBox>("searchIndexing")->click();
    EXPECT_FALSE(Defaults::shared().boolValue(QStringLiteral("TWSearchIndexingEnabled")));
    EXPECT_FALSE(find<QCheckBox>("searchVision")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("rebuildVisionIndex")->isEnabled());
    // Unlike the analysis rebuild, rebuilding the index stays possible with indexing off.
    EXPECT_TRUE(find<QPushButton>("rebuildIndex")->isEnabled());
    EXPECT_FALSE(Defaults::shared().contains(QStringLiteral("TWSearchVisionEnabled")))
        << "the analysis keeps its stored value";

    // The language model is not available here: its switch is disabled and says why.
    EXPECT_FALSE(find<QCheckBox>("searchModelInterpretation")->isEnabled());
    EXPECT_FALSE(find<QLabel>("modelAvailability")->text().isEmpty());

    // No recognizer is packaged: the pane promises no objects or scenes and says why the tag
    // export is unavailable.
    const QString visionHelp = find<QLabel>("searchVisionHelp")->text();
    EXPECT_FALSE(visionHelp.contains(QStringLiteral("1,300"))) << visionHelp.toStdString();
    EXPECT_TRUE(visionHelp.contains(QStringLiteral("No object and scene recognizer"))) << visionHelp.toStdString();
    EXPECT_TRUE(find<QLabel>("searchExportHelp")->text().contains(QStringLiteral("unavailable")));
    // The program's classifier keeps the models folder of its first use (an earlier test's data
    // folder when the whole suite runs in one process).
    const QString classifierFolder = InstalledImageClassifier::shared()->folder();
    EXPECT_TRUE(classifierFolder.endsWith(QStringLiteral("/models"))) << classifierFolder.toStdString();
    EXPECT_TRUE(find<QLabel>("searchClassifierHelp")->text().contains(QDir::toNativeSeparators(classifierFolder)))
        << "where a classifier goes";

    // Turns indexing on again before a photo is handed over.
    find<QCheckBox>("searchIndexing")->click();
    // One image makes the total 1, and both progress lines start from "0 of 1".
    m_indexer->ingestFolder(QStringLiteral("/p"),
        { BrowserItem::image(ImageFile::make(
            QStringLiteral("/p/a.jpg"), QUuid(), QDateTime::currentDateTimeUtc(), qint64(3))) });
    // The progress line appears through queued work. isVisible() also needs the window shown and
    // the Search pane open, both done at the start.
    ASSERT_TRUE(
        test::pumpMainQueueUntil([&] { return find<QLabel>("searchIndexProgress")->isVisible(); }));
    EXPECT_EQ(
        find<QLabel>("searchIndexProgress")->text(), QStringLiteral("0 of 1 photos indexed."));
    EXPECT_EQ(
        find<QLabel>("searchVisionProgress")->text(), QStringLiteral("0 of 1 photos analyzed."));
}

} // namespace
} // namespace fq
