// The tests' throwaway cluster is stopped by its watchdog when the program that started it dies
// without a word, as a program killed by CTest's timeout or a sanitizer abort does.
#include "cloud/PostgresTestServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

using fq::testing_support::PostgresTestServer;

constexpr char childVariable[] = "FQ_CLUSTER_CHILD";

bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

TEST(PostgresTestServerWatchdog, AClusterEndsWithTheProgramThatStartedItWhenThatProgramIsKilled)
{
    if (qEnvironmentVariableIsSet(childVariable)) {
        // The child: start a cluster, say where it is, and die at once.
        auto server = PostgresTestServer::start(false);
        if (!server)
            std::_Exit(2);
        QFile pidFile(server->folder() + QStringLiteral("/data/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            std::_Exit(3);
        std::printf("cluster %s %s\n", qPrintable(server->folder()), pidFile.readLine().trimmed().constData());
        std::fflush(stdout);
        ::raise(SIGKILL);
    }
    FQ_REQUIRE_POSTGRES();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=PostgresTestServerWatchdog.*"), QStringLiteral("-platform"), QStringLiteral("offscreen") });
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    QList<QByteArray> words;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("cluster "))
            words = line.trimmed().split(' ');
    }
    ASSERT_EQ(words.size(), 3) << "the child started no cluster";
    const QString folder = QString::fromLocal8Bit(words[1]);
    const qint64 postmaster = words[2].toLongLong();
    ASSERT_GT(postmaster, 0);

    const QDeadlineTimer deadline(30000);
    while ((processExists(postmaster) || QDir(folder).exists()) && !deadline.hasExpired())
        QThread::msleep(100);
    EXPECT_FALSE(processExists(postmaster)) << "the cluster outlived its program";
    EXPECT_FALSE(QDir(folder).exists()) << qPrintable(folder);
}

// The empty cluster kept in the temporary folder is copied only while nobody but its own account
// could have written in it: a template planted there would start the next server with its settings.
TEST(PostgresTestServerTemplate, AnEmptyClusterOthersCouldWriteInIsNotCopied)
{
    FQ_REQUIRE_POSTGRES();
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // A server run by another account (the tests run as root) goes through it, as through /tmp.
    ASSERT_TRUE(QFile::setPermissions(temporary.path(), QFile::permissions(temporary.path()) | QFileDevice::ExeGroup
            | QFileDevice::ExeOther));
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto restore = qScopeGuard([&] { before.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", before); });

    ASSERT_NE(PostgresTestServer::start(false), nullptr);
    const QStringList made = QDir(temporary.path()).entryList({ QStringLiteral("fq-pgtemplate-*") }, QDir::Dirs);
    ASSERT_EQ(made.size(), 1);
    const QString folder = temporary.path() + QLatin1Char('/') + made.first();
    QFile planted(folder + QStringLiteral("/data/planted"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();

    for (const bool othersMayWrite : { false, true }) {
        if (othersMayWrite)
            ASSERT_TRUE(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteGroup | QFileDevice::WriteOther));
        const auto server = PostgresTestServer::start(false);
        ASSERT_NE(server, nullptr) << othersMayWrite;
        EXPECT_EQ(QFile::exists(server->folder() + QStringLiteral("/data/planted")), !othersMayWrite) << othersMayWrite;
    }
}

} // namespace
