// scripts/cloud-server as a person stops the library server it started: the folder named either
// after --stop, as its usage line shows, or with --folder.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts a real PostgreSQL 15 server in a temporary folder, runs the cloud-server script against
// it and asks pg_ctl whether the server is gone. The server tools go through one helper that
// becomes the postgres account under root, so folder ownership has to be settled before initdb
// runs. The cluster is made and configured once; each spelling of the stop command then gets a
// freshly started server.
const QString serverBinaries = QStringLiteral("/usr/lib/postgresql/15/bin/");

// As the script runs the server: as the postgres account when root.
int runServerTool(const QString &tool, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    // Error text joins the normal output, so a failed assertion prints the tool's own complaint.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::getuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList { QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), serverBinaries + tool } + arguments);
    else
        process.start(serverBinaries + tool, arguments);
    process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A crashed tool gives -1, which matches neither the 0 nor the 3 the test compares with.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(CloudServerScript, StopsTheServerInTheFolderItIsGiven)
{
    if (!QFile::exists(serverBinaries + QStringLiteral("initdb")))
        GTEST_SKIP() << "PostgreSQL 15 is not installed";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString folder = base.filePath(QStringLiteral("library-server"));
    const QString data = folder + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/socket")));
    if (::getuid() == 0) {
        const passwd *account = ::getpwnam("postgres");
        ASSERT_NE(account, nullptr) << "the script runs the server as postgres";
        // QTemporaryDir makes its folder for the owner alone. Under root the postgres account must
        // still pass through it, and 0711 lets it do so without listing the content.
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0711), 0);
        // mkpath ran as root, but initdb creates the data folder in here as postgres, so that
        // account must own the folder.
        for (const QString &path : { folder, folder + QStringLiteral("/socket") })
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
    }
    QString output;
    ASSERT_EQ(runServerTool(QStringLiteral("initdb"), { QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("peer") }, &output), 0)
        << output.toStdString();
    // As the script sets its server: a socket in the folder and no TCP port.
    QFile configuration(data + QStringLiteral("/postgresql.auto.conf"));
    const QByteArray settings = "listen_addresses = ''\nunix_socket_directories = '" + QFile::encodeName(folder) + "/socket'\n";
    {
        // Under root tee runs as postgres, the owner of the file. The path goes in as $1, so the
        // shell does not parse it; the second "sh" only fills $0.
        QProcess append;
        append.start(QStringLiteral("sh"), { QStringLiteral("-c"),
            (::getuid() == 0 ? QStringLiteral("runuser -u postgres -- tee -a \"$1\" >/dev/null") : QStringLiteral("tee -a \"$1\" >/dev/null")),
            QStringLiteral("sh"), configuration.fileName() });
        append.write(settings);
        // tee reads until its input ends; with the channel left open the wait below would run into
        // its timeout.
        append.closeWriteChannel();
        ASSERT_TRUE(append.waitForFinished(30000));
        ASSERT_EQ(append.exitCode(), 0);
    }

    // The person's own default folder holds nothing: only the folder given can be stopped.
    QTemporaryDir home;
    const struct {
        const char *name;
        QStringList arguments;
    } forms[] = {
        { "--stop FOLDER, as the usage line says", { QStringLiteral("--stop"), folder } },
        { "--folder FOLDER --stop", { QStringLiteral("--folder"), folder, QStringLiteral("--stop") } },
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_EQ(runServerTool(QStringLiteral("pg_ctl"),
                      { QStringLiteral("-D"), data, QStringLiteral("-l"), folder + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("start") },
                      &output),
            0)
            << output.toStdString();
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // XDG_DATA_HOME conventionally comes before HOME, so both are changed to keep the script's
        // default away from the real account's data.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        script.setProcessEnvironment(environment);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), QStringList { QStringLiteral(FQ_SOURCE_DIR "/scripts/cloud-server") } + form.arguments);
        ASSERT_TRUE(script.waitForFinished(60000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAll().toStdString();
        // pg_ctl status answers 3 when no server runs on the data folder.
        EXPECT_EQ(runServerTool(QStringLiteral("pg_ctl"), { QStringLiteral("-D"), data, QStringLiteral("status") }), 3) << "the server stopped";
        // Ends a server the script left running, so the next round can start its own. After a
        // successful stop this call fails, so its result is not looked at.
        runServerTool(QStringLiteral("pg_ctl"), { QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop") });
    }
}

} // namespace
