/*
 * Runs the palette window and decides where it stands. The panel starts as a window that refuses
 * focus; editing a field lifts that until the window is deactivated. Once a name is set, showing,
 * moving or resizing the visible panel stores its frame, and setting the name brings a stored
 * frame back. The free functions hand screen and window rectangles to palette_geometry and apply
 * the origin it returns. showPaletteBeside ties them together: place, take over the owner's
 * shortcuts, show, then pull the panel into its screen.
 */
#include "palettes/FQPalettePanel.h"


#include "platform/defaults/Defaults.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/WindowTranslucency.h"

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

QRectF toRectF(const QRect &rect)
{
    return QRectF(rect.x(), rect.y(), rect.width(), rect.height());
}

QPoint roundedPoint(const QPointF &point)
{
    return { int(std::lround(point.x())), int(std::lround(point.y())) };
}

// The window property that holds the rectangles a window keeps clear of palettes.
constexpr const char *kKeepClearProperty = "fqPaletteKeepClear";

bool isTextEditor(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget);
}

// Only Wayland forbids clients to place their windows; there the compositor moves the palette.
bool compositorMovesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

FQPalettePanel::FQPalettePanel(QWidget *content)
    : QWidget(nullptr,
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
              | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_translucent = windowTranslucencyAvailable();
    // Set before the native window exists, since Qt picks the window's surface format when it
    // creates it. paletteBody later relies on the same stored answer.
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        setContentView(content);
}

FQPalettePanel::~FQPalettePanel() = default;

void FQPalettePanel::setContentView(QWidget *content)
{
    if (m_content == content)
        return;
    // The old content dies at once, so pointers got earlier from contentView() dangle; its
    // destruction also takes it out of the layout. Passing null leaves the panel empty.
    delete m_content;
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void FQPalettePanel::orderFront()
{
    show();
    raise();
}

void FQPalettePanel::orderOut()
{
    // focusWidget() gives the panel's own focus child even while another window is active. The
    // focus is cleared before hiding so that the field finishes its edit while still on screen.
    QWidget *focus = focusWidget();
    if (focus && isTextEditor(focus))
        focus->clearFocus();
    hide();
}

QString FQPalettePanel::savedFrameKey(const QString &autosaveName)
{
    return windowframe::key(autosaveName);
}

bool FQPalettePanel::hasSavedFrame() const
{
    return !m_autosaveName.isEmpty() && Defaults::shared().contains(savedFrameKey(m_autosaveName));
}

void FQPalettePanel::setFrameAutosaveName(const QString &name)
{
    m_autosaveName = name;
    if (name.isEmpty())
        return;
    // An unreadable frame is ignored and overwritten later.
    const std::optional<QRect> frame = windowframe::stored(name);
    if (!frame)
        return;
    // The present size limits win over the stored size: a panel fixed at 280 × 400 with a stored
    // 300 × 350 stays 280 × 400 and takes just the position.
    setGeometry(QRect(frame->topLeft(), frame->size().expandedTo(minimumSize()).boundedTo(maximumSize())));
}

void FQPalettePanel::saveFrame() const
{
    // Moves of a hidden panel, such as the placement before its first show, aren't stored;
    // showEvent stores the frame once the panel is visible.
    if (m_autosaveName.isEmpty() || !isVisible())
        return;
    windowframe::store(m_autosaveName, geometry());
}

void FQPalettePanel::acceptKeyboardForEditing(QWidget *field)
{
    // The flag has to change before the activation, because a window that doesn't accept focus
    // isn't given the keyboard.
    setAcceptsKeyboard(true);
    activateWindow();
    if (field)
        field->setFocus(Qt::MouseFocusReason);
}

void FQPalettePanel::setAcceptsKeyboard(bool accepts)
{
    if (m_acceptsKeyboard == accepts)
        return;
    m_acceptsKeyboard = accepts;
    // Through the native window, so that a shown panel is not hidden and shown again.
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

void FQPalettePanel::beginWindowDrag(const QPointF &globalPosition)
{
    // When the system move starts, m_dragGrab stays empty, so the continue and end calls do
    // nothing and the compositor owns the drag.
    if (compositorMovesWindows() && windowHandle() && windowHandle()->startSystemMove())
        return;
    // With the pointer at (510, 320) and the panel at (500, 300) the grab is (10, 20); a pointer
    // at (600, 400) then puts the panel at (590, 380).
    m_dragGrab = globalPosition - QPointF(pos());
}

void FQPalettePanel::continueWindowDrag(const QPointF &globalPosition)
{
    if (m_dragGrab)
        move(roundedPoint(globalPosition - *m_dragGrab));
}

void FQPalettePanel::endWindowDrag()
{
    if (!m_dragGrab)
        return;
    m_dragGrab.reset();
    keepPaletteReachable(this);
}

bool FQPalettePanel::isPaletteWindow(const QWidget *widget)
{
    return widget && qobject_cast<const FQPalettePanel *>(widget->window());
}

void FQPalettePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A callback replaces close() entirely, so it must hide the panel itself if Esc is to do so.
    if (onCloseRequested)
        onCloseRequested();
    else
        close();
}

void FQPalettePanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    saveFrame();
}

void FQPalettePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    saveFrame();
}

void FQPalettePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A native window made after acceptKeyboardForEditing carries the widget's own flags.
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !m_acceptsKeyboard);
    saveFrame();
}

void FQPalettePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        setAcceptsKeyboard(false);
}

// For a panel without translucency, radius 9 and alpha 242 become radius 0 and alpha 255. A widget
// in no panel gets the values it asked for.
PaletteBody paletteBody(const QWidget *inside, qreal cornerRadius, const QColor &colour)
{
    const auto *panel = inside ? qobject_cast<const FQPalettePanel *>(inside->window()) : nullptr;
    if (!panel || panel->isTranslucent())
        return { cornerRadius, colour };
    QColor opaque = colour;
    opaque.setAlphaF(1.0);
    return { 0.0, opaque };
}

// Works with the available geometry, which leaves out docks and task bars. On an empty result the
// callers leave the window where it is.
std::optional<QRect> bestVisibleFrame(const QRect &rect)
{
    QList<QRectF> frames;
    for (const QScreen *screen : QGuiApplication::screens())
        frames.append(toRectF(screen->availableGeometry()));
    std::optional<QRectF> main;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        main = toRectF(primary->availableGeometry());
    const std::optional<QRectF> best = palette_geometry::bestVisibleFrame(toRectF(rect), frames, main);
    if (!best)
        return std::nullopt;
    return best->toRect();
}

void placePalette(FQPalettePanel &panel, FQPaletteAnchor anchor, QWidget *ownerWindow)
{
    QWidget *owner = ownerWindow ? ownerWindow->window() : nullptr;
    // The owner's screen comes first, then the active window's, then the primary one; with none of
    // them the panel keeps its position.
    const QScreen *screen = owner ? owner->screen() : nullptr;
    if (!screen) {
        if (const QWidget *active = QApplication::activeWindow())
            screen = active->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    std::optional<QRectF> ownerFrame;
    if (owner)
        ownerFrame = toRectF(owner->frameGeometry());
    const QRectF area = palette_geometry::placementArea(toRectF(screen->availableGeometry()), ownerFrame);
    // Uses the panel's current size, so that must be settled beforehand. This move comes first
    // because the next call searches from the panel's geometry.
    panel.move(roundedPoint(palette_geometry::anchoredOrigin(QSizeF(panel.size()), anchor, area)));
    moveClearOfOtherPalettes(panel, area.toAlignedRect());
}

void moveClearOfOtherPalettes(FQPalettePanel &panel, const QRect &area)
{
    QList<QRectF> others;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window == &panel || !window->isVisible())
            continue;
        if (qobject_cast<FQPalettePanel *>(window))
            others.append(toRectF(window->geometry()));
        // Asked of palettes too, so one window can add both its frame and its kept rectangles.
        // Hidden windows were skipped above, so their kept places don't count.
        for (const QRect &kept : paletteKeepClearAreas(window))
            others.append(toRectF(kept));
    }
    const QPointF origin = palette_geometry::clearOfOthers(toRectF(panel.geometry()), others, toRectF(area));
    // Ignoring tiny differences spares a move, and with it another store of the frame.
    if (palette_geometry::movedMoreThanHalfAPoint(QPointF(panel.pos()), origin))
        panel.move(roundedPoint(origin));
}

void setPaletteKeepClearAreas(QWidget *window, const QList<QRect> &areas)
{
    if (!window)
        return;
    // Kept on the top-level window, and written before the loop because moveClearOfOtherPalettes
    // reads it back from there.
    window->window()->setProperty(kKeepClearProperty, QVariant::fromValue(areas));
    if (areas.isEmpty())
        return;
    for (QWidget *palette : QApplication::topLevelWidgets()) {
        auto *panel = qobject_cast<FQPalettePanel *>(palette);
        if (!panel || !panel->isVisible())
            continue;
        const QRect frame = panel->geometry();
        // Palettes that touch none of the areas stay where the user put them.
        const bool covers = std::any_of(areas.cbegin(), areas.cend(),
            [&frame](const QRect &kept) { return kept.intersects(frame); });
        if (!covers)
            continue;
        // Palettes move one after another, so each search sees the new places of those moved
        // before it.
        if (const std::optional<QRect> visible = bestVisibleFrame(frame))
            moveClearOfOtherPalettes(*panel, *visible);
    }
}

QList<QRect> paletteKeepClearAreas(const QWidget *window)
{
    // A window without the property yields an invalid variant, which converts to an empty list.
    return window ? window->window()->property(kKeepClearProperty).value<QList<QRect>>() : QList<QRect>();
}

void keepPaletteReachable(QWidget *window)
{
    if (!window)
        return;
    const QRect frame = window->geometry();
    const std::optional<QRect> visible = bestVisibleFrame(frame);
    if (!visible)
        return;
    const QPointF origin = palette_geometry::reachableOrigin(toRectF(frame), toRectF(*visible));
    if (palette_geometry::movedMoreThanHalfAPoint(QPointF(frame.topLeft()), origin))
        window->move(roundedPoint(origin));
}

void servesWindowShortcuts(FQPalettePanel &panel, QWidget *ownerWindow)
{
    // actions() returns a copy, so removing while looping is allowed. The property marks actions
    // borrowed from an owner, and the panel's own actions stay.
    for (QAction *action : panel.actions()) {
        if (action->property("fq.ownerWindowAction").toBool())
            panel.removeAction(action);
    }
    if (!ownerWindow)
        return;
    // A palette serves its window: the window's shortcuts (Undo, Redo) work while the palette has
    // the keyboard, as they do in the window.
    for (QAction *action : ownerWindow->actions()) {
        // Application-wide shortcuts reach the palette anyway, and narrower ones belong to their
        // widget.
        if (action->shortcut().isEmpty() || action->shortcutContext() != Qt::WindowShortcut)
            continue;
        action->setProperty("fq.ownerWindowAction", true);
        // addAction doesn't take ownership: the action still belongs to its owner, and Qt drops it
        // from the panel when it is destroyed.
        panel.addAction(action);
    }
}

void showPaletteBeside(
    FQPalettePanel &panel, FQPaletteAnchor anchor, QWidget *ownerWindow, bool placeIfNoSavedFrame)
{
    // Placed before it is shown, so the panel doesn't appear in one spot and then jump.
    if (placeIfNoSavedFrame && !panel.hasSavedFrame())
        placePalette(panel, anchor, ownerWindow);
    servesWindowShortcuts(panel, ownerWindow);
    panel.orderFront();
    // Read after showing, and checked for restored frames as well: one saved on a screen that is
    // now gone is brought back onto a present one.
    const QRect frame = panel.geometry();
    const std::optional<QRect> visible = bestVisibleFrame(frame);
    if (!visible)
        return;
    const QPointF origin = palette_geometry::clampIntoArea(toRectF(frame), toRectF(*visible));
    if (palette_geometry::movedMoreThanHalfAPoint(QPointF(frame.topLeft()), origin))
        panel.move(roundedPoint(origin));
}

} // namespace fq
