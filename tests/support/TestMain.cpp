// GoogleTest entry point shared by every suite: one QApplication for the whole run, so widget,
// main-queue and GL tests find the event loop they expect, and every process-wide store pointed
// at a temporary folder so no suite touches the user's own settings, logs or caches.
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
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

    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    fq::test::setTestHomePath(home.path());
    fq::AppPaths::setRootForTesting(home.path());
    fq::Defaults::setStoreForTesting(home.filePath(QStringLiteral("defaults.conf")));

    return RUN_ALL_TESTS();
}
