// The server cloud container; see PostgresCloudContainer.h.
#include "platform/cloud/PostgresCloudContainer.h"

#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresCloudStore.h"
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <libpq-fe.h>

#include <utility>

namespace fq {

namespace {

// How long each attempt to reconnect waits after the last. The timer counts in milliseconds and
// the log line in read() divides by 1000, so 5000 is logged as 5 s.
constexpr int reconnectMilliseconds = 5000;

// Turns the server's notifications into Qt signals, and needs a running event loop for both its
// socket notifier and its timer. It is either listening, with the notifier enabled on the
// connection's socket, or retrying, with m_retry running. listen() leads to the first state, while
// a failed first attempt or a loss seen in read() leads to the second.
class PostgresChangeSignal : public CloudChangeSignal
{
public:
    PostgresChangeSignal(QString connectionText, QByteArray password, QString user)
        : m_connectionText(std::move(connectionText))
        , m_password(std::move(password))
        , m_user(std::move(user))
    {
        m_retry.setInterval(reconnectMilliseconds);
        // The timer repeats until an attempt succeeds. Both scopes are signalled only after LISTEN
        // is in force: a change made before it is found by the fetch this prompts, and a later one
        // brings its own notification.
        connect(&m_retry, &QTimer::timeout, this, [this] {
            if (listen()) {
                m_retry.stop();
                qInfo("Cloud library: listening for changes again");
                noteReachable(true);
                emit changesWaiting(CloudDatabase::Scope::Private);
                emit changesWaiting(CloudDatabase::Scope::Shared);
            }
        });
        if (!listen()) {
            m_retry.start();
            // Said once whoever made the signal has connected to it.
            QTimer::singleShot(0, this, [this] {
                // By the time this runs a retry may already have succeeded, and then there is
                // nothing to report.
                if (m_retry.isActive())
                    noteReachable(false);
            });
        }
    }

private:
    bool listen()
    {
        // The notifier goes before the connection because it watches that connection's socket,
        // which must not be closed under it.
        m_notifier.reset();
        m_connection.reset();
        auto connection = PostgresConnection::open(m_connectionText, m_password, m_user);
        if (!connection)
            return false;
        // The channel is the user's own, named by a secret only the user reads, so nobody else
        // hears of their changes or sends them a false signal.
        const auto statement = (*connection)->exec("SELECT format('LISTEN %I', fq.my_channel())");
        if (!statement || !(*connection)->script(statement->text(0, 0).toUtf8().constData()))
            return false;
        // Kept only once LISTEN has succeeded. A failed attempt leaves both members null and drops
        // the new connection on return.
        m_connection = std::move(*connection);
        m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_connection->handle()), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { read(); });
        return true;
    }

    void read()
    {
        pg_conn *connection = m_connection->handle();
        if (!PQconsumeInput(connection) || m_connection->isBroken()) {
            qWarning("Cloud library: the connection that hears of changes was lost (%s) — trying again every %d s",
                qUtf8Printable(QString::fromUtf8(PQerrorMessage(connection)).trimmed()), reconnectMilliseconds / 1000);
            // A closed socket stays readable and would fire the notifier again and again. It is
            // disabled rather than destroyed because this code runs inside its own signal; the
            // next listen() replaces it.
            m_notifier->setEnabled(false);
            m_retry.start();
            noteReachable(false);
            return;
        }
        bool privateChanged = false;
        bool sharedChanged = false;
        // Drains everything queued before signalling, so three "private" notices and one "shared"
        // give one signal for each scope. Other payloads are ignored. Each notice belongs to the
        // caller and is freed with libpq's own function.
        while (PGnotify *notice = PQnotifies(connection)) {
            const QByteArray payload(notice->extra);
            privateChanged = privateChanged || payload == "private";
            sharedChanged = sharedChanged || payload == "shared";
            PQfreemem(notice);
        }
        // Said in the log, so that a change that never arrived can be told from one never fetched.
        if (privateChanged || sharedChanged)
            qInfo("Cloud library: changes waiting (%s%s%s)", privateChanged ? "private" : "",
                privateChanged && sharedChanged ? ", " : "", sharedChanged ? "shared" : "");
        if (privateChanged)
            emit changesWaiting(CloudDatabase::Scope::Private);
        if (sharedChanged)
            emit changesWaiting(CloudDatabase::Scope::Shared);
    }

    // Emits on a change of state only, so repeated failures are reported once.
    void noteReachable(bool reachable)
    {
        if (std::exchange(m_reachable, reachable) != reachable)
            emit reachabilityChanged(reachable);
    }

    QString m_connectionText;
    QByteArray m_password;
    QString m_user;
    // Starts true, so a first connection that succeeds is silent and one that fails is reported.
    bool m_reachable = true;
    // Declared before the notifier, so that it is destroyed after it.
    std::unique_ptr<PostgresConnection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
};

} // namespace

PostgresCloudContainer::PostgresCloudContainer(std::unique_ptr<cloudstore::Store> store, QString identifier,
    CloudUserIdentity identity, QString connectionText, QByteArray password, QString user)
    : CloudStoreContainer(std::move(store), std::move(identifier), std::move(identity))
    , m_connectionText(std::move(connectionText))
    , m_password(std::move(password))
    , m_user(std::move(user))
{ }

std::unique_ptr<CloudChangeSignal> PostgresCloudContainer::watchChanges()
{
    // The first attempt to connect is made within this call. If it fails, the signal is still
    // returned, already retrying.
    return std::make_unique<PostgresChangeSignal>(m_connectionText, m_password, m_user);
}

CloudResult<std::unique_ptr<PostgresCloudContainer>> PostgresCloudContainer::open(const QString &connectionText,
    const QByteArray &password, const QString &containerIdentifier, const QString &cacheFolder,
    const std::optional<PersonNameComponents> &name, const QString &user)
{
    if (containerIdentifier.isEmpty() || containerIdentifier.contains(u'/'))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a container identifier: ") + containerIdentifier);
    auto connection = PostgresConnection::open(connectionText, password, user);
    if (!connection)
        return makeUnexpected(connection.error());
    const auto version = (*connection)->exec("SELECT value FROM fq.meta WHERE key = 'schemaVersion'");
    if (!version || version->isEmpty()) {
        return cloudFailure(CloudErrorCode::InvalidArguments,
            QStringLiteral("the server holds no library (run fenquill-cloud-admin init), or this user may not read it"));
    }
    // The match must be exact: a program at version 7 would refuse a server at 6 as well as one at
    // 8.
    if (version->text(0, 0).toInt() != postgrescloud::schemaVersion)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("the library server's schema is version ") + version->text(0, 0));
    // The store owns the connection from here on, so later queries go through its transactions.
    auto store = std::make_unique<PostgresCloudStore>(std::move(*connection), cacheFolder);
    const QString me = store->userRecordName();
    // A write transaction even when no name is given, so that looking up the user and storing a
    // new name happen as one step.
    auto identity = store->transact<CloudUserIdentity>(cloudstore::Store::Mode::Write,
        [&](cloudstore::Transaction &transaction) -> CloudResult<CloudUserIdentity> {
            auto known = transaction.user(me);
            if (!known)
                return makeUnexpected(known.error());
            // The outer result tells whether the lookup worked, the inner optional whether the
            // user exists. A role that can log in may still have no user record.
            if (!*known)
                return cloudFailure(CloudErrorCode::NotAuthenticated, QStringLiteral("not a user of this library: ") + me);
            // Only the name is replaced in a copy of the stored identity, and that copy is
            // returned so the container starts with the new name. Without a name, the stored one
            // stays.
            if (name) {
                CloudUserIdentity named = **known;
                named.nameComponents = name;
                if (auto stored = transaction.putUser(named); !stored)
                    return makeUnexpected(stored.error());
                return named;
            }
            return **known;
        });
    if (!identity)
        return makeUnexpected(identity.error());
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<PostgresCloudContainer>(
        new PostgresCloudContainer(std::move(store), containerIdentifier, *identity, connectionText, password, user));
}

} // namespace fq
