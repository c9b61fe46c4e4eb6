// The editor window on the offscreen platform around a fake view: one window per image and engine,
// the notifications, navigation through the browser's raws with the sidecar and history kept in
// step, Cancel, closing, colour depth from fake screen capabilities, the scope back-end setting,
// the curve view over its slot, and the hover menus driven through a scripted menu.
#include "FakeEditView.h"

#include "develop/DevelopPresets.h"
#include "develop/EditHistoryStore.h"
#include "develop/OpenRawEditors.h"
#include "editor/RawEditMenuPopup.h"
#include "editor/RawEditWindowController.h"
#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQToolboxPalette.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using Kind = RawEditWindowKind;

// The fixture replaces what surrounds the window: the browser's image lists, the selection, the
// refusals and the view factory, all recording into its members. A test opens a window, changes
// the fake view's fields and then fires the matching callback, since the fake reports nothing by
// itself. The window answers by saving, loading, moving or laying out, partly through the sidecar,
// history and main queues. So drain() or a pump comes before checks of files and later
// notifications, while checks made before it pin down what happens at once.
class RawEditWindowTest : public ::testing::Test
{
protected:
    RawEditWindowTest()
    {
        // The order matters to the navigation tests: indexes 0, 2 and 3 are raws, and the JPEG at
        // 1 has to be stepped over.
        for (const char *name : { "A.dng", "B.jpg", "C.nef", "D.dng" }) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            images.append(file.fileName());
        }
        RawEditWindowServices services;
        services.log = [this](const QString &line) { logLines.append(line); };
        // The lists are read when the window asks for them, so a test can replace images and
        // change what navigation sees.
        services.filteredImageURLs = [this] { return images; };
        services.allImageURLs = [this] { return images; };
        services.selectImage = [this](const QString &url) { selected.append(url); };
        services.alertIfVectorDocument = [](const QString &url) { return url.endsWith(QLatin1String(".pdf")); };
        services.isOnMissingDisk = [](const QString &path) { return path.startsWith(QLatin1String("/media/me/Gone")); };
        services.invalidateDevelopChange = [this](const QString &url) { invalidated.append(url); };
        RawEditWindowServices::install(services);
        // Starting from the shared parts keeps the others as they are and replaces the view
        // factory alone.
        RawEditWindowParts parts = RawEditWindowParts::shared();
        parts.makeView = [this](Kind kind, const QString &url, const std::optional<QString> &preview) {
            auto view = std::make_unique<test::FakeEditView>();
            view->loads.append(url);
            view->previewSource = preview;
            // The returned pointer owns the view; this list keeps a plain pointer, and the tests
            // use the list just to count the views made.
            views.push_back({ kind, view.get() });
            return view;
        };
        RawEditWindowParts::install(parts);
        for (const char *name : { "RawEditorOpened", "RawEditorClosed" }) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), nullptr, [this](const Notification &note) { notes.append(note.name); }));
        }
        // Settings outlast a test, so the ones that choose the scope and the colour depth are
        // cleared before a window reads them.
        Defaults::shared().remove(QStringLiteral("RawScopeBackend"));
        Defaults::shared().remove(RawPreviewSettings::colorDepthKey);
        Defaults::shared().remove(RawPreviewSettings::edrKey);
    }
    ~RawEditWindowTest() override
    {
        for (Kind kind : { Kind::Own, Kind::Platform }) {
            // values() gives a list of its own, so a window that leaves the table as it closes
            // does not disturb the loop.
            for (RawEditWindowController *controller : RawEditWindowController::openEditorWindows(kind).values())
                controller->window()->close();
        }
        // Closing queues saves and history that may still call the lambdas holding this fixture,
        // so they finish before the services and observers are taken away.
        drain();
        for (const auto token : tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
        RawEditWindowServices::install({});
        RawEditWindowParts::install({});
        RawEditMenuPopup::setRunnerForTesting({});
        // There is no empty provider here: later tests get one that reports default capabilities
        // for a screen and nothing when there is no screen.
        RawEditWindowController::setScreenCapsProviderForTesting(
            [](QScreen *screen) -> std::optional<ScreenCaps> { return screen ? std::optional(ScreenCaps {}) : std::nullopt; });
        XMPSidecarManager::invalidateAllMemos();
    }
    // One round is not enough when a finished job posts to the main queue and that in turn queues
    // another save or history entry. Three rounds let such chains run out.
    void drain()
    {
        for (int round = 0; round < 3; ++round) {
            rawEditSidecarQueue(Kind::Own).sync([] {});
            rawEditSidecarQueue(Kind::Platform).sync([] {});
            RawEditHistory::queue().sync([] {});
            test::pumpMainQueueUntil([] { return false; }, 20ms);
        }
    }
    test::FakeEditView &viewOf(RawEditWindowController *controller)
    {
        // The cast holds because the installed factory makes no other kind of view.
        return static_cast<test::FakeEditView &>(controller->view());
    }
    std::optional<double> sidecarExposure(const QString &image)
    {
        // The window writes the file behind this reader, so a remembered result could be out of
        // date.
        XMPSidecarManager::invalidateMemo(image);
        const auto xmp = XMPSidecarManager().readMetadata(image);
        // The file is checked as well as the metadata, so no sidecar gives nullopt. A sidecar
        // whose settings lack an exposure gives 0 instead, and the tests tell the two apart.
        if (!xmp || !xmp->cameraRawSettings || !QFile::exists(path::deletingExtension(image) + ".xmp"))
            return std::nullopt;
        return xmp->cameraRawSettings->exposure2012.value_or(0);
    }

    QTemporaryDir folder;
    QStringList images;
    QStringList logLines;
    QStringList selected;
    QStringList invalidated;
    QStringList notes;
    std::vector<std::pair<Kind, test::FakeEditView *>> views;
    std::vector<NotificationCenter::ObserverToken> tokens;
    ScriptedUiServices ui;
};

TEST_F(RawEditWindowTest, OneWindowPerImagePerEngine)
{
    RawEditWindowController *first = RawEditWindowController::open(images[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->window()->windowTitle(), QStringLiteral("A.dng"));
    EXPECT_GE(first->window()->minimumWidth(), 760);
    EXPECT_TRUE(RawEditorOpenFiles::contains(images[0]));
    // The "/./" spelling names the same file: windows are found by standardized path, so this
    // returns the first window and makes no second view.
    EXPECT_EQ(RawEditWindowController::open(folder.path() + QStringLiteral("/./A.dng")), first);
    EXPECT_EQ(views.size(), 1u);
    EXPECT_EQ(notes, QStringList { "RawEditorOpened" });

    // The two engines keep separate tables, so the same image may be open once in each.
    RawEditWindowController *twin = PlatformRawEditWindowController::open(images[0]);
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, first);
    EXPECT_EQ(twin->kind(), Kind::Platform);
    EXPECT_EQ(twin->window()->windowTitle(), QStringLiteral("A.dng — LibRaw"));
    EXPECT_EQ(views.size(), 2u);
    EXPECT_EQ(notes.count("RawEditorOpened"), 2);

    first->window()->close();
    drain();
    EXPECT_EQ(notes.count("RawEditorClosed"), 1);
    EXPECT_FALSE(RawEditWindowController::openEditorWindows(Kind::Own).contains(path::standardized(images[0])));
    // The other engine's window for the same image must survive the close.
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(Kind::Platform).contains(path::standardized(images[0])));
    twin->window()->close();
    drain();
    // The image counts as open until neither engine has a window on it.
    EXPECT_FALSE(RawEditorOpenFiles::contains(images[0]));
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(Kind::Platform).isEmpty());
}

TEST_F(RawEditWindowTest, RefusedImagesOpenNoWindow)
{
    EXPECT_EQ(RawEditWindowController::open(folder.filePath("doc.pdf")), nullptr);
    EXPECT_EQ(RawEditWindowController::open(QStringLiteral("/media/me/Gone/x.dng")), nullptr);
    EXPECT_EQ(PlatformRawEditWindowController::open(QStringLiteral("/media/me/Gone/x.dng")), nullptr);
    EXPECT_TRUE(views.empty());
    EXPECT_TRUE(notes.isEmpty());
    // Three opens are refused but two beeps are expected: the missing-disk paths make them, while
    // the fake alert for the pdf stays silent.
    EXPECT_EQ(ui.beeps, 2);
}

TEST_F(RawEditWindowTest, NavigationPersistsRecordsAndMovesThroughTheRawsWithWrap)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    // Slot 0 is the value that sidecarExposure() later reads back from the file.
    view.state.values[0] = 0.5;
    view.callbacks.onAdjustmentsChanged();

    view.callbacks.onNavigate(1);
    EXPECT_EQ(window->fileURL(), images[2]) << "the JPEG is not a raw";
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("C.nef"));
    EXPECT_EQ(view.loads.last(), images[2]);
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(Kind::Own).contains(path::standardized(images[2])));
    // The window is filed under its image, so moving has to take the old key out and put the new
    // one in. A stale key would make open() return a window that shows another picture.
    EXPECT_FALSE(RawEditWindowController::openEditorWindows(Kind::Own).contains(path::standardized(images[0])));
    EXPECT_FALSE(RawEditorOpenFiles::contains(images[0]));
    EXPECT_TRUE(RawEditorOpenFiles::contains(images[2]));
    EXPECT_TRUE(selected.isEmpty()) << "the selection follows on the next turn";
    drain();
    EXPECT_EQ(selected, QStringList { images[2] });
    EXPECT_EQ(sidecarExposure(images[0]), 0.5);
    // Leaving A.dng saves its edit and records one version before C.nef replaces the view's state.
    EXPECT_EQ(RawEditHistory::versions(images[0]).size(), 1u);
    EXPECT_DOUBLE_EQ(view.state.values[0], 0.0) << "C.nef loaded its own (default) state";

    // The window now goes C, D, A by wrapping, back to D by wrapping the other way, and then
    // through C to A again.
    view.callbacks.onNavigate(1);
    EXPECT_EQ(window->fileURL(), images[3]);
    view.callbacks.onNavigate(1);
    EXPECT_EQ(window->fileURL(), images[0]) << "right on the last goes to the first";
    view.callbacks.onNavigate(-1);
    EXPECT_EQ(window->fileURL(), images[3]) << "left on the first goes to the last";
    EXPECT_DOUBLE_EQ(view.state.values[0], 0.0);
    // Two steps from D.dng pass C.nef and end on A.dng, so the 0.5 seen next can come only from
    // what was saved.
    view.callbacks.onNavigate(-1);
    view.callbacks.onNavigate(-1);
    EXPECT_DOUBLE_EQ(view.state.values[0], 0.5) << "A.dng's sidecar loads back";
    drain();
    EXPECT_EQ(notes, QStringList { "RawEditorOpened" }) << "navigation posts nothing";
    EXPECT_EQ(RawEditHistory::versions(images[0]).size(), 1u) << "an unchanged visit records nothing";
}

TEST_F(RawEditWindowTest, NavigatingOntoAnOpenImageBringsItsWindowForward)
{
    // C.nef is opened first, so the step from A.dng past the JPEG lands on an image that already
    // has a window.
    RawEditWindowController *second = RawEditWindowController::open(images[2]);
    RawEditWindowController *first = RawEditWindowController::open(images[0]);
    viewOf(first).callbacks.onNavigate(1);
    // Neither window changes its image: moving the first one would put two windows of one engine
    // on C.nef.
    EXPECT_EQ(first->fileURL(), images[0]);
    EXPECT_EQ(second->fileURL(), images[2]);
    EXPECT_EQ(views.size(), 2u);
}

TEST_F(RawEditWindowTest, ASingleRawDoesNotMove)
{
    // With A.dng and the JPEG left there is one raw, and wrapping leads back to it. The load count
    // stays at the one the factory noted, so the picture is not loaded again.
    images = { images[0], images[1] };
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    viewOf(window).callbacks.onNavigate(1);
    viewOf(window).callbacks.onNavigate(-1);
    EXPECT_EQ(window->fileURL(), images[0]);
    EXPECT_EQ(viewOf(window).loads.size(), 1);
}

TEST_F(RawEditWindowTest, CancelPutsTheOpeningStateBackBeforeTheCloseSaves)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    viewOf(window).callbacks.onCancel();
    drain();
    EXPECT_FALSE(QFile::exists(folder.filePath("A.xmp"))) << "cancel right after opening writes nothing";

    // The cancel closed the first window and its view, so both are fetched anew.
    window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    view.state.values[0] = 1.5;
    view.callbacks.onAdjustmentsChanged();
    drain();
    // The edit has to be on disk first; otherwise the cancel would have nothing to take back.
    EXPECT_EQ(sidecarExposure(images[0]), 1.5);
    view.callbacks.onCancel();
    drain();
    // The photo had no settings: the sidecar the edit made goes with the cancel.
    EXPECT_FALSE(QFile::exists(folder.filePath("A.xmp"))) << "the sidecar made during the edit is taken away";
    // By the time the close compares states the opening one is back, so no version is recorded for
    // the cancelled edit.
    EXPECT_TRUE(RawEditHistory::versions(images[0]).empty());
    EXPECT_EQ(notes.count("RawEditorClosed"), 2);
}

// What R takes away the window puts back as one step: every setting, the plug-in and its
// parameters, the preset's name and the sidecar; redo takes them again.
TEST_F(RawEditWindowTest, TheDevelopStateStepPutsBackWhatAResetTook)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    view.state.values[0] = 1.5;
    view.state.ofxPlugin = QStringLiteral("org.test.blur");
    view.state.ofxParams = formatOFXParams(ofxParamsFromMap({ { QStringLiteral("radius"), 7.0 } }));
    view.presetName = QStringLiteral("Bright");
    view.callbacks.onAdjustmentsChanged();
    drain();
    const RawDevelopClipboard::Payload edited = view.state;

    // The step is taken before the reset, since it has to hold the state that the reset is about
    // to remove.
    ASSERT_TRUE(view.callbacks.developStateStep);
    RawUndoStep undo = view.callbacks.developStateStep();
    view.state = RawDevelopClipboard::Payload::neutral(); // what the view's reset leaves
    view.presetName.reset();
    view.callbacks.onAdjustmentsChanged();
    drain();
    // The result is 0 and not nullopt: a reset leaves a sidecar with neutral settings, unlike
    // Cancel, which removes the one made by the edit.
    EXPECT_EQ(sidecarExposure(images[0]), 0.0);

    ASSERT_TRUE(undo.run);
    // Running a step puts its state back and returns the opposite step, so undo yields the redo
    // that is used below.
    RawUndoStep redo = undo.run();
    drain();
    EXPECT_DOUBLE_EQ(view.state.values[0], 1.5);
    EXPECT_EQ(view.state.ofxPlugin, QStringLiteral("org.test.blur"));
    EXPECT_EQ(view.state.ofxParams, edited.ofxParams);
    EXPECT_EQ(view.presetName, QStringLiteral("Bright"));
    EXPECT_EQ(sidecarExposure(images[0]), 1.5) << "the sidecar follows the undo";

    ASSERT_TRUE(redo.run);
    redo.run();
    drain();
    EXPECT_FALSE(view.state.ofxPlugin);
    EXPECT_FALSE(view.presetName);
    EXPECT_EQ(sidecarExposure(images[0]), 0.0);
}

TEST_F(RawEditWindowTest, ClosingPersistsThenRecordsHistory)
{
    RawEditWindowController *window = RawEditWindowController::open(images[3]);
    auto &view = viewOf(window);
    // No change is reported after this edit, so the save has to come from the close itself.
    view.state.values[RawDevelopClipboard::Saturation] = 20;
    view.callbacks.onClose();
    // Checked before drain(): the write is logged during the close, while the version and the
    // develop notice are awaited afterwards.
    EXPECT_EQ(logLines.filter("💾 persist: writing sidecar for D.dng").size(), 1);
    drain();
    EXPECT_EQ(invalidated, QStringList { images[3] });
    const auto versions = RawEditHistory::versions(images[3]);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_DOUBLE_EQ(versions[0].payload.values[RawDevelopClipboard::Saturation], 20);
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(Kind::Own).isEmpty());
}

TEST_F(RawEditWindowTest, ColourDepthFollowsTheScreenAndTheSettings)
{
    // Set before the window opens, because the first choice of depth is made from these
    // capabilities.
    RawEditWindowController::setScreenCapsProviderForTesting(
        [](QScreen *) -> std::optional<ScreenCaps> { return ScreenCaps { 4.0, 2.0, true }; });
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    EXPECT_EQ(view.deepColor, true);
    // Of the two numbers in the capabilities, 2.0 is the one handed to the view as headroom.
    EXPECT_EQ(view.headroom, 2.0);

    // A changed setting reaches the window through the main queue, so the test pumps until the
    // view has switched.
    Defaults::shared().setValue(RawPreviewSettings::colorDepthKey, QStringLiteral("8bit"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.deepColor == false; }));
    // At 8 bits the headroom falls back to 1.0 although the screen still offers more.
    EXPECT_EQ(view.headroom, 1.0);
    EXPECT_GE(view.renders, 1);

    Defaults::shared().remove(RawPreviewSettings::colorDepthKey);
    // Here the depth and the headroom part: the view is deep again, but with this setting off the
    // headroom stays at 1.0.
    Defaults::shared().setValue(RawPreviewSettings::edrKey, false);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.deepColor == true; }));
    EXPECT_EQ(view.headroom, 1.0);
}

// The print simulation's black generation is read by the develop: each of its keys renders the
// preview again, and an unrelated key does not.
TEST_F(RawEditWindowTest, BlackGenerationSettingsRenderThePreviewAgain)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    // Renders caused by opening are let through first, so that they are not counted as answers to
    // a setting.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    for (const char *key : { "RawCMYKBlackStart", "RawCMYKBlackGamma", "RawCMYKBlackMax" }) {
        const int before = view.renders;
        Defaults::shared().setValue(QString::fromLatin1(key), 0.5);
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view.renders > before; })) << key;
        Defaults::shared().remove(QString::fromLatin1(key));
    }
    // Removing the last key is itself a change and may render, so the count is taken after that
    // has settled.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    const int settled = view.renders;
    Defaults::shared().setValue(QStringLiteral("thumbnailSize"), 200);
    // An absence has no condition to wait for, so a fixed 20 ms gives an unwanted render the
    // chance to show up.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(view.renders, settled);
    Defaults::shared().remove(QStringLiteral("thumbnailSize"));
}

TEST_F(RawEditWindowTest, TheScopeFollowsItsSettingAndItsSlot)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    EXPECT_EQ(window->scopeBackend(), ScopeBackend::drawn);
    ASSERT_NE(window->scopeView(), nullptr);
    EXPECT_TRUE(view.scopeSlot);

    // The slot is rounded to whole pixels: x 600.4 becomes 600, y 20.6 becomes 21, and the size
    // stays 200 by 120.
    view.scope = QRectF(600.4, 20.6, 200, 120);
    view.callbacks.onScopeFrameChanged();
    EXPECT_EQ(window->scopeView()->geometry(), QRect(600, 21, 200, 120));
    EXPECT_FALSE(window->scopeView()->isHidden());
    // A slot 12 wide is too narrow for a scope, so the view is hidden but not destroyed.
    view.scope = QRectF(600, 20, 12, 120);
    view.callbacks.onScopeFrameChanged();
    EXPECT_TRUE(window->scopeView()->isHidden());

    Defaults::shared().setValue(QStringLiteral("RawScopeBackend"), QStringLiteral("off"));
    // Switching the scope off destroys its view, and the panel is told to give up the slot as
    // well.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !window->scopeView(); }));
    EXPECT_EQ(window->scopeBackend(), ScopeBackend::off);
    EXPECT_FALSE(view.scopeSlot);

    Defaults::shared().setValue(QStringLiteral("RawScopeBackend"), QStringLiteral("wgpu"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window->scopeView() != nullptr; }));
    EXPECT_EQ(window->scopeBackend(), ScopeBackend::wgpu);
    // The address is kept to show that a repeated check with an unchanged setting leaves the same
    // view in place.
    const FQScopeView *drawn = window->scopeView();
    window->colorDepthConditionsChanged();
    EXPECT_EQ(window->scopeView(), drawn) << "the same setting does not rebuild it";
    Defaults::shared().remove(QStringLiteral("RawScopeBackend"));
}

TEST_F(RawEditWindowTest, TheCurveViewStaysOverItsSlotInsideTheViewport)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    // The viewport spans y 100 to 500 and the curve 80 to 280, so 100 to 280 is in view and the
    // clip is 180 high.
    view.viewport = QRectF(560, 100, 300, 400);
    view.curve = QRectF(580, 80, 260, 200);
    view.callbacks.onCurveFrameChanged();
    ASSERT_FALSE(window->curveClip()->isHidden());
    EXPECT_EQ(window->curveClip()->geometry(), QRect(580, 100, 260, 180));
    // Inside the clip the curve sits at y -20, keeping its full size of 260 by 200 while the clip
    // cuts off the part above the viewport.
    EXPECT_EQ(window->curveView()->geometry(), QRect(0, -20, 260, 200));
    // From y 497 to the viewport's end at 500 a strip of three points is left, which is too little
    // to show.
    view.curve = QRectF(580, 497, 260, 200);
    view.callbacks.onCurveFrameChanged();
    EXPECT_TRUE(window->curveClip()->isHidden()) << "three points in view";

    // An edit in the curve view reaches the view, and a finished one the sidecar.
    const float points[] = { 0, 0, 0.5f, 0.7f, 1, 1 };
    // The count is in points, so 3 stands for six floats. The false marks a drag still going on:
    // the view follows it, but nothing is saved.
    window->curveView()->onChanged(points, 3, false);
    EXPECT_EQ(view.state.toneCurve, (std::vector<float> { 0, 0, 0.5f, 0.7f, 1, 1 }));
    drain();
    EXPECT_FALSE(QFile::exists(folder.filePath("A.xmp")));
    // The same points with true end the edit, and this is what writes the sidecar.
    window->curveView()->onChanged(points, 3, true);
    drain();
    EXPECT_TRUE(QFile::exists(folder.filePath("A.xmp")));
}

TEST_F(RawEditWindowTest, GradingAndToolsPalettesServeTheActiveWindow)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    view.state.colorWheels = { 0.2, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0.12, 0.22, 0.22 };
    FQColorWheelsPalette &wheels = FQColorWheelsPalette::shared();
    view.callbacks.onOpenColorWheels();
    EXPECT_EQ(wheels.owner(), window);
    // Without callbacks the commit below would have nowhere to put its values.
    ASSERT_TRUE(wheels.hasCallbacks());
    // The palette's commit writes its values into the view and the sidecar.
    wheels.commit();
    drain();
    // The commit wrote the file through the window, so the memo is dropped to read what is on disk
    // now.
    XMPSidecarManager::invalidateMemo(images[0]);
    const auto xmp = XMPSidecarManager().readMetadata(images[0]);
    ASSERT_TRUE(xmp && xmp->cameraRawSettings);
    EXPECT_TRUE(xmp->cameraRawSettings->fqColorWheels.has_value());

    // The event is sent directly, so the test does not rely on the offscreen platform to activate
    // the window.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window->window(), &activate);
    EXPECT_EQ(FQToolboxPalette::shared().owner(), window);
    EXPECT_EQ(FQHSLCurvesPalette::shared().owner(), window) << "bound without being shown";
    EXPECT_TRUE(window->isPollingColorDepth());
    // Another window becomes active (moving to a palette would keep them shown).
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // The other window is made active before this event, since the handler tells a move to a
    // palette from a move to another window.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(window->window(), &deactivate);
    EXPECT_FALSE(window->isPollingColorDepth());
    // The palette is hidden but stays bound to its window; the owner is cleared when that window
    // closes. The palettes are shared, so an owner left behind would point to a window that is
    // gone.
    EXPECT_EQ(wheels.owner(), window) << "resigning keeps the owner";
    EXPECT_TRUE(!wheels.panel() || !wheels.panel()->isVisible());

    window->window()->close();
    drain();
    EXPECT_EQ(wheels.owner(), nullptr);
    EXPECT_EQ(FQToolboxPalette::shared().owner(), nullptr);
}

// Cropping, the window keeps the palettes off the crop handles: a palette over one moves aside.
TEST_F(RawEditWindowTest, PalettesMoveOffTheCropHandlesWhileCropping)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    QWidget *content = view.widget();
    window->window()->show();
    QWidget *editor = window->window();
    FQPalettePanel palette(new QWidget);
    palette.resize(60, 200);
    // At 20, 20 with a size of 60 by 200 the palette covers both handles set below, so it has to
    // move for the test to pass.
    palette.move(content->mapToGlobal(QPoint(20, 20)));
    palette.show();

    view.tool = QStringLiteral("crop");
    // The tool and the handles are in place before the callback, because the window asks the view
    // for them when it hears of the change.
    view.handles = { QRectF(30, 30, 24, 24), QRectF(30, 120, 24, 24) };
    view.callbacks.onToolChanged(view.tool);
    const QList<QRect> areas = paletteKeepClearAreas(editor);
    ASSERT_EQ(areas.size(), 2);
    // The view gives its handles in its own coordinates, while palettes live on the screen, so the
    // areas must come back in global ones.
    EXPECT_EQ(areas[0], QRect(content->mapToGlobal(QPoint(30, 30)), QSize(24, 24)));
    for (const QRect &area : areas)
        EXPECT_FALSE(palette.geometry().intersects(area));

    view.tool = QStringLiteral("zoom");
    view.handles.clear();
    view.callbacks.onToolChanged(view.tool);
    // Once the crop tool is left the areas have to go, or palettes would go on avoiding handles
    // that are no longer there.
    EXPECT_TRUE(paletteKeepClearAreas(editor).isEmpty());
}

// The HSL Curves palette opens at the window's top right, where the header's buttons, the scope
// and "Reset all" are: it opens clear of them.
TEST_F(RawEditWindowTest, APaletteOpensClearOfTheEditorHeader)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    QWidget *content = view.widget();
    // The window is sized and shown before the content's width is read, since the frames below are
    // measured from its right edge.
    window->window()->resize(1200, 800);
    window->window()->show();
    // The column is 320 wide. With a content width of 1200 it starts at 880, and the scope and the
    // reset button start at 896.
    const int panel = content->width() - 320;
    view.header = QRectF(panel, 0, 320, 56);
    view.scope = QRectF(panel + 16, 66, 288, 288);
    view.resetAll = QRectF(panel + 16, 372, 288, 28);
    const auto global = [content](const QRectF &frame) {
        return QRect(content->mapToGlobal(frame.topLeft().toPoint()), frame.size().toSize());
    };

    // The three frames are set before this call, because the palette picks its place as it opens.
    view.callbacks.onOpenHSLCurves();
    const FQPalettePanel *palette = FQHSLCurvesPalette::shared().panel();
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(palette->isVisible());
    for (const auto &[name, frame] : { std::pair { "header", view.header }, std::pair { "scope", view.scope },
             std::pair { "Reset all", view.resetAll } }) {
        const QRect kept = global(frame);
        // Two things are checked for each frame: that the window lists it as an area to keep
        // clear, and that the palette really stays off it.
        EXPECT_TRUE(paletteKeepClearAreas(window->window()).contains(kept)) << name;
        EXPECT_FALSE(palette->geometry().intersects(kept))
            << palette->geometry().x() << "," << palette->geometry().y() << " over the " << name << " at "
            << kept.x() << "," << kept.y();
    }
    window->window()->close();
    drain();
}

TEST_F(RawEditWindowTest, HoverMenusThroughTheWindow)
{
    RawDevelopClipboard::Payload warm = RawDevelopClipboard::Payload::neutral();
    warm.values[0] = 1.25;
    // Saved before the menu is asked for, so that the preset is among its items.
    ASSERT_TRUE(RawDevelopPresets::save(QStringLiteral("Warm"), warm));
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    std::vector<double> shown;
    bool pick = false;
    // This runner stands in for the menu: it points at the first item, leaves it, points at it
    // again and then picks it or dismisses the menu.
    RawEditMenuPopup::setRunnerForTesting([&](const std::vector<RawEditMenuItem> &items, QWidget *,
                                              const RawEditMenuHighlight &highlight) -> std::optional<RawEditMenuItem> {
        const RawEditMenuItem &preset = items.front();
        highlight(&preset);
        shown.push_back(view.state.values[0]);
        // Pointing at nothing has to bring back the values from before the preview, which is the
        // 0.0 recorded next.
        highlight(nullptr);
        shown.push_back(view.state.values[0]);
        // The menu ends with a preview still showing, so a dismissal has to undo it as well.
        highlight(&preset);
        if (pick)
            return preset;
        // No item means the menu was dismissed.
        return std::nullopt;
    });
    view.callbacks.onChoosePreset();
    EXPECT_EQ(shown, (std::vector<double> { 1.25, 0.0 }));
    EXPECT_DOUBLE_EQ(view.state.values[0], 0.0);
    drain();
    EXPECT_FALSE(QFile::exists(folder.filePath("A.xmp"))) << "a preview is never persisted";

    // The same gestures now end in a choice, so the previewed values stay, the name is set and the
    // sidecar is written.
    pick = true;
    view.callbacks.onChoosePreset();
    EXPECT_DOUBLE_EQ(view.state.values[0], 1.25);
    EXPECT_EQ(view.presetName, QStringLiteral("Warm"));
    drain();
    EXPECT_EQ(sidecarExposure(images[0]), 1.25);
    // Presets are not kept in the fixture's folder list or members, so they are removed here to
    // keep them out of later menus.
    for (const auto &entry : RawDevelopPresets::all())
        RawDevelopPresets::remove(entry.url);
}

TEST_F(RawEditWindowTest, DroppedSidecarsAndSaveAliasGoThroughTheWindow)
{
    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    auto &view = viewOf(window);
    const QString dropped = folder.filePath("look.xmp");
    QFile file(dropped);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
               " crs:Exposure2012=\"+0.80\"/></rdf:RDF></x:xmpmeta>");
    // Closing flushes the text to disk before the window reads it.
    file.close();
    view.callbacks.onXMPFileDropped(dropped);
    // The text "+0.80" has to arrive as the number 0.8. The file is read after the callback
    // returns, so the test waits for the value.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.state.values[0] == 0.8; }));
    drain();
    // The dropped settings are also saved, under A.dng's own sidecar and not back into look.xmp.
    EXPECT_EQ(sidecarExposure(images[0]), 0.8);

    // This edit is not reported as a change, so A.dng's sidecar keeps 0.8 while the copy gets the
    // view's current 1.9.
    view.state.values[0] = 1.9;
    view.callbacks.onSaveAlias();
    const QString alias = folder.filePath("A copy.dng");
    // The copy's sidecar is polled: until it exists the helper gives nullopt, which does not equal
    // 1.9, and it drops the memo on each try.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return sidecarExposure(alias) == 1.9; }));
    EXPECT_EQ(sidecarExposure(images[0]), 0.8);
}

} // namespace
} // namespace fq
