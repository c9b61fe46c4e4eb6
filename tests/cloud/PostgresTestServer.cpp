// The tests' throwaway PostgreSQL cluster; see PostgresTestServer.h.
#include "cloud/PostgresTestServer.h"

#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::testing_support {

namespace {

const QString binaries = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString superuser = QStringLiteral("fqtest_admin");

std::unique_ptr<PostgresTestServer> &instance()
{
    static std::unique_ptr<PostgresTestServer> server;
    return server;
}

// The server refuses to run as root: it runs as the package's postgres account, or nobody.
QString unprivilegedAccount()
{
    for (const char *name : { "postgres", "nobody" }) {
        if (::getpwnam(name))
            return QString::fromLatin1(name);
    }
    return {};
}

bool runTool(const QString &runAs, const QString &tool, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (runAs.isEmpty())
        process.start(binaries + tool, arguments);
    else
        process.start(QStringLiteral("runuser"), QStringList { QStringLiteral("-u"), runAs, QStringLiteral("--"), binaries + tool } + arguments);
    const bool finished = process.waitForFinished(120000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "postgres test server: %s failed: %s\n", qPrintable(tool), qPrintable(text));
        return false;
    }
    return true;
}

// A cluster never outlives the test program that started it, however that program ends (a
// crash, a sanitizer abort, CTest's timeout kill): a detached shell in a session of its own
// watches the program and stops the cluster and removes its folder once the program is gone.
void startWatchdog(const QString &runAs, const QString &data, const QString &folder)
{
    static const QString script = QStringLiteral(
        "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n"
        "if [ -n \"$2\" ]; then runuser -u \"$2\" -- %1pg_ctl -D \"$3\" -m immediate stop\n"
        "else %1pg_ctl -D \"$3\" -m immediate stop; fi\n"
        "rm -rf \"$4\"\n").arg(binaries);
    QProcess watchdog;
    watchdog.setProgram(QStringLiteral("setsid"));
    watchdog.setArguments({ QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("fq-cluster-watchdog"),
        QString::number(::getpid()), runAs, data, folder });
    watchdog.setStandardInputFile(QProcess::nullDevice());
    watchdog.setStandardOutputFile(QProcess::nullDevice());
    watchdog.setStandardErrorFile(QProcess::nullDevice());
    if (!watchdog.startDetached())
        std::fprintf(stderr, "postgres test server: no watchdog for %s\n", qPrintable(folder));
}

// A folder in the shared temporary folder is trusted only when the cluster's own account made it
// and nobody else may write in it: a template planted by another user would start our server with
// their settings.
bool madeByTheClusterAccount(const QString &path, uid_t owner)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The empty cluster every test program copies instead of running initdb again: initdb costs a few
// CPU-seconds, a copy a tenth of one. It is made once for these server binaries and settings,
// under a lock so that programs starting together make it once, and is never started itself.
QString clusterTemplate(const QString &runAs, const QStringList &initdbArguments)
{
    const QFileInfo initdb(binaries + QStringLiteral("initdb"));
    QCryptographicHash stamp(QCryptographicHash::Sha1);
    stamp.addData(QString::number(initdb.size()).toUtf8());
    stamp.addData(initdb.lastModified().toString(Qt::ISODateWithMs).toUtf8());
    stamp.addData(runAs.toUtf8());
    stamp.addData(initdbArguments.join(u' ').toUtf8());
    const QString folder = QDir::tempPath() + QStringLiteral("/fq-pgtemplate-") + QString::fromLatin1(stamp.result().toHex().left(16));
    const QString data = folder + QStringLiteral("/data");
    uid_t owner = ::geteuid();
    const passwd *account = runAs.isEmpty() ? nullptr : ::getpwnam(runAs.toLocal8Bit().constData());
    if (!runAs.isEmpty()) {
        if (!account)
            return {};
        owner = account->pw_uid;
    }
    const auto made = [&] {
        return QFileInfo::exists(data + QStringLiteral("/PG_VERSION")) && madeByTheClusterAccount(folder, owner)
            && madeByTheClusterAccount(data, owner);
    };
    if (made())
        return data;
    QLockFile lock(folder + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(180000))
        return {};
    if (made())
        return data;
    QDir().rmdir(folder);
    if (QFileInfo::exists(folder)) {
        std::fprintf(stderr, "postgres test server: %s is not this account's own, so every cluster is made afresh\n",
            QFile::encodeName(folder).constData());
        return {};
    }
    QTemporaryDir staging(folder + QStringLiteral("-XXXXXX"));
    if (!staging.isValid())
        return {};
    if (account && ::chown(QFile::encodeName(staging.path()).constData(), account->pw_uid, account->pw_gid) != 0)
        return {};
    if (!runTool(runAs, QStringLiteral("initdb"), QStringList { QStringLiteral("-D"), staging.path() + QStringLiteral("/data") } + initdbArguments))
        return {};
    if (!QDir().rename(staging.path(), folder))
        return {};
    staging.setAutoRemove(false);
    return data;
}

// A copy keeps the owner and modes the server insists on.
bool copyCluster(const QString &from, const QString &to)
{
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), from, to });
    if (copy.waitForFinished(120000) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
        return true;
    std::fprintf(stderr, "postgres test server: copying the empty cluster failed: %s\n", copy.readAll().constData());
    QDir(to).removeRecursively();
    return false;
}

void reportFailure(const CloudError &error)
{
    std::fprintf(stderr, "postgres test server: %s\n", qPrintable(error.localizedDescription()));
}

} // namespace

PostgresTestServer *PostgresTestServer::shared()
{
    static bool tried = false;
    if (!tried) {
        tried = true;
        instance() = start(false);
    }
    return instance().get();
}

std::unique_ptr<PostgresTestServer> PostgresTestServer::start(bool durable)
{
    std::unique_ptr<PostgresTestServer> server(new PostgresTestServer);
    server->m_durable = durable;
    if (!server->start())
        return nullptr;
    return server;
}

void PostgresTestServer::stopShared()
{
    instance().reset();
}

bool PostgresTestServer::start()
{
    if (!QFile::exists(binaries + QStringLiteral("initdb")))
        return false;
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fq-postgres-XXXXXX"));
    if (!folder.isValid())
        return false;
    folder.setAutoRemove(false);
    m_folder = folder.path();
    m_data = m_folder + QStringLiteral("/data");
    m_socket = m_folder + QStringLiteral("/socket");
    QDir().mkpath(m_socket);
    if (::geteuid() == 0) {
        m_runAs = unprivilegedAccount();
        const passwd *account = m_runAs.isEmpty() ? nullptr : ::getpwnam(m_runAs.toLocal8Bit().constData());
        if (!account)
            return false;
        for (const QString &path : { m_folder, m_socket }) {
            if (::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) != 0)
                return false;
        }
    }
    const QStringList initdbArguments { QStringLiteral("-U"), superuser, QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"),
        QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C") };
    const QString empty = clusterTemplate(m_runAs, initdbArguments);
    if ((empty.isEmpty() || !copyCluster(empty, m_data))
        && !runTool(m_runAs, QStringLiteral("initdb"), QStringList { QStringLiteral("-D"), m_data } + initdbArguments))
        return false;
    m_options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=%2"
                               " -c max_connections=200")
                    .arg(m_socket, m_durable ? QStringLiteral("on") : QStringLiteral("off"));
    // Watched from before the start, so a program killed while the server starts leaves none.
    startWatchdog(m_runAs, m_data, m_folder);
    return startServer();
}

bool PostgresTestServer::startServer()
{
    return runTool(m_runAs, QStringLiteral("pg_ctl"),
        { QStringLiteral("-D"), m_data, QStringLiteral("-o"), m_options, QStringLiteral("-l"), m_folder + QStringLiteral("/server.log"),
            QStringLiteral("-w"), QStringLiteral("start") });
}

bool PostgresTestServer::stopServer()
{
    return runTool(m_runAs, QStringLiteral("pg_ctl"), { QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop") });
}

PostgresTestServer::~PostgresTestServer()
{
    if (m_folder.isEmpty())
        return;
    runTool(m_runAs, QStringLiteral("pg_ctl"), { QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop") });
    QDir(m_folder).removeRecursively();
}

QString PostgresTestServer::connectionText(const QString &database, const QString &role) const
{
    return QStringLiteral("host=%1 dbname=%2 user=%3").arg(m_socket, database, role);
}

std::unique_ptr<PostgresConnection> PostgresTestServer::admin(const QString &database) const
{
    auto connection = PostgresConnection::open(connectionText(database, superuser));
    if (!connection) {
        reportFailure(connection.error());
        return nullptr;
    }
    return std::move(*connection);
}

QString PostgresTestServer::createDatabase()
{
    auto cluster = admin(QStringLiteral("postgres"));
    if (!cluster)
        return {};
    // The schema is made once a cluster, in a database the others are copied from; the schema's
    // own start-up then finds it in place and only settles what belongs to the cluster.
    const QString source = QStringLiteral("library_template");
    if (!m_hasTemplate) {
        if (!cluster->script(QStringLiteral("CREATE DATABASE %1").arg(source).toUtf8().constData()) || !initializeLibrary(source))
            return {};
        m_hasTemplate = true;
    }
    const QString name = QStringLiteral("library_%1").arg(++m_databases);
    if (!cluster->script(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, source).toUtf8().constData())
        || !initializeLibrary(name))
        return {};
    return name;
}

bool PostgresTestServer::initializeLibrary(const QString &database) const
{
    auto library = admin(database);
    if (!library)
        return false;
    const auto made = postgrescloud::initialize(*library);
    if (!made)
        reportFailure(made.error());
    return bool(made);
}

bool PostgresTestServer::addUser(const QString &database, const QString &name, const QString &email, const QString &phone)
{
    auto library = admin(database);
    if (!library)
        return false;
    const auto added = postgrescloud::addUser(*library, name, {}, email, phone);
    if (!added)
        reportFailure(added.error());
    return bool(added);
}

} // namespace fq::testing_support
