// GoogleTest entry point shared by every suite: one QApplication for the whole run, so widget,
// main-queue and GL tests find the event loop they expect.
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    // QApplication adopts the environment's locale for C functions too; keep that, so the
    // Italian-locale run really formats with a decimal comma wherever code forgets the C locale.
    std::setlocale(LC_ALL, "");
    return RUN_ALL_TESTS();
}
