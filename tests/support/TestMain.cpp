// GoogleTest entry point shared by every suite: one QApplication for the whole run, so widget,
// main-queue and GL tests find the event loop they expect, and every process-wide store pointed
// at a temporary folder so no suite touches the user's own settings, logs or caches.
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/ForegroundWork.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define FQ_TEST_LEAK_CHECK 1
#endif

namespace {

// A test that points the program's folders into a folder of its own and removes that folder
// leaves the program pointing at it, and the next write (a late log line, a store opened by
// background work) makes it again in the temporary folder, where nothing removes it. After each
// test the program's folders return to the run's home when theirs is gone.
class ReturnToTheHomeAfterEachTest : public ::testing::EmptyTestEventListener
{
public:
    explicit ReturnToTheHomeAfterEachTest(QString home)
        : m_home(std::move(home))
    {
    }

    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (!QFileInfo(fq::Defaults::shared().fileName()).absoluteDir().exists())
            fq::Defaults::setStoreForTesting(QDir(m_home).filePath(QStringLiteral("defaults.conf")));
        if (!QFileInfo::exists(QDir::cleanPath(fq::AppPaths::applicationSupport() + QStringLiteral("/../.."))))
            fq::AppPaths::setRootForTesting(m_home);
    }

private:
    QString m_home;
};

} // namespace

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
    // Death-test children re-run this binary and end without destructors: they share the parent's
    // home rather than leave a folder of their own behind.
    static constexpr char homeVariable[] = "FQ_TEST_HOME";
    std::optional<QTemporaryDir> ownHome;
    QString home = qEnvironmentVariable(homeVariable);
    if (home.isEmpty()) {
        ownHome.emplace();
        if (!ownHome->isValid())
            return 2;
        home = ownHome->path();
        qputenv(homeVariable, QFile::encodeName(home));
    }
    // Qt's test mode keeps its standard locations under $HOME/.qttest, which every suite and
    // every parallel run would otherwise share: each run gets that home to itself.
    qputenv("HOME", QFile::encodeName(home));
    fq::test::setTestHomePath(home);
    fq::AppPaths::setRootForTesting(home);
    fq::Defaults::setStoreForTesting(QDir(home).filePath(QStringLiteral("defaults.conf")));
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReturnToTheHomeAfterEachTest(home));

    const int result = RUN_ALL_TESTS();
    // The leak check stops every thread to read its stack; a worker still running a test's
    // leftover work, or exiting, under it brings the checker down. The workers end first.
    if (!fq::stopBackgroundWork(std::chrono::seconds(20), [] { QCoreApplication::processEvents(); }))
        std::fprintf(stderr, "Background work did not end; the leak check runs beside it\n");
    // Background queues may still be finishing a test's work: static destructors would take
    // tables and services from under them. The run ends here instead, after the leak check the
    // normal exit would have made.
    int exitCode = result;
#ifdef FQ_TEST_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0)
        exitCode = 23;
#endif
    if (ownHome)
        ownHome->remove();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
