// Opening, building, presenting, navigating, activating and closing an editor window, with its
// palettes and colour depth; the menus and the curve and scope views are in RawEditWindowMenus.cpp.
#include "editor/RawEditWindowController.h"

#include "develop/OpenRawEditors.h"
#include "develop/RawColorProfiles.h"
#include "develop/core/DevelopInputs.h"
#include "editor/RawEditNavigation.h"
#include "editor/RawEditOffline.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQToolboxPalette.h"
#include "platform/ui/UiServices.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QUndoStack>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace fq {

namespace {

// Returns a reference to one function-local provider shared by all windows, which is how
// setScreenCapsProviderForTesting can replace it. A null screen gives no capabilities at all, as
// distinct from the standard ones.
std::function<std::optional<ScreenCaps>(QScreen *)> &screenCapsProvider()
{
    // Qt on X11 reports neither extended range nor a wide gamut: every screen answers the
    // standard capabilities.
    static std::function<std::optional<ScreenCaps>(QScreen *)> provider
        = [](QScreen *screen) -> std::optional<ScreenCaps> {
        if (!screen)
            return std::nullopt;
        return ScreenCaps {};
    };
    return provider;
}

// Prefers the screen of the active window, so an editor opens where the person is working. The
// result can still be null when the application has no screen; buildWindow handles that case.
QScreen *screenForNewWindow()
{
    if (QWidget *active = QApplication::activeWindow(); active && active->screen())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

// ---- Registry and opening

QHash<QString, RawEditWindowController *> &RawEditWindowController::registry(RawEditWindowKind kind)
{
    // One table per kind, so the same image can be open in an Own and a Platform window at once,
    // but only once in each. The keys are standardized paths; a raw path could miss a window that
    // is already open.
    static QHash<QString, RawEditWindowController *> own;
    static QHash<QString, RawEditWindowController *> platform;
    return kind == RawEditWindowKind::Own ? own : platform;
}

const QHash<QString, RawEditWindowController *> &RawEditWindowController::openEditorWindows(RawEditWindowKind kind)
{
    return registry(kind);
}

RawEditWindowController *RawEditWindowController::open(const QString &imageURL)
{
    return openKind(RawEditWindowKind::Own, imageURL);
}

RawEditWindowController *PlatformRawEditWindowController::open(const QString &imageURL)
{
    return openKind(RawEditWindowKind::Platform, imageURL);
}

RawEditWindowController *RawEditWindowController::openKind(RawEditWindowKind kind, const QString &imageURL)
{
    const RawEditWindowServices &services = RawEditWindowServices::shared();
    const RawEditWindowParts &parts = RawEditWindowParts::shared();
    // Each check from here to the look-up can end the opening before anything is built or
    // registered, so a refusal leaves no state to undo.
    if (services.alertIfVectorDocument && services.alertIfVectorDocument(imageURL))
        return nullptr;
    QWidget *browser = parts.browserWindow ? parts.browserWindow() : nullptr;
    if (kind == RawEditWindowKind::Own) {
        if (services.showSharedFolderPreviewNotice)
            services.showSharedFolderPreviewNotice(imageURL);
        // Before the look-up of an open window: without a render the image is refused even then.
        if (RawEditOffline::refuseOwnOpening(imageURL, services, browser))
            return nullptr;
    } else if (RawEditOffline::refusePlatformOpening(imageURL, services, browser)) {
        return nullptr;
    }
    const QString key = path::standardized(imageURL);
    // value() answers null for a missing key, so an image that is already open brings its window
    // forward and no second controller is made.
    if (RawEditWindowController *open = registry(kind).value(key)) {
        presentEditorWindow(open->window());
        return open;
    }
    // The constructor calls makeView without testing it, so it must be known to exist before a
    // controller is made.
    if (!parts.makeView) {
        UiServices::shared().beep();
        services.logLine(QStringLiteral("⚠️ raw editor: no editor view for ") + path::lastComponent(imageURL));
        return nullptr;
    }
    RawEditWindowController *controller = kind == RawEditWindowKind::Own
        ? new RawEditWindowController(kind, imageURL)
        : new PlatformRawEditWindowController(imageURL);
    // The registry does not own the controller. The entry goes when the window closes, moves to
    // another key in navigate, and is swept up by the destructor at the latest.
    registry(kind).insert(key, controller);
    presentEditorWindow(controller->window());
    // The constructor has already done this, but the window was not shown then; after presenting,
    // the screen it reports may be another one.
    controller->updateColorDepth();
    NotificationCenter::defaultCenter().post(QString(notification::RawEditorOpened));
    return controller;
}

// ---- Construction

RawEditWindowController::RawEditWindowController(RawEditWindowKind kind, const QString &imageURL)
    : m_kind(kind)
    , m_fileURL(imageURL)
    , m_services(RawEditWindowServices::shared())
    , m_parts(RawEditWindowParts::shared())
    , m_alive(std::make_shared<RawEditWindowController *>(this))
{
    // Paired with the close in windowWillClose; navigate closes the old image and opens the new
    // one to keep the pair balanced.
    RawEditorOpenFiles::open(m_fileURL);
    buildWindow();
    // The window exists by now, but the view's widget has no parent until it is added to the
    // layout below.
    m_view = m_parts.makeView(m_kind, m_fileURL, previewSourceFor(m_fileURL));
    m_undo = new QUndoStack(this);
    m_view->setUndoStack(m_undo);

    std::vector<RawColorProfiles::Entry> profiles = RawColorProfiles::availableProfiles();
    QStringList names;
    QStringList paths;
    for (const auto &profile : profiles) {
        names.append(profile.name);
        paths.append(profile.path);
    }
    m_view->setColorProfiles(names, paths);

    // Everything that applies a state goes through the window, which keeps its palettes and views
    // in step with the view.
    RawEditDevelopSurface &surface = *this;
    // The persistence comes first because the two menus and the plug-in controller are given a
    // reference to it. The destructor takes them down in the opposite direction.
    m_persistence = std::make_unique<RawEditPersistence>(m_kind, m_fileURL, surface, m_services);
    m_presetMenu = std::make_unique<RawEditPresetMenu>(surface, *m_persistence, m_services);
    m_lutMenu = std::make_unique<RawEditLUTMenu>(surface, *m_persistence);
    std::shared_ptr<RawEditPluginCatalog> catalog = RawEditPluginCatalog::host();
    m_plugins = std::make_unique<RawEditPluginController>(
        *m_view, surface, *m_persistence, std::move(catalog), m_parts.makePluginPalette);
    // Has to be set before the sidecar is loaded: applying a payload asks for the plug-in's label
    // and would otherwise show the bare identifier. The function keeps the catalog, not the
    // window.
    m_view->setPluginLabeler([catalog = m_plugins->catalog()](const std::optional<QString> &identifier) {
        return pluginLabel(*catalog, identifier);
    });
    m_plugins->setWindow(m_window);
    m_plugins->setPresetNameAsker([this](const QString &suggested, std::function<void(std::optional<QString>)> done) {
        // Even without a window the caller gets an answer, an absent name, so it is not left
        // waiting.
        if (!m_window) {
            done(std::nullopt);
            return;
        }
        TextPromptRequest request;
        request.title = QStringLiteral("Save plugin preset");
        request.label = QStringLiteral(
            "The plugin's current parameters are saved under this name. A preset with the same name is replaced.");
        request.text = suggested;
        request.okText = QStringLiteral("Save");
        request.placeholder = QStringLiteral("Preset name");
        UiServices::shared().promptText(request, m_window, std::move(done));
    });

    // Loading comes before wireCallbacks, so changes the view makes while the stored state is
    // applied do not come back as adjustmentsChanged. The parts used by applyPayload that are not
    // built yet are skipped there by their null checks.
    m_persistence->loadDevelopSettingsFromSidecar();
    wireCallbacks();
    setUpCurveView();

    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the widget to the window's layout makes the window its parent. From here on the
    // window deletes it, and the view adapter no longer does.
    layout->addWidget(m_view->widget());
    if (m_parts.makeFeedbackButton) {
        if (QWidget *button = m_parts.makeFeedbackButton()) {
            button->setParent(m_view->widget());
            // The size must be settled first, because the placement subtracts the button's height.
            // In a view 800 high, a button 30 high goes to y = 800 - 52 - 30 = 718, so its lower
            // edge is at 748.
            button->adjustSize();
            // 14 points from the leading edge, 52 above the bottom, kept there as the view resizes.
            const auto place = [button, view = m_view->widget()] {
                button->move(14, view->height() - 52 - button->height());
            };
            place();
            // The button is placed once here; eventFilter repeats the same arithmetic on each
            // resize, so the two must be changed together.
            m_view->widget()->installEventFilter(this);
            // The mark by which eventFilter finds the button among the view's children.
            button->setProperty("fq.feedbackButton", true);
            // setParent hides a widget, so it has to be shown explicitly.
            button->show();
        }
    }
    m_window->installEventFilter(this);
    m_view->widget()->setFocus(Qt::OtherFocusReason);

    installScopeView();
    observeColorDepthConditions();
    updateColorDepth();
}

// Clears the shared pointer cell first, so that a callback arriving while members are being torn
// down finds no window. Nothing before the final delete may rely on those callbacks.
RawEditWindowController::~RawEditWindowController()
{
    *m_alive = nullptr;
    // Searches both tables by value instead of by key, so no entry can outlive the controller
    // whatever image it was filed under. erase returns the next iterator, which keeps the loop
    // valid.
    for (RawEditWindowKind kind : { RawEditWindowKind::Own, RawEditWindowKind::Platform }) {
        auto &windows = registry(kind);
        for (auto it = windows.begin(); it != windows.end();) {
            it = it.value() == this ? windows.erase(it) : std::next(it);
        }
    }
    // These objects were given references to the surface, the persistence and the view, so they go
    // before what they refer to.
    m_plugins.reset();
    m_presetMenu.reset();
    m_lutMenu.reset();
    m_persistence.reset();
    // The window and its widgets go with it: the view's, the curve and the scope views.
    QWidget *window = m_window;
    // Resetting the adapter leaves the widget alone because it has a parent; deleting the window
    // then destroys it along with the other children.
    m_view.reset();
    delete window;
}

void RawEditWindowController::buildWindow()
{
    QWidget *browser = m_parts.browserWindow ? m_parts.browserWindow() : nullptr;
    // A top-level window that stays with the browser window it stands over.
    m_window = new QWidget(browser, Qt::Window);
    // Closing only hides the window. The controller's destructor deletes it, and a deletion by Qt
    // as well would free it twice.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setObjectName(QStringLiteral("RawEditWindow"));
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.07f, 0.07f, 0.07f));
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    if (QScreen *screen = screenForNewWindow()) {
        const QRect available = screen->availableGeometry();
        // Leaves a margin of 2 percent on each side, rounded down. An available area of 1920 by
        // 1080 gives margins of 38 and 21 and a window of 1844 by 1038. On a small screen the
        // minimum size wins, and the window may then reach past the margins.
        const int insetX = int(available.width() * 0.02);
        const int insetY = int(available.height() * 0.02);
        const QRect content = available.adjusted(insetX, insetY, -insetX, -insetY);
        m_window->resize(std::max(content.width(), minimumWidth), std::max(content.height(), minimumHeight));
        m_window->move(content.topLeft());
    } else {
        m_window->setGeometry(0, 0, 1400, 900);
    }
    setTitle();

    auto *undo = new QAction(m_window);
    undo->setShortcut(QKeySequence::Undo);
    undo->setShortcutContext(Qt::WindowShortcut);
    // The undo stack is created after buildWindow returns; the lambda reads m_undo only when the
    // shortcut fires, so this order works.
    connect(undo, &QAction::triggered, this, [this] { m_undo->undo(); });
    auto *redo = new QAction(m_window);
    redo->setShortcut(QKeySequence::Redo);
    redo->setShortcutContext(Qt::WindowShortcut);
    connect(redo, &QAction::triggered, this, [this] { m_undo->redo(); });
    m_window->addActions({ undo, redo });
}

void RawEditWindowController::setTitle()
{
    const QString name = path::lastComponent(m_fileURL);
    m_window->setWindowTitle(m_kind == RawEditWindowKind::Own ? name : name + QStringLiteral(" — LibRaw"));
}

std::optional<QString> RawEditWindowController::previewSourceFor(const QString &imageURL) const
{
    // Only the Own kind may show a preview in place of the image; the other always gets the image
    // itself.
    if (m_kind != RawEditWindowKind::Own)
        return std::nullopt;
    return RawEditOffline::previewSourceForWindow(imageURL, m_services);
}

// Connects what the view reports to the methods of this window. The callbacks hold a weak
// reference to the shared cell m_alive rather than this, because the view or a queued task may
// still call them when the window is going away.
void RawEditWindowController::wireCallbacks()
{
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    // Every callback reaches the window only while it exists.
    const auto with = [alive](auto action) {
        return [alive, action](auto &&...arguments) {
            // Two checks are needed. The lock fails once the cell is gone, while a null inside it
            // means that the destructor has begun although someone still holds the cell.
            const auto self = alive.lock();
            if (self && *self)
                action(**self, arguments...);
        };
    };
    RawEditViewCallbacks callbacks;
    callbacks.onClose = with([](RawEditWindowController &w) { w.closeEditorWindow(); });
    callbacks.onAdjustmentsChanged = with([](RawEditWindowController &w) { w.adjustmentsChanged(); });
    callbacks.onOpenColorWheels = with([](RawEditWindowController &w) { w.bindColorWheelsPalette(true); });
    callbacks.onOpenHSLCurves = with([](RawEditWindowController &w) { w.bindHSLCurvesPalette(true); });
    // Clamped in 64 bits before narrowing, so a large step cannot wrap around: 5 becomes 1, -3
    // becomes -1, and 0 stays 0, which navigate ignores.
    callbacks.onNavigate = with([](RawEditWindowController &w, int64_t step) { w.navigate(int(std::clamp<int64_t>(step, -1, 1))); });
    callbacks.onToolChanged = with([](RawEditWindowController &w, const QString &) {
        // The toolbox is shared between windows, so it is refreshed only if it currently serves
        // this one. The clear areas are renewed in either case, since the crop handles depend on
        // the tool.
        if (FQToolboxPalette::shared().owner() == &w)
            FQToolboxPalette::shared().refreshButtons();
        w.keepControlsClear();
    });
    callbacks.onCurveFrameChanged = with([](RawEditWindowController &w) { w.layoutCurveView(); });
    callbacks.onCurveHistograms = with([](RawEditWindowController &w, const RawEditHistogram &before, const RawEditHistogram &after) {
        if (w.m_curve)
            w.m_curve->updateHistogramBefore(before.data(), after.data());
    });
    callbacks.onChooseLUT = with([](RawEditWindowController &w) { w.showLUTMenu(); });
    callbacks.onSaveAlias = with([](RawEditWindowController &w) { w.saveAlias(); });
    callbacks.onCancel = with([](RawEditWindowController &w) { w.cancelEditing(); });
    callbacks.onXMPFileDropped = with([](RawEditWindowController &w, const QString &path) {
        w.m_persistence->applyDroppedSidecar(path);
    });
    callbacks.onChoosePreset = with([](RawEditWindowController &w) { w.showPresetsMenu(); });
    callbacks.onChooseOFX = with([](RawEditWindowController &w) { w.showPluginMenu(); });
    callbacks.onOpenOFXParams = with([](RawEditWindowController &w) { w.openPluginParameters(); });
    callbacks.onScopeFrameChanged = with([](RawEditWindowController &w) { w.layoutScopeView(); });
    callbacks.onScopeHistogram = with([](RawEditWindowController &w, const QByteArray &data, int64_t side) {
        w.scopeHistogram(data, side);
    });
    // Written out instead of using the helper above because it has to return a value; a window
    // that is gone gives an empty step.
    callbacks.developStateStep = [alive]() -> RawUndoStep {
        const auto self = alive.lock();
        if (!self || !*self)
            return {};
        return developStateStep(alive, (*self)->currentPayload(), (*self)->appliedPresetName());
    };
    m_view->setCallbacks(std::move(callbacks));
}

// Builds an undo step that restores a payload and its preset name, and that returns its own
// inverse when run. Going from state A to B leaves a step holding A; running it captures B,
// applies A and returns a step holding B, so undo and redo can alternate without end.
RawUndoStep RawEditWindowController::developStateStep(std::weak_ptr<RawEditWindowController *> alive,
    RawDevelopClipboard::Payload payload, std::optional<QString> presetName)
{
    return { [alive, payload = std::move(payload), presetName = std::move(presetName)]() -> RawUndoStep {
        const auto self = alive.lock();
        if (!self || !*self)
            return {};
        RawEditWindowController &w = **self;
        // Captured before anything is applied; afterwards the state to return to would be lost.
        RawUndoStep back = developStateStep(alive, w.currentPayload(), w.appliedPresetName());
        // Through the window's own apply, so the grading, curve and plug-in palettes follow.
        w.applyPayload(payload);
        w.setAppliedPresetName(presetName);
        // A restored state is stored like an edit, so the saved settings do not stay at the state
        // that was undone.
        w.m_persistence->persistIfChanged();
        return back;
    } };
}

// ---- Presentation

void RawEditWindowController::presentEditorWindow(QWidget *window)
{
    if (!window)
        return;
    // Window levels and sheets do not exist here: every editor is a free window over the browser.
    const auto bringForward = [](QWidget *w) {
        w->show();
        w->raise();
        w->activateWindow();
    };
    bringForward(window);
    // Some window managers let the first activation pass while the window maps: once more on the
    // next turn.
    DispatchQueue::main().async([weak = QPointer<QWidget>(window), bringForward] {
        // The window may have been deleted or hidden by the next turn. The weak pointer covers the
        // first case, and the visibility test keeps a closed window from being shown again.
        if (weak && weak->isVisible())
            bringForward(weak);
    });
}

// ---- Develop state (RawEditDevelopSurface)

RawDevelopClipboard::Payload RawEditWindowController::currentPayload() const
{
    return m_view->currentPayload();
}

// The one path for replacing the whole develop state. The view is written first, because the
// palettes and the curve view are then refreshed from what it holds.
void RawEditWindowController::applyPayload(const RawDevelopClipboard::Payload &payload)
{
    m_view->applyPayload(payload);
    refreshBoundPalettes();
    if (m_plugins)
        m_plugins->syncPalette();
    if (m_curve) {
        // Read back from the view rather than taken from the payload, whose curve may be too short
        // and have been replaced by the default line.
        const std::vector<float> curve = m_view->toneCurvePoints();
        m_curve->setCurvePoints(curve.data(), int(curve.size() / 2));
    }
}

std::optional<QString> RawEditWindowController::appliedPresetName() const
{
    return m_view->appliedPresetName();
}

void RawEditWindowController::setAppliedPresetName(const std::optional<QString> &name)
{
    m_view->setAppliedPresetName(name);
}

RawEditLUTChoice RawEditWindowController::lutChoice() const
{
    return m_view->lutChoice();
}

void RawEditWindowController::setLUTChoice(const RawEditLUTChoice &choice)
{
    m_view->setLUTChoice(choice);
}

void RawEditWindowController::developedSnapshot(int longEdge, std::function<void(const QImage &)> completion)
{
    m_view->developedSnapshot(longEdge, std::move(completion));
}

void RawEditWindowController::showTransientStatus(const QString &text)
{
    m_view->showTransientStatus(text);
}

// Runs after an edit in the view: stores the state, then brings the palettes and the curve view in
// line with it. Unlike applyPayload it does not write to the view.
void RawEditWindowController::adjustmentsChanged()
{
    m_persistence->persistIfChanged();
    refreshBoundPalettes();
    if (m_plugins)
        m_plugins->closePaletteOfAnotherPlugin();
    const std::vector<float> curve = m_view->toneCurvePoints();
    // Fewer than four floats make no curve and leave the shown one as it is. At most 32 points are
    // passed on: 80 floats are 40 points, of which the first 32 are used.
    if (m_curve && curve.size() >= 4)
        m_curve->setCurvePoints(curve.data(), int(std::min<size_t>(curve.size() / 2, 32)));
}

// Takes count points as count pairs of floats, so xy must hold 2 * count values; a null pointer or
// a single point is ignored.
void RawEditWindowController::curveViewChanged(const float *xy, int count, bool final)
{
    if (!xy || count < 2)
        return;
    m_view->setToneCurvePoints(std::vector<float>(xy, xy + 2 * count));
    // Intermediate positions of a drag only update the view; the state is stored once, when the
    // change is final.
    if (final)
        m_persistence->persistIfChanged();
}

// ---- Navigation

void RawEditWindowController::navigate(int direction)
{
    if (direction == 0)
        return;
    // Both lists are fetched anew at each step, so the order follows what the browser shows now. A
    // service that is not set leaves its list untouched.
    RawEditNavigationSources sources;
    if (m_services.filteredImageURLs)
        sources.filteredImages = m_services.filteredImageURLs();
    if (m_services.allImageURLs)
        sources.allImages = m_services.allImageURLs();
    const QStringList list = rawEditNavigationList(m_fileURL, sources);
    const std::optional<QString> target = rawEditNavigationTarget(list, m_fileURL, direction);
    if (!target)
        return;
    const QString targetKey = path::standardized(*target);
    // An image already open in another window of this kind is brought forward there, and this
    // window stays on its own image. Loading it here would put two controllers under one key.
    if (RawEditWindowController *other = registry(m_kind).value(targetKey); other && other != this) {
        presentEditorWindow(other->window());
        return;
    }
    if (m_kind == RawEditWindowKind::Own && RawEditOffline::stopsNavigation(*target, m_services))
        return;

    // All refusals are behind, so the change starts here. The edits are stored while m_fileURL,
    // the view and the persistence still refer to the old image; later they would be written for
    // the new one.
    m_persistence->persistIfChanged();
    m_persistence->recordHistoryVersionIfChanged(m_fileURL);

    auto &windows = registry(m_kind);
    const QString oldKey = path::standardized(m_fileURL);
    // The entry is removed only if it is this window's own, so another controller's registration
    // is not lost.
    if (windows.value(oldKey) == this)
        windows.remove(oldKey);
    windows.insert(targetKey, this);
    RawEditorOpenFiles::close(m_fileURL);
    RawEditorOpenFiles::open(*target);

    m_fileURL = *target;
    setTitle();
    // The new image is loaded and the persistence redirected before its settings are read; loading
    // the sidecar earlier would read the old image's settings.
    m_view->load(*target, previewSourceFor(*target));
    m_persistence->setFileURL(*target);
    m_persistence->loadDevelopSettingsFromSidecar();

    // The service and the path are copied, so the queued task does not touch this controller and
    // may run after it is gone.
    const auto select = m_services.selectImage;
    DispatchQueue::main().async([select, image = *target] {
        if (select)
            select(image);
    });
}

// ---- Closing

void RawEditWindowController::closeEditorWindow()
{
    if (m_window)
        m_window->close();
}

void RawEditWindowController::cancelEditing()
{
    // Must come before closing, because windowWillClose stores whatever state the view then holds.
    m_persistence->restoreOpeningState();
    closeEditorWindow();
}

void RawEditWindowController::windowWillClose()
{
    // Closing can be reported more than once, while the steps below, such as the notification and
    // the release of the open file, must happen once.
    if (m_closed)
        return;
    m_closed = true;
    NotificationCenter::defaultCenter().post(QString(notification::RawEditorClosed));
    // Done while the view and the persistence are still whole; the destructor itself stores
    // nothing.
    m_persistence->persistIfChanged();
    m_persistence->recordHistoryVersionIfChanged(m_fileURL);
    // Setting the member to null as well as deleting the timer lets windowDidBecomeKey tell that
    // no polling runs.
    delete std::exchange(m_edrPoll, nullptr);
    m_plugins->closePalette();
    FQToolboxPalette::shared().release(this);
    FQColorWheelsPalette::shared().release(this);
    FQHSLCurvesPalette::shared().release(this);
    disconnect(&Defaults::shared(), nullptr, this, nullptr);
    // Unregistered at once instead of in the destructor, which runs later: reopening the image in
    // between must make a new window, not find this one.
    auto &windows = registry(m_kind);
    const QString key = path::standardized(m_fileURL);
    if (windows.value(key) == this)
        windows.remove(key);
    RawEditorOpenFiles::close(m_fileURL);
    // Deferred because this runs inside the window's own close event, and the destructor deletes
    // that window. Deleting now would pull the window away from under the event being delivered.
    deleteLater();
}

// ---- Activation

bool RawEditWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Two objects share this filter: the window, for closing and activation, and the view's
    // widget, for resizing, when there is a feedback button.
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close:
            windowWillClose();
            break;
        case QEvent::WindowActivate:
            windowDidBecomeKey();
            break;
        case QEvent::WindowDeactivate:
            windowDidResignKey();
            break;
        default:
            break;
        }
    } else if (m_view && watched == m_view->widget() && event->type() == QEvent::Resize) {
        for (QObject *child : m_view->widget()->children()) {
            auto *button = qobject_cast<QWidget *>(child);
            if (button && button->property("fq.feedbackButton").toBool())
                button->move(14, m_view->widget()->height() - 52 - button->height());
        }
    }
    // The base implementation answers false, so the events are only observed and still reach their
    // target.
    return QObject::eventFilter(watched, event);
}

void RawEditWindowController::windowDidBecomeKey()
{
    // A closed controller lives until its deferred deletion; an activation in that time must not
    // bind the shared palettes to it again.
    if (m_closed)
        return;
    updateColorDepth();
    // Polls only while the window is active; the null test prevents a second timer when activation
    // is reported twice in a row.
    if (!m_edrPoll) {
        m_edrPoll = new QTimer(this);
        m_edrPoll->setInterval(edrPollMilliseconds);
        connect(m_edrPoll, &QTimer::timeout, this, &RawEditWindowController::updateColorDepth);
        m_edrPoll->start();
    }
    keepControlsClear();
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    // The toolbox outlives the window, so both functions go through the weak cell. With the window
    // gone, the tool reads as "zoom" and a choice of tool does nothing.
    FQToolboxPalette::shared().bind(
        this, m_window,
        [alive] {
            const auto self = alive.lock();
            return self && *self ? (*self)->m_view->activeToolID() : QStringLiteral("zoom");
        },
        [alive](const QString &tool) {
            const auto self = alive.lock();
            if (self && *self)
                (*self)->m_view->armTool(tool);
        });
    FQToolboxPalette::shared().refreshButtons();
    // Passing false attaches the palettes to this window without asking for them to be shown; the
    // view's own buttons pass true.
    bindColorWheelsPalette(false);
    bindHSLCurvesPalette(false);
}

void RawEditWindowController::keepControlsClear()
{
    // Can be reached through callbacks before or after the window is whole, hence the test. The
    // full list is rebuilt each time, in screen coordinates, so it has to be renewed when the
    // window or the tool changes.
    if (!m_window || !m_view)
        return;
    // No palette may lie over the header's buttons, the scope, "Reset all", nor a crop handle
    // while cropping: they are where the person looks, clicks and drags.
    QWidget *content = m_view->widget();
    QList<QRect> areas;
    const auto add = [&](const QRectF &frame) {
        // Empty frames, such as a scope that is not shown, are left out. Position and size are
        // rounded to whole pixels separately: a corner at (10.6, 20.4) starts at (11, 20).
        if (!frame.isEmpty())
            areas.append(QRect(content->mapToGlobal(frame.topLeft().toPoint()), frame.size().toSize()));
    };
    add(m_view->headerFrame());
    add(m_view->scopeFrame());
    add(m_view->resetAllFrame());
    for (const QRectF &frame : m_view->cropHandleFrames())
        add(frame);
    setPaletteKeepClearAreas(m_window, areas);
}

void RawEditWindowController::windowDidResignKey()
{
    // Polling stops even when the focus only moves to a palette; the next activation of the window
    // starts it again.
    delete std::exchange(m_edrPoll, nullptr);
    if (m_view)
        m_view->windowDidResignKey();
    // Moving to one of the palettes keeps them: they serve this window.
    if (FQPalettePanel::isPaletteWindow(QApplication::activeWindow()))
        return;
    // The toolbox may already serve another editor that was activated in the meantime, so it is
    // put away only while this window owns it.
    FQToolboxPalette &tools = FQToolboxPalette::shared();
    if (tools.owner() == this && tools.panel())
        tools.panel()->orderOut();
    FQColorWheelsPalette::shared().hide(this);
    FQHSLCurvesPalette::shared().hide(this);
}

// ---- Palettes

FQGradingPalette::OwnerCallbacks RawEditWindowController::paletteCallbacks(
    std::vector<double> (RawEditWindowView::*read)() const, void (RawEditWindowView::*begin)(),
    void (RawEditWindowView::*write)(const std::vector<double> &))
{
    // Builds the three functions a grading palette needs from pointers to members of the view
    // interface, so both palettes share one set of lifetime checks and conversions.
    const std::weak_ptr<RawEditWindowController *> alive = m_alive;
    const auto window = [alive]() -> RawEditWindowController * {
        const auto self = alive.lock();
        return self ? *self : nullptr;
    };
    FQGradingPalette::OwnerCallbacks callbacks;
    callbacks.readValues = [window, read] {
        RawEditWindowController *w = window();
        if (!w)
            return std::vector<float> {};
        // Palettes work in float and the view in double, so values are narrowed on reading and
        // widened again on writing.
        const std::vector<double> values = (w->m_view.get()->*read)();
        return std::vector<float>(values.begin(), values.end());
    };
    // Registers the undo step before the gesture writes its first value, so that one undo takes
    // back the whole gesture.
    callbacks.beginGesture = [window, begin] {
        if (RawEditWindowController *w = window())
            (w->m_view.get()->*begin)();
    };
    callbacks.writeValues = [window, write](const std::vector<float> &values, bool final) {
        RawEditWindowController *w = window();
        if (!w)
            return;
        (w->m_view.get()->*write)(std::vector<double>(values.begin(), values.end()));
        // Written values take effect at once, but only the last one of a gesture is stored.
        if (final)
            w->m_persistence->persistIfChanged();
    };
    return callbacks;
}

void RawEditWindowController::bindColorWheelsPalette(bool show)
{
    // The clear areas are brought up to date before the palette appears, because a palette about
    // to be shown must not cover the controls.
    if (show)
        keepControlsClear();
    FQColorWheelsPalette::shared().attach(this, m_window,
        paletteCallbacks(&RawEditWindowView::colorWheelsValues, &RawEditWindowView::registerColorWheelsUndo,
            &RawEditWindowView::setColorWheelsValues),
        show);
}

void RawEditWindowController::bindHSLCurvesPalette(bool show)
{
    if (show)
        keepControlsClear();
    FQHSLCurvesPalette::shared().attach(this, m_window,
        paletteCallbacks(&RawEditWindowView::hslCurvePoints, &RawEditWindowView::registerHSLCurvesUndo,
            &RawEditWindowView::setHSLCurvePoints),
        show);
}

void RawEditWindowController::refreshBoundPalettes()
{
    // Reloading names this window as the owner, since the palettes are shared by all editors.
    FQColorWheelsPalette::shared().reload(this);
    FQHSLCurvesPalette::shared().reload(this);
}

// ---- Save Alias

void RawEditWindowController::saveAlias()
{
    // The settings, the path and the services are copied before the work moves to a background
    // queue, so it neither reads the view from another thread nor depends on this window staying
    // open or on the same image.
    const RawDevelopClipboard::Payload payload = m_view->currentPayload();
    const QString image = m_fileURL;
    const RawEditWindowServices services = m_services;
    DispatchQueue::global(QoS::UserInitiated).async([image, payload, services] {
        RawEditPersistence::saveDevelopAlias(image, payload, services);
    });
}

// ---- Colour depth

void RawEditWindowController::setScreenCapsProviderForTesting(std::function<std::optional<ScreenCaps>(QScreen *)> provider)
{
    // Applies to every window from its next updateColorDepth on. The function has to be callable,
    // because calling an empty std::function throws.
    screenCapsProvider() = std::move(provider);
}

void RawEditWindowController::updateColorDepth()
{
    if (!m_view)
        return;
    // Falls back to the primary screen; if there is none either, the provider receives null and
    // the decision is made without capabilities.
    QScreen *screen = m_window && m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    const ColorDepthDecision decision
        = decideColorDepth(screenCapsProvider()(screen), RawPreviewSettings::read(Defaults::shared()));
    m_view->setDeepColorEnabled(decision.deepColor);
    m_view->setEDRTargetHeadroom(decision.headroom);
}

void RawEditWindowController::colorDepthConditionsChanged()
{
    // The new depth is set before the render is requested, so the next picture already uses it.
    // installScopeView runs again because the scope's backend is among the watched settings; it
    // therefore has to bear being called repeatedly.
    updateColorDepth();
    m_view->setNeedsRender();
    installScopeView();
}

void RawEditWindowController::observeColorDepthConditions()
{
    // The settings change on any thread; the window follows on the main thread, for every key
    // the preview depends on.
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        const bool developed = std::any_of(kDevelopSettingsKeys.begin(), kDevelopSettingsKeys.end(),
            [&key](const char *name) { return key == QLatin1String(name); });
        if (key == RawPreviewSettings::colorDepthKey || key == RawPreviewSettings::edrKey
            || key == kRawScopeBackendKey || developed)
            colorDepthConditionsChanged();
    }, Qt::QueuedConnection);
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    connect(application, &QGuiApplication::screenAdded, this, &RawEditWindowController::colorDepthConditionsChanged);
    connect(application, &QGuiApplication::screenRemoved, this, &RawEditWindowController::colorDepthConditionsChanged);
    // Settings of the display may change while another application is in front, so returning to
    // this one checks them again.
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            colorDepthConditionsChanged();
    });
    // Asking for the id makes Qt create the native window. Before that windowHandle() can be null,
    // and moves to another screen would go unnoticed.
    m_window->winId();
    if (QWindow *handle = m_window->windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, &RawEditWindowController::colorDepthConditionsChanged);
    }
}

} // namespace fq
