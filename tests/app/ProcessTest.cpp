// The real program as a process: a second launch with a folder hands it to the running instance,
// and SIGTERM ends the run through the termination work.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QProcessEnvironment isolatedEnvironment(const QTemporaryDir &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
        { "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" }) {
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(name, folder);
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Reads the process's output until it contains `text` or the time is up.
bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!output.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    return true;
}

TEST(FenquillProcess, HelpAndVersionPrintAndExitWithoutAWindow)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcessEnvironment env = isolatedEnvironment(root);
    // No display at all: answering needs none.
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    for (const auto &[argument, expected] :
        { std::pair<QString, QByteArray> { "--help", "Usage:" }, { "--version", "Fenquill" } }) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(FQ_FENQUILL_BINARY, { argument });
        ASSERT_TRUE(process.waitForFinished(30000)) << argument.toStdString();
        const QByteArray output = process.readAllStandardOutput();
        EXPECT_EQ(process.exitCode(), 0) << argument.toStdString();
        EXPECT_TRUE(output.contains(expected)) << output.toStdString();
        EXPECT_FALSE(output.contains("Fenquill Started"));
    }
}

TEST(FenquillProcess, SecondLaunchOpensTheFolderInTheFirstAndSigtermTerminatesCleanly)
{
    QTemporaryDir root;
    QTemporaryDir photos;
    ASSERT_TRUE(root.isValid() && photos.isValid());
    const QProcessEnvironment env = isolatedEnvironment(root);

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(FQ_FENQUILL_BINARY, {});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitForOutput(first, output, "Fenquill Started", 60000)) << output.toStdString();
    ASSERT_TRUE(waitForOutput(first, output, "Feedback build type", 60000)) << output.toStdString();
    // The program runs under the identity its preferences migration belongs to, so a fresh
    // installation runs it (and finds nothing to carry over).
    EXPECT_TRUE(output.contains("⚙️ Bundle id: nessuna preferenza da migrare"))
        << output.toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(FQ_FENQUILL_BINARY, { photos.path() });
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardOutput().contains("Fenquill Started"));

    const QByteArray opened = "📂 Opened folder: " + photos.path().toUtf8();
    EXPECT_TRUE(waitForOutput(first, output, opened, 30000)) << output.toStdString();

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    output += first.readAllStandardOutput();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(output.contains("App terminating")) << output.toStdString();
}

} // namespace
