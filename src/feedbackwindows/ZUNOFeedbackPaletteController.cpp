// The feedback palette; see ZUNOFeedbackPaletteController.h.
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"

#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedbackwindows/ZUNOFeedbackPaletteRoot.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Esc hides it, the title bar's close button hides it and saves its frame; every move and resize
// saves the frame.
class ZUNOFeedbackPalettePanel final : public QWidget
{
public:
    // Watches the application object, whose Quit event lets closeEvent tell the end of the program
    // from a close by the user.
    ZUNOFeedbackPalettePanel()
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object sees the events of other objects as well, hence the
        // test of the target.
        if (watched == qApp && event->type() == QEvent::Quit)
            m_quitting = true;
        return QWidget::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            // Goes through the controller instead of QWidget::hide, so that the stored visibility
            // becomes false too.
            ZUNOFeedbackPaletteController::shared().hide();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void moveEvent(QMoveEvent *event) override
    {
        QWidget::moveEvent(event);
        // A change that arrives while the panel is hidden, such as the placing by place(), is not
        // saved as if the user had made it.
        if (isVisible())
            ZUNOFeedbackPaletteController::shared().saveFrame();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (isVisible())
            ZUNOFeedbackPaletteController::shared().saveFrame();
    }
    void closeEvent(QCloseEvent *event) override
    {
        ZUNOFeedbackPaletteController::shared().saveFrame();
        // Quitting closes every window too; only the user's close keeps the palette closed at
        // the next start.
        if (!m_quitting)
            Defaults::shared().setValue(ZUNOFeedbackPaletteController::visibleKey, false);
        // Accepting the close merely hides the panel, since ensurePanel turns WA_DeleteOnClose
        // off.
        QWidget::closeEvent(event);
    }

private:
    bool m_quitting = false;
};

} // namespace

ZUNOFeedbackPaletteController &ZUNOFeedbackPaletteController::shared()
{
    // Allocated once and never deleted, so no destructor runs for it at exit, when the application
    // object may already be gone.
    static auto *controller = new ZUNOFeedbackPaletteController;
    return *controller;
}

// A rectangle at (100, 50) of 330 by 460 becomes "{{100, 50}, {330, 460}}".
QString ZUNOFeedbackPaletteController::rectText(const QRect &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect ZUNOFeedbackPaletteController::parseRect(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\{\\s*\\{\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*\\}\\s*,\\s*\\{\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*\\}\\s*\\}$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    double values[4];
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        values[index] = match.captured(index + 1).toDouble(&ok);
        // The bound keeps the conversion to int, and the sums made with the result, far from
        // overflow.
        if (!ok || !std::isfinite(values[index]) || std::abs(values[index]) > 1e6)
            return {};
    }
    return QRectF(values[0], values[1], values[2], values[3]).toRect();
}

// For an anchor of 1200 by 800 at the origin and a size of 330 by 460, x is 1200 - 330 - 14 = 856
// and y is 800 - 460 - 14 = 326.
QRect ZUNOFeedbackPaletteController::defaultFrame(const QRect &anchor, QSize size)
{
    // Computed by hand because QRect::right() gives x + width - 1, one less than the edge meant
    // here.
    const int right = anchor.x() + anchor.width();
    const int bottom = anchor.y() + anchor.height();
    return { right - size.width() - cornerInset, bottom - size.height() - cornerInset, size.width(), size.height() };
}

// Shrinks before it moves, so the upper limit of a position never lies below the lower one. A
// frame 330 wide at x = 1800, on an area from 0 to 1920, moves to 1590.
QRect ZUNOFeedbackPaletteController::clampedToScreen(const QRect &frame, const QRect &available)
{
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    const int x = std::min(std::max(frame.x(), available.x()), available.x() + available.width() - width);
    const int y = std::min(std::max(frame.y(), available.y()), available.y() + available.height() - height);
    return { x, y, width, height };
}

QWidget *ZUNOFeedbackPaletteController::ensurePanel()
{
    if (m_palette)
        return m_palette;
    auto *panel = new ZUNOFeedbackPalettePanel;
    panel->setObjectName(QStringLiteral("FeedbackPalette"));
    panel->setWindowTitle(QStringLiteral("Feedback"));
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setMinimumSize(minimumSize);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new ZUNOFeedbackPaletteRoot(ZUNOFeedbackChatVM::shared(), ZUNOFeedbackPaletteSettings::shared(), panel));
    panel->resize(contentSize);
    // Has to be set before place(), which reads the size and sets the geometry through this
    // pointer.
    m_palette = panel;
    place();
    // A tool window of a program in the background stays out of the way of the others.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, panel, [this](Qt::ApplicationState state) {
        if (!m_palette)
            return;
        // Only a hide made here sets the flag, so a palette closed by the user does not return
        // when the program becomes active. The stored visibility is left alone, because switching
        // to another program is not closing the palette.
        if (state != Qt::ApplicationActive && m_palette->isVisible()) {
            m_hiddenByInactivity = true;
            m_palette->hide();
        } else if (state == Qt::ApplicationActive && m_hiddenByInactivity) {
            m_hiddenByInactivity = false;
            m_palette->show();
        }
    });
    return panel;
}

// Takes the saved frame or computes a default one, then fits either to a screen. The panel must
// exist already.
void ZUNOFeedbackPaletteController::place()
{
    const QRect saved = parseRect(Defaults::shared().string(frameKey));
    QRect frame;
    // A missing or unreadable entry parses to an empty rectangle and ends in the default branch,
    // as does a frame of 10 points or less either way.
    if (saved.width() > 10 && saved.height() > 10) {
        frame = saved;
    } else {
        // Remains in use only when there is neither a suitable window nor a screen.
        QRect anchor(0, 0, 1200, 800);
        QWidget *main = nullptr;
        // Takes the first visible window that is not a tool window; the active window replaces it
        // when it comes later in the list.
        for (QWidget *candidate : QApplication::topLevelWidgets())
            if (candidate != m_palette && candidate->isVisible() && candidate->isWindow()
                && !(candidate->windowFlags() & Qt::Tool) && (!main || candidate == QApplication::activeWindow()))
                main = candidate;
        if (main)
            anchor = main->frameGeometry();
        else if (QScreen *screen = QGuiApplication::primaryScreen())
            anchor = screen->availableGeometry();
        frame = defaultFrame(anchor, m_palette->size());
    }
    // The centre of a frame saved on a screen that has since been removed may lie on no screen;
    // the primary one is used then.
    if (QScreen *screen = QGuiApplication::screenAt(frame.center()) ? QGuiApplication::screenAt(frame.center())
                                                                     : QGuiApplication::primaryScreen())
        frame = clampedToScreen(frame, screen->availableGeometry());
    m_palette->setGeometry(frame);
}

// The toggle, the drop and the restore at start all show the palette through here, so the stored
// visibility becomes true in one place.
void ZUNOFeedbackPaletteController::showInFront()
{
    QWidget *panel = ensurePanel();
    m_hiddenByInactivity = false;
    panel->show();
    panel->raise();
    panel->activateWindow();
    Defaults::shared().setValue(visibleKey, true);
}

void ZUNOFeedbackPaletteController::restoreIfVisible()
{
    if (Defaults::shared().boolValue(visibleKey))
        showInFront();
}

void ZUNOFeedbackPaletteController::toggle()
{
    if (isVisible()) {
        hide();
        return;
    }
    showInFront();
}

void ZUNOFeedbackPaletteController::open()
{
    showInFront();
}

// Also clears the inactivity flag; otherwise a palette hidden on request while the program is in
// the background would come back at the next activation. It works before the panel exists, and
// then only the stored value changes.
void ZUNOFeedbackPaletteController::hide()
{
    if (m_palette)
        m_palette->hide();
    m_hiddenByInactivity = false;
    Defaults::shared().setValue(visibleKey, false);
}

// Without a panel there is no frame to save, and the stored one stays as it is.
void ZUNOFeedbackPaletteController::saveFrame()
{
    if (m_palette)
        Defaults::shared().setValue(frameKey, rectText(m_palette->geometry()));
}

bool ZUNOFeedbackPaletteController::isVisible() const
{
    return m_palette && m_palette->isVisible();
}

} // namespace fq
