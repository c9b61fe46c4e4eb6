#include "app/MainWindow.h"

#include <QtWidgets/QLabel>

namespace fq {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Fenquill"));
    setObjectName(QStringLiteral("MainWindow"));
    auto *placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("BrowserContent"));
    setCentralWidget(placeholder);
    resize(1280, 800);
}

} // namespace fq
