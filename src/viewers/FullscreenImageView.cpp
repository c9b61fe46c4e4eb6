/*
 * Shows the selected image full screen and turns the host window's keys into actions on it. The
 * host's Selection callbacks supply the image: selectionDidChange reads the selected URL and, when
 * it differs from the one shown, replaces the viewer widget and then refreshes the labels and
 * layout. Keys arrive through an application-wide event filter that is installed from
 * enterHostWindow to leaveHostWindow. Navigation does not touch the picture: it asks the host
 * through selectImage, and the new image appears once selectionDidChange is called. Closing and
 * raw editing likewise leave as signals, and zoom commands are posted as notifications.
 */
#include "viewers/FullscreenImageView.h"

#include "commands/OpenWithPreferences.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "viewers/FullscreenCameraPill.h"
#include "viewers/FullscreenGLView.h"
#include "xmp/XMPOrientationService.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace fq {
namespace {

// Physical keys by their XKB codes, with the Qt key for events that carry none.
enum class Key { left, right, up, space, escape, equal, minus, z, e, other };

// Goes by key position first, so a shortcut stays in place on other keyboard layouts: code 52 is
// Key::z even where that key types a Y. A nonzero code missing from the table is Key::other at
// once; only events with scan code 0, such as synthesized ones, are judged by their Qt key.
Key physicalKey(const QKeyEvent *event)
{
    switch (event->nativeScanCode()) {
    case 113: return Key::left;
    case 114: return Key::right;
    case 111: return Key::up;
    case 65: return Key::space;
    case 9: return Key::escape;
    case 21: case 86: return Key::equal;
    case 20: case 82: return Key::minus;
    case 52: return Key::z;
    case 26: return Key::e;
    case 0: break;
    default: return Key::other;
    }
    switch (event->key()) {
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Space: return Key::space;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Equal: case Qt::Key_Plus: return Key::equal;
    case Qt::Key_Minus: return Key::minus;
    case Qt::Key_Z: return Key::z;
    case Qt::Key_E: return Key::e;
    default: return Key::other;
    }
}

// Plain text keeps a file name that contains markup from being rendered as rich text. The labels
// lie above the viewer, so they let mouse events fall through to it; otherwise dragging or
// scrolling over a caption would do nothing.
QLabel *overlayLabel(QWidget *parent, const QString &style)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The information lines stay readable over a bright image.
void addTextShadow(QLabel *label)
{
    auto *shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(8); // a blur of radius 4
    shadow->setOffset(0, 0);
    label->setGraphicsEffect(shadow);
}

} // namespace

FullscreenImageView::FullscreenImageView(
    QStringList allImages, Selection selection, std::shared_ptr<FullscreenLevelSource> source, QWidget *parent)
    : QWidget(parent)
    , m_allImages(std::move(allImages))
    , m_selection(std::move(selection))
    , m_source(std::move(source))
{
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    m_empty = overlayLabel(this, QStringLiteral("color: white;"));
    m_empty->setText(tr("No image selected"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_title = overlayLabel(this, QStringLiteral("color: white; font-weight: 600;"));
    m_title->setObjectName(QStringLiteral("FullscreenTitle"));
    m_resolution = overlayLabel(this, QStringLiteral("color: gray;"));
    m_pixelSize = overlayLabel(this, QStringLiteral("color: rgba(255,255,255,204);"));
    for (QLabel *line : { m_title, m_resolution, m_pixelSize })
        addTextShadow(line);
    m_hints = overlayLabel(this, QStringLiteral("color: rgba(255,255,255,153);"));
    m_hints->setText(tr("SPACE, ESC or Ctrl+↑ to close") + QLatin1Char('\n') + tr("← → to navigate"));
    m_hints->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_pill = new FullscreenCameraPill(this);
    m_edit = new QPushButton(this);
    m_edit->setStyleSheet(QStringLiteral("QPushButton { color: white; font-weight: 600; background: rgba(255,255,255,41);"
                                         " border: 1px solid rgba(255,255,255,64); border-radius: 16px; padding: 9px 16px; }"));
    m_edit->setFocusPolicy(Qt::NoFocus);
    m_edit->setIconSize(QSize(16, 16));
    connect(m_edit, &QPushButton::clicked, this, &FullscreenImageView::editSelected);
    // Must come last, since it fills and places all the child widgets created above. It also makes
    // the first viewer when an image is already selected.
    selectionDidChange();
}

FullscreenImageView::~FullscreenImageView()
{
    // A view destroyed while still shown must give the window its flag back here, because once
    // this destructor has run the base class can no longer reach this class's hideEvent.
    leaveHostWindow();
}

// Asks the host for its selection at the moment of the call instead of using m_shownURL. The
// result is empty when nothing is selected or the selected image is not in the list; an image
// listed twice counts as its first position.
std::optional<int> FullscreenImageView::currentIndex() const
{
    const std::optional<QString> selected = m_selection.selectedImage ? m_selection.selectedImage() : std::nullopt;
    if (!selected)
        return std::nullopt;
    const qsizetype index = m_allImages.indexOf(*selected);
    return index < 0 ? std::nullopt : std::optional(int(index));
}

// May be called repeatedly: with an unchanged image the viewer, and so its zoom, is kept and only
// the labels and layout are refreshed. When the selection becomes empty the viewer is deleted and
// the "No image selected" text shows.
void FullscreenImageView::selectionDidChange()
{
    const std::optional<QString> selected = m_selection.selectedImage ? m_selection.selectedImage() : std::nullopt;
    if (selected != m_shownURL) {
        m_shownURL = selected;
        delete m_viewer;
        m_viewer = nullptr;
        if (selected) {
            // Every image gets a viewer of its own, at zoom 1.
            m_viewer = new FullscreenGLView(*selected, m_source, this);
            m_viewer->lower();
            connect(m_viewer, &FullscreenGLView::currentResolutionChanged, this, &FullscreenImageView::updateLabels);
            m_viewer->show();
            // While the view is hidden the focus is left alone; enterHostWindow gives it to the
            // viewer when the view is shown.
            if (isVisible())
                m_viewer->setFocus();
            m_pill->setImageURL(*selected);
        }
        m_empty->setVisible(!selected);
        m_pill->setVisible(false);
        prefetchNeighbors();
    }
    updateLabels();
    layoutOverlays();
}

QString FullscreenImageView::resolutionText() const
{
    return m_viewer ? m_viewer->currentResolution() : QString();
}

// Returns an empty string when there is no image, no callback, or a size that is unknown or not
// positive; updateLabels then hides the line. A stored 6000 by 4000 image whose orientation swaps
// the sides reads "4000 × 6000".
QString FullscreenImageView::pixelSizeText() const
{
    if (!m_shownURL || !m_selection.pixelSize)
        return {};
    std::optional<QSizeF> size = m_selection.pixelSize(*m_shownURL);
    if (!size || size->isEmpty())
        return {};
    // The file states its stored pixels; a portrait is shown, and so described, upright.
    if (XMPOrientationService::shared().effectiveOrientation(*m_shownURL).swapsDimensions())
        size->transpose();
    return QStringLiteral("%1 × %2").arg(qint64(size->width())).arg(qint64(size->height()));
}

void FullscreenImageView::updateLabels()
{
    QString title;
    if (m_shownURL) {
        title = path::lastComponent(*m_shownURL);
        // The counter starts at 1, so index 2 of 12 reads [3/12]. It is left out for an image that
        // is not in the list.
        if (const auto index = currentIndex())
            title += QStringLiteral("   [%1/%2]").arg(*index + 1).arg(m_allImages.size());
    }
    m_title->setText(title);
    const QString pixels = pixelSizeText();
    m_pixelSize->setText(pixels);
    m_pixelSize->setVisible(!pixels.isEmpty());
    const QString resolution = resolutionText();
    m_resolution->setText(resolution.isEmpty() ? QString() : QStringLiteral("Cache: ") + resolution);
    // The colour depends on the marker inside the viewer's text: green for "(RAM)", orange for
    // "(DISK)", grey for anything else, including "Loading...". Rewording those markers in the
    // viewer's text would turn the line grey.
    const char *colour = resolution.contains(QLatin1String("(RAM)")) ? "rgba(0,200,0,230)"
        : resolution.contains(QLatin1String("(DISK)"))                 ? "rgba(255,149,0,230)"
                                                                         : "rgba(142,142,147,230)";
    m_resolution->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    const QString edit = m_shownURL ? OpenWithPreferences::editMenuTitle(*m_shownURL) : tr("Edit");
    m_edit->setText(edit + QStringLiteral("   Ctrl+E"));
    // This program's own editor is the edit target, and there is no editor window yet.
    m_edit->setEnabled(m_shownURL
        && (OpenWithPreferences::editTarget(*m_shownURL).kind != OpenWithPreferences::EditTarget::Kind::Fenquill
            || OpenWithPreferences::currentLauncher().openOwnEditor));
    // The editor's own icon, else the develop symbol.
    const QIcon editor = m_shownURL ? OpenWithPreferences::editorIcon(*m_shownURL) : QIcon();
    m_edit->setIcon(editor.isNull() ? Symbols::icon(QStringLiteral("slider.horizontal.3"), Qt::white, 16) : editor);
    m_edit->setToolTip(plainToolTip(edit + QStringLiteral(" (Ctrl+E)")));
    // The new texts and icon change the widths, and the right-aligned widgets are placed by their
    // width.
    layoutOverlays();
}

// Positions everything by hand, without a Qt layout, because the overlays sit on top of the
// viewer. Each widget is sized before it is moved, since the right and bottom edges and the rows
// below the title are computed from the sizes.
void FullscreenImageView::layoutOverlays()
{
    const QRect area = rect();
    if (m_viewer)
        m_viewer->setGeometry(area);
    m_empty->setGeometry(area);
    m_title->adjustSize();
    m_title->move(16, 12);
    m_pixelSize->adjustSize();
    m_pixelSize->move(16, 16 + m_title->height());
    m_resolution->adjustSize();
    m_resolution->move(16, 20 + m_title->height() + (m_pixelSize->isVisible() ? m_pixelSize->height() : 0));
    m_hints->adjustSize();
    m_hints->move(area.width() - m_hints->width() - 16, 12);
    m_edit->adjustSize();
    m_edit->move(area.width() - m_edit->width() - 18, area.height() - m_edit->height() - 18);
    m_pill->adjustSize();
    m_pill->move(18, area.height() - m_pill->height() - 18);
    if (m_feedbackButton) {
        m_feedbackButton->adjustSize();
        // Left of the Edit button, their centres on one line.
        m_feedbackButton->move(m_edit->x() - m_feedbackButton->width() - 4,
            m_edit->y() + (m_edit->height() - m_feedbackButton->height()) / 2);
        m_feedbackButton->raise();
    }
    for (QWidget *overlay : { static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_resolution),
             static_cast<QWidget *>(m_pixelSize),
             static_cast<QWidget *>(m_hints), static_cast<QWidget *>(m_edit), static_cast<QWidget *>(m_pill) })
        overlay->raise();
}

// Takes ownership of the button and deletes the one held before; null only removes it. The pointer
// is guarded, so a button destroyed elsewhere simply drops out of the layout.
void FullscreenImageView::setFeedbackButton(QWidget *button)
{
    delete m_feedbackButton;
    m_feedbackButton = button;
    if (!button)
        return;
    button->setParent(this);
    // A click must not take the keys from the viewer.
    button->setFocusPolicy(Qt::NoFocus);
    // Setting a new parent hides a widget in Qt, so it has to be shown again.
    button->show();
    layoutOverlays();
}

void FullscreenImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

// The target is fixed now but selected from the main queue, after the current key event has
// finished. Selecting can lead to selectionDidChange, which deletes the viewer that may still be
// handling that event. The weak pointer covers the view going away in between.
void FullscreenImageView::navigateNext()
{
    const auto index = currentIndex();
    if (!index || m_allImages.isEmpty())
        return;
    // Wraps from the last image to the first: index 4 of 5 gives 5 % 5 = 0.
    const QString target = m_allImages[(*index + 1) % m_allImages.size()];
    QPointer<FullscreenImageView> weak(this);
    DispatchQueue::main().async([weak, target] {
        if (weak && weak->m_selection.selectImage)
            weak->m_selection.selectImage(target);
    });
}

void FullscreenImageView::navigatePrevious()
{
    const auto index = currentIndex();
    if (!index || m_allImages.isEmpty())
        return;
    // The size is added before subtracting, because C++ would give a negative remainder for the
    // first image: index 0 of 5 gives 4 % 5 = 4.
    const QString target = m_allImages[(*index + m_allImages.size() - 1) % m_allImages.size()];
    QPointer<FullscreenImageView> weak(this);
    DispatchQueue::main().async([weak, target] {
        if (weak && weak->m_selection.selectImage)
            weak->m_selection.selectImage(target);
    });
}

void FullscreenImageView::prefetchNeighbors()
{
    const auto index = currentIndex();
    if (!index || !m_source)
        return;
    // The smallest level of both neighbours, without wrapping; nothing waits for them.
    if (*index > 0)
        m_source->requestLevel(m_allImages[*index - 1], 256, [](std::optional<QImage>) { });
    if (*index < m_allImages.size() - 1)
        m_source->requestLevel(m_allImages[*index + 1], 256, [](std::optional<QImage>) { });
}

// Broadcasts the command without naming a sender; observers read it from the user info.
// handleKeyEvent sends "zoomIn", "zoomOut", "zoomModeOn" and "zoomModeOff".
void FullscreenImageView::postCameraCommand(const QString &command)
{
    NotificationCenter::defaultCenter().post(
        notification::FQFullscreenCameraCommand, nullptr, { { QString(userInfoKey::command), command } });
}

void FullscreenImageView::editSelected()
{
    if (!m_shownURL)
        return;
    // Copied first, since whoever handles closeRequested may change the selection and with it
    // m_shownURL.
    const QString url = *m_shownURL;
    emit closeRequested();
    if (OpenWithPreferences::editTarget(url).kind == OpenWithPreferences::EditTarget::Kind::Fenquill)
        OpenWithPreferences::openInOwnEditor(url);
    else
        OpenWithPreferences::open({ url });
}

void FullscreenImageView::enterHostWindow()
{
    // The window the viewer covers, active or not: without a window manager (or before it
    // answers) the window is never reported active, and its keys would pass the viewer by.
    QWidget *host = window();
    // Entering twice is expected, as both the main window and the show event call this. Only the
    // first call records the flag; a second one would save the value set here as if it were the
    // window's own, and leaving would then keep the window on top.
    if (host && !m_hostWindow) {
        m_hostWindow = host;
        if (QWindow *handle = host->windowHandle()) {
            m_savedStaysOnTop = handle->flags().testFlag(Qt::WindowStaysOnTopHint);
            handle->setFlag(Qt::WindowStaysOnTopHint, true);
        }
    }
    if (!m_monitorInstalled) {
        // The filter sits on the application because keys go to whichever widget has the focus,
        // which may be outside this view.
        qApp->installEventFilter(this);
        m_monitorInstalled = true;
    }
    if (m_viewer)
        m_viewer->setFocus();
    prefetchNeighbors();
}

// Undoes enterHostWindow and can run more than once, since each part checks its own state. The
// window gets back the flag it had before, so one that was already on top stays there. The flag is
// restored before the host pointer is cleared, as the pointer is needed for it.
void FullscreenImageView::leaveHostWindow()
{
    if (m_source)
        m_source->setPriorityImage(std::nullopt);
    if (m_hostWindow && m_savedStaysOnTop) {
        if (QWindow *handle = m_hostWindow->windowHandle())
            handle->setFlag(Qt::WindowStaysOnTopHint, *m_savedStaysOnTop);
    }
    m_hostWindow.clear();
    if (m_monitorInstalled) {
        qApp->removeEventFilter(this);
        m_monitorInstalled = false;
    }
}

void FullscreenImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    enterHostWindow();
}

void FullscreenImageView::hideEvent(QHideEvent *event)
{
    leaveHostWindow();
    QWidget::hideEvent(event);
}

bool FullscreenImageView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only keys of the host window; a palette or another window keeps its own.
    if (!widget || !m_hostWindow || widget->window() != m_hostWindow)
        return QWidget::eventFilter(watched, event);
    // Each key reaches the filter once per receiver on its way up; act on the first.
    if (widget != QApplication::focusWidget() && QApplication::focusWidget())
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        // The menu shortcuts must not take the viewer's keys: claim them before the menus do.
        QKeyEvent probe(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
            key->nativeModifiers(), key->text(), key->isAutoRepeat());
        // Qt sends this event ahead of the key press of the same stroke. The action runs already
        // here, and accepting the event keeps the shortcut system from matching it.
        const bool ours = handleKeyEvent(&probe);
        if (ours)
            event->accept();
        m_swallowNextPress = ours;
        return ours;
    }
    // The stroke was carried out at its override, so its press is dropped; otherwise one arrow key
    // would move two images.
    if (type == QEvent::KeyPress && m_swallowNextPress) {
        m_swallowNextPress = false;
        return true;
    }
    if (handleKeyEvent(key))
        return true;
    // A key let through that reached the viewer goes on to the grid behind: the window manager
    // decides whether the viewer or the grid has the focus when the viewer opens.
    if (m_passThrough && !m_forwarding && (widget == this || isAncestorOf(widget))) {
        QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
            key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
        // Sending passes through this same application filter again; the flag keeps the nested
        // call from forwarding the key once more.
        m_forwarding = true;
        QCoreApplication::sendEvent(m_passThrough, &forwarded);
        m_forwarding = false;
        return true;
    }
    return false;
}

// Returns true when the key is used up. False lets it travel on, to the pass-through widget or the
// normal receiver. Presses and overrides share the switch below; releases matter only for zoom
// mode.
bool FullscreenImageView::handleKeyEvent(QKeyEvent *event)
{
    const Key key = physicalKey(event);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    const bool commandOrControl = command || modifiers.testFlag(Qt::MetaModifier);
    QPointer<FullscreenImageView> weak(this);
    // Closing can tear down this view, so such actions wait on the main queue until the key event
    // has left the filter.
    auto later = [weak](void (FullscreenImageView::*action)()) {
        DispatchQueue::main().async([weak, action] {
            if (weak)
                (weak.data()->*action)();
        });
    };
    if (event->type() == QEvent::KeyRelease) {
        // A release flagged as auto-repeat does not end zoom mode.
        if (key == Key::z && !event->isAutoRepeat()) {
            postCameraCommand(QStringLiteral("zoomModeOff"));
            return true;
        }
        return false;
    }
    switch (key) {
    case Key::left:
        navigatePrevious();
        return true;
    case Key::right:
        navigateNext();
        return true;
    case Key::up:
        if (!command)
            return false;
        later(&FullscreenImageView::requestClose);
        return true;
    case Key::space:
    case Key::escape:
        later(&FullscreenImageView::requestClose);
        return true;
    case Key::equal:
    case Key::minus:
        if (!commandOrControl)
            return false;
        postCameraCommand(key == Key::equal ? QStringLiteral("zoomIn") : QStringLiteral("zoomOut"));
        return true;
    case Key::z:
        // Z with Ctrl or Meta is not taken, which leaves it free for a menu shortcut.
        if (commandOrControl)
            return false;
        // Holding the key posts the command once; its repeats are still consumed so that they do
        // not reach the grid.
        if (!event->isAutoRepeat())
            postCameraCommand(QStringLiteral("zoomModeOn"));
        return true;
    case Key::e:
        if (!command)
            return false;
        later(&FullscreenImageView::requestRawEditor);
        return true;
    case Key::other:
        break;
    }
    return false;
}

void FullscreenImageView::requestClose()
{
    emit closeRequested();
}

void FullscreenImageView::requestRawEditor()
{
    if (!m_shownURL)
        return;
    const QString url = *m_shownURL;
    // Another signal follows this one, so a slot connected to closeRequested must not delete the
    // view directly.
    emit closeRequested();
    emit openInRawEditor(url);
}

} // namespace fq
