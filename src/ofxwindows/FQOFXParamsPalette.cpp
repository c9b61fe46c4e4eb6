/*
 * Joins the parameter body and the model m_controller in one chromed panel and steers that window
 * from opening to deletion. open builds the palette, wires the preset name prompt, then centres
 * and shows the panel. From there the body's callbacks open the presets menu and refit the height,
 * while the options menu acts on the model or on the sections. A Close event on the panel passes
 * through eventFilter to windowWillClose, which closes the model and schedules the palette's
 * deletion. m_closed marks that point, so later calls to close or bringToFront do nothing.
 */
#include "ofxwindows/FQOFXParamsPalette.h"

#include "ofxwindows/FQOFXParamsBody.h"
#include "ofxwindows/FQOFXPresetsMenu.h"

#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQPaletteSectionStack.h"

#include "platform/ui/UiServices.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QMenu>

#include <cmath>

namespace fq {

namespace {

const QString kPresetNameTitle = QStringLiteral("Save plugin preset");
const QString kPresetNameText = QStringLiteral(
    "The plugin's current parameters are saved under this name. A preset with the same name is replaced.");

std::optional<double> visibleScreenHeight(const QWidget *window)
{
    // A window without a screen falls back to the primary one. With no screen at all the result is
    // empty rather than 0, so the height calculation can tell "unknown" from a real limit.
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry().height();
}

} // namespace

FQOFXParamsPalette::FQOFXParamsPalette(const QString &identifier, const QString &label, const QVariantMap &values,
    OnChanged onChanged, std::function<void()> onClosed)
    : m_controller(identifier, label, values, std::move(onChanged), std::move(onClosed))
{
    m_body = new FQOFXParamsBody(m_controller);
    m_body->onPresetsClicked = [this] { showPresetsMenu(); };
    // fitHeightToContent returns early while m_panel is still null, so this callback can be set
    // before the panel exists.
    m_body->onLayoutChanged = [this] { fitHeightToContent(); };

    ChromedPaletteSetup setup;
    setup.title = label;
    setup.content = m_body;
    // The header's height comes off here because kInitialContentHeight counts it in.
    setup.contentSize = QSize(kContentWidth, kInitialContentHeight - FQPaletteChromeView::kHeaderHeight);
    setup.minimumSize = QSize(kMinimumWidth, kMinimumHeight);
    setup.resize = FQPaletteResize(FQPaletteResize::horizontal | FQPaletteResize::vertical);
    // No close callbacks: Esc and the close button close the window, which ends in the closing
    // steps. No autosave name: every palette starts centred.
    setup.menuBuilder = [palette = QPointer<FQOFXParamsPalette>(this)]() -> std::unique_ptr<QMenu> {
        // The builder holds a QPointer, so a click that arrives after the palette is gone yields
        // no menu instead of a call on a dead object.
        return palette ? palette->buildOptionsMenu() : nullptr;
    };
    m_panel.reset(makeChromedPalettePanel(std::move(setup)));
    m_panel->installEventFilter(this);
    // The chrome's header is part of the palette's content height.
    const int height = preferredContentHeight();
    // The minimum is set before the resize, since Qt holds a resize at the minimum in force. A
    // preferred height of 180 gives a minimum of 180; a preferred height of 500 leaves it at 240.
    m_panel->setMinimumHeight(std::min(kMinimumHeight, height));
    m_panel->resize(kContentWidth, height);
}

FQOFXParamsPalette::~FQOFXParamsPalette()
{
    // Events sent while the panel is torn down must not reach this half-destroyed object. The
    // members go in reverse order of declaration, so the panel is destroyed while m_controller
    // still exists.
    if (m_panel)
        m_panel->removeEventFilter(this);
}

FQOFXParamsPalette *FQOFXParamsPalette::open(const QString &identifier, const QString &label, const QVariantMap &values,
    OnChanged onChanged, std::function<void()> onClosed, QWidget *anchorWindow)
{
    auto *palette = new FQOFXParamsPalette(identifier, label, values, std::move(onChanged), std::move(onClosed));
    const QPointer<QWidget> anchor = anchorWindow ? anchorWindow->window() : nullptr;
    // A QPointer is null both when no anchor was given and when the anchor has been destroyed;
    // this flag keeps the two cases apart inside the callback.
    const bool anchored = anchorWindow;
    const QPointer<FQOFXParamsPalette> self(palette);
    palette->m_controller.onRequestPresetName = [anchor, anchored, self](const QString &suggested,
                                                    OFXParamsPanelController::NameCompletion completion) {
        // An editor window that went away can no longer be asked.
        if (anchored && !anchor) {
            completion(std::nullopt);
            return;
        }
        // Without an anchor the prompt belongs to the palette's own panel, or to no window if the
        // palette has gone too.
        QWidget *parent = anchor ? anchor.data() : self ? self->panel() : nullptr;
        UiServices::shared().promptText(
            { kPresetNameTitle, kPresetNameText, suggested, QStringLiteral("Save"), QStringLiteral("Preset name") }, parent,
            std::move(completion));
    };
    palette->centreOn(anchor);
    palette->bringToFront();
    return palette;
}

void FQOFXParamsPalette::applyValues(const QVariantMap &values)
{
    m_controller.applyValues(values);
}

void FQOFXParamsPalette::bringToFront()
{
    if (!m_closed)
        m_panel->orderFront();
}

void FQOFXParamsPalette::close()
{
    if (m_closed)
        return;
    m_panel->close();
    // The close event has run the closing steps; this makes sure of them (they run once).
    windowWillClose();
}

void FQOFXParamsPalette::setSnapshotRequest(
    std::function<void(int longEdge, std::function<void(const QImage &)> completion)> request)
{
    if (!request) {
        // An empty request must clear the handler: wrapped in the lambda below it would look set,
        // and calling it would throw std::bad_function_call.
        m_controller.onRequestSnapshot = nullptr;
        return;
    }
    m_controller.onRequestSnapshot = [request = std::move(request)](int longEdge,
                                         OFXParamsPanelController::SnapshotCompletion completion) {
        request(longEdge, [completion = std::move(completion)](const QImage &image) {
            // The owner reports "no picture" as a null image, the model as an empty optional; the
            // conversion happens here.
            completion(image.isNull() ? std::nullopt : std::optional<QImage>(image));
        });
    };
}

void FQOFXParamsPalette::setPresetNameRequest(
    std::function<void(const QString &suggested, std::function<void(std::optional<QString>)> completion)> request)
{
    // Replaces the prompt that open installed, so it has effect only when called after open.
    m_controller.onRequestPresetName = std::move(request);
}

std::unique_ptr<QMenu> FQOFXParamsPalette::buildOptionsMenu()
{
    auto menu = std::make_unique<QMenu>();
    const QPointer<FQOFXParamsPalette> self(this);
    const auto add = [&menu, self](const QString &title, std::function<void(FQOFXParamsPalette &)> action) {
        // The menu is the connection's context, so the connection ends with it. The palette may be
        // deleted while the menu still exists, hence the check of self before each action.
        QObject::connect(menu->addAction(title), &QAction::triggered, menu.get(), [self, action] {
            if (self)
                action(*self);
        });
    };
    add(QStringLiteral("Reset to defaults"), [](FQOFXParamsPalette &palette) { palette.m_controller.resetAllToDefaults(); });
    menu->addSeparator();
    add(QStringLiteral("Expand all"), [](FQOFXParamsPalette &palette) { palette.setAllSections(true); });
    add(QStringLiteral("Collapse all"), [](FQOFXParamsPalette &palette) { palette.setAllSections(false); });
    menu->addSeparator();
    add(QStringLiteral("Close"), [](FQOFXParamsPalette &palette) { palette.close(); });
    return menu;
}

void FQOFXParamsPalette::setAllSections(bool expanded)
{
    m_body->sections()->setAllExpanded(expanded);
}

int FQOFXParamsPalette::preferredContentHeight() const
{
    return int(std::lround(preferredParamsContentHeight(
        m_body->presetsBarHeight(), m_body->stackHeight(), visibleScreenHeight(m_panel.get()))));
}

void FQOFXParamsPalette::fitHeightToContent()
{
    if (!m_panel)
        return;
    const int preferred = preferredContentHeight();
    // A layout report that leaves the height as it is ends here and causes no further resize.
    if (preferred == m_panel->height())
        return;
    // The top edge stays: only the height changes.
    m_panel->setMinimumHeight(std::min(kMinimumHeight, preferred));
    m_panel->resize(m_panel->width(), preferred);
}

void FQOFXParamsPalette::showPresetsMenu()
{
    FQOFXPresetsMenu::popUnder(m_controller, m_body->presetsButton());
}

void FQOFXParamsPalette::centreOn(QWidget *anchorWindow)
{
    const QScreen *screen = anchorWindow ? anchorWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    m_panel->move(area.x() + (area.width() - m_panel->width()) / 2, area.y() + (area.height() - m_panel->height()) / 2);
    // Starts from the centred position just set, so the move above has to come first.
    moveClearOfOtherPalettes(*m_panel, area);
}

bool FQOFXParamsPalette::eventFilter(QObject *watched, QEvent *event)
{
    // Esc, the close button, the options menu and the owner all close the panel; nothing refuses.
    if (watched == m_panel.get() && event->type() == QEvent::Close)
        windowWillClose();
    // The base filter returns false, so the Close event still reaches the panel and the window
    // really closes.
    return QObject::eventFilter(watched, event);
}

void FQOFXParamsPalette::windowWillClose()
{
    // The flag is set before the model is closed, so a callback that calls close again during the
    // closing steps returns at once.
    if (std::exchange(m_closed, true))
        return;
    m_controller.close();
    // Deletion waits for the event loop because this may run inside the panel's own Close event,
    // and the palette owns that panel.
    deleteLater();
}

} // namespace fq
