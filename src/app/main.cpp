// Process entry of the Fenquill application.
#include "app/MainWindow.h"

#include <QtWidgets/QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    fq::MainWindow window;
    window.show();
    return app.exec();
}
