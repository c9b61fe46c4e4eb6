// The main window; see MainWindow.h.
#include "app/MainWindow.h"

#include "window/NewContentView.h"

namespace fq {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("MainWindow"));
    m_content = new NewContentView(this);
    setCentralWidget(m_content);
    resize(1280, 800);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    Q_EMIT firstShown();
}

} // namespace fq
