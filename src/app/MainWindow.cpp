// The main window; see MainWindow.h.
#include "app/MainWindow.h"

#include "platform/defaults/Defaults.h"
#include "window/NewContentView.h"

namespace fq {

// Hosts the browser's content view as the central widget and keeps the window's frame in the
// defaults between runs. Closing the window stores the frame; restoring it is left to a call of
// restoreFrame(). The first show starts the content and then emits firstShown.
MainWindow::MainWindow(QWidget *parent)
    : MainWindow(NewContentView::Services{}, parent)
{ }

MainWindow::MainWindow(NewContentView::Services services, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("MainWindow"));
    m_content = new NewContentView(std::move(services), this);
    setCentralWidget(m_content);
    resize(1280, 800);
}

void MainWindow::saveFrame() const
{
    Defaults::shared().setValue(geometryKey, saveGeometry());
}

bool MainWindow::restoreFrame()
{
    const QVariant stored = Defaults::shared().value(geometryKey);
    return stored.isValid() && restoreGeometry(stored.toByteArray());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window gets further show events, for instance after being hidden; the content must start
    // just once.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The grid has the keyboard at start, and the last folder comes back.
    m_content->appear();
    Q_EMIT firstShown();
}

} // namespace fq
