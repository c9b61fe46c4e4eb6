// The settings window; see SettingsWindow.h.
#include "app/SettingsWindow.h"

#include "preferences/PreferencesView.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Keeps one fixed-size window whose settings view exists only between a show and the next close.
// The constructor makes an empty layout; showEvent puts a view into it, and closeEvent takes the
// view out and deletes it later. showOver places the window only while it is hidden, so an open
// one stays where the user moved it.
SettingsWindow::SettingsWindow(QWidget *parent, PreferencesServices services)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(tr("Settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(PreferencesView::kSize);
}

PreferencesView *SettingsWindow::view() const
{
    return m_view;
}

// For an 800 x 600 window with a 32 pixel title bar over an anchor of 1600 x 1000 at (100, 100),
// the height is 632, x is 100 + 800 / 2 = 500 and y is 100 + 368 / 3 = 222. On a 1920 x 1080
// screen at the origin both limits leave that unchanged.
QPoint SettingsWindow::placement(QSize size, const QRect &anchor, const QRect &available, int titleBar)
{
    const int height = size.height() + titleBar;
    int x = anchor.x() + (anchor.width() - size.width()) / 2;
    int y = anchor.y() + (anchor.height() - height) / 3;
    // The lower bound is applied last, so a window wider than the screen area keeps its left edge
    // visible.
    x = std::max(available.left(), std::min(x, available.left() + available.width() - size.width()));
    y = std::max(available.top(), std::min(y, available.top() + available.height() - height));
    return { x, y };
}

void SettingsWindow::showOver(const QWidget *anchor)
{
    if (!isVisible()) {
        QScreen *screen = anchor ? anchor->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            const QRect around = anchor && anchor->isVisible() ? anchor->frameGeometry() : available;
            // Before the first show the window manager's frame is unknown: a usual title bar.
            const int titleBar = testAttribute(Qt::WA_WState_Created) && frameGeometry().height() > height()
                ? geometry().top() - frameGeometry().top()
                : 32;
            move(placement(size(), around, available, titleBar));
        }
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    if (!m_view) {
        m_view = new PreferencesView(m_services, this);
        layout()->addWidget(m_view);
    }
    QWidget::showEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // The panes' state lives only as long as the window shows them.
    if (PreferencesView *view = m_view) {
        // Cleared before the deferred deletion, so a show that comes first builds a new view.
        m_view = nullptr;
        view->hide();
        view->deleteLater();
    }
    QWidget::closeEvent(event);
}

} // namespace fq
