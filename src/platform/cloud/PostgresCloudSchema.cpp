// The library server's schema; see PostgresCloudSchema.h.
#include "platform/cloud/PostgresCloudSchema.h"

#include "platform/cloud/PostgresCloudSchemaSteps.h"
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QRegularExpression>

#include <libpq-fe.h>

#include <functional>

namespace fq::postgrescloud {

bool isValidRoleName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

QString recordName(const QString &roleName)
{
    return u'_' + roleName;
}

namespace {

// Creates the group role (a name of this program's, never outside text) unless the cluster has it.
CloudResult<void> ensureGroupRole(PostgresConnection &connection, const QString &name)
{
    const auto found = connection.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", { name });
    if (!found)
        return makeUnexpected(found.error());
    if (!found->isEmpty())
        return {};
    return connection.script(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(name).toUtf8().constData());
}

// A session of a library user or a gateway neither waits on a lock nor runs nor idles in a
// transaction for long by default; the schema's functions end the sessions that lift these
// limits. What its statements hold stays out of the server's log (a failing statement or its
// error would carry its text), and its temporary files stay within tempFileLimit: the user cannot
// lift those, as only a superuser sets them. Settings are taken from the login role itself, never
// from its groups, so they are set on each member as well as on the group.
CloudResult<void> limitSessions(PostgresConnection &connection, const QString &roleName)
{
    const auto statement = connection.exec(
        "SELECT format('ALTER ROLE %1$I SET lock_timeout = ''30s''; ALTER ROLE %1$I SET statement_timeout = ''60s'';"
        " ALTER ROLE %1$I SET idle_in_transaction_session_timeout = ''60s'';"
        " ALTER ROLE %1$I SET log_min_error_statement = ''panic''; ALTER ROLE %1$I SET log_min_messages = ''fatal'';"
        " ALTER ROLE %1$I SET temp_file_limit = %2$L', $1::text, $2::text)",
        { roleName, QString::fromLatin1(tempFileLimit) });
    if (!statement)
        return makeUnexpected(statement.error());
    return connection.script(statement->text(0, 0).toUtf8().constData());
}

// Gives a library user the connection limit unless the administrator set one of their own.
CloudResult<void> limitConnections(PostgresConnection &connection, const QString &roleName)
{
    const auto statement = connection.exec("SELECT format('ALTER ROLE %I CONNECTION LIMIT %s', rolname, $2::int) FROM pg_roles"
                                           " WHERE rolname = $1 AND rolconnlimit = -1",
        { roleName, qint64(userConnectionLimit) });
    if (!statement)
        return makeUnexpected(statement.error());
    if (statement->isEmpty())
        return {};
    return connection.script(statement->text(0, 0).toUtf8().constData());
}

// What library users have no need of, in the library's database: the server's advisory locks
// (which fill its shared lock table for everyone; records are locked through fq.lock_record),
// large objects and temporary tables (storage outside their quota), and objects of their own.
// The server's own functions are a superuser's to grant.
const char *const serverProtections = R"SQL(
DO $$
DECLARE
  f regprocedure;
BEGIN
  FOR f IN SELECT p.oid::regprocedure FROM pg_proc p WHERE p.pronamespace = 'pg_catalog'::regnamespace
      AND (p.proname ~ '^pg_(try_)?advisory_' OR p.proname IN ('lo_create', 'lo_creat', 'lo_from_bytea', 'lo_import'))
  LOOP
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', f);
  END LOOP;
  EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
END $$;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
)SQL";

// Whether the existing role is in the group of library users (directly), and not a superuser.
CloudResult<bool> isLibraryRole(PostgresConnection &connection, const QString &roleName)
{
    const auto rows = connection.exec("SELECT NOT r.rolsuper AND EXISTS (SELECT 1 FROM pg_auth_members m"
                                      " WHERE m.member = r.oid AND m.roleid = (SELECT oid FROM pg_roles WHERE rolname = $2))"
                                      " FROM pg_roles r WHERE r.rolname = $1",
        { roleName, usersRole });
    if (!rows)
        return makeUnexpected(rows.error());
    return !rows->isEmpty() && rows->integer(0, 0) != 0;
}

// How the library counts its users' storage: not at all (an older one does from its upgrade on),
// on one counter each user must have, or on rows each writer adds as they write.
enum class StorageCount { None, OneCounter, WritersRows };
CloudResult<StorageCount> storageCount(PostgresConnection &connection)
{
    const auto counts = connection.exec("SELECT to_regclass('fq.usage') IS NOT NULL,"
                                        " EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('fq.usage') AND attname = 'actor')");
    if (!counts)
        return makeUnexpected(counts.error());
    if (!counts->integer(0, 0))
        return StorageCount::None;
    return counts->integer(0, 1) ? StorageCount::WritersRows : StorageCount::OneCounter;
}

// Ends the library user's sessions that are in a transaction, waiting a moment for each to go.
CloudResult<void> endTransactionsOf(PostgresConnection &connection, const QString &roleName)
{
    const auto library = isLibraryRole(connection, roleName);
    if (!library)
        return makeUnexpected(library.error());
    if (!*library)
        return {};
    const auto ended = connection.exec("SELECT pg_terminate_backend(a.pid, 5000) FROM pg_stat_activity a"
                                       " JOIN pg_roles r ON r.oid = a.usesysid"
                                       " WHERE r.rolname = $1 AND a.xact_start IS NOT NULL AND a.pid <> pg_backend_pid()",
        { roleName });
    if (!ended)
        return makeUnexpected(ended.error());
    return {};
}

// Runs the body in one transaction: a failure leaves nothing of it behind, roles included.
CloudResult<void> inTransaction(PostgresConnection &connection, const std::function<CloudResult<void>()> &body)
{
    if (auto begun = connection.script("BEGIN"); !begun)
        return begun;
    CloudResult<void> result = body();
    if (!result) {
        (void)connection.script("ROLLBACK");
        return result;
    }
    return connection.script("COMMIT");
}

CloudResult<void> initializeNow(PostgresConnection &connection, int version)
{
    const auto superuser = connection.exec("SELECT rolsuper FROM pg_roles WHERE rolname = current_user");
    if (!superuser)
        return makeUnexpected(superuser.error());
    if (superuser->isEmpty() || !superuser->integer(0, 0)) {
        return cloudFailure(CloudErrorCode::PermissionFailure,
            QStringLiteral("init must run as a superuser: it takes server functions away from library users and ends their"
                           " sessions past the limits"));
    }
    // Roles belong to the whole cluster: the groups may exist from another library database.
    for (const QString &group : { usersRole, galleryRole }) {
        if (auto made = ensureGroupRole(connection, group); !made)
            return made;
    }
    const auto present = connection.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'fq'");
    if (!present)
        return makeUnexpected(present.error());
    int found = 0;
    if (!present->isEmpty()) {
        const auto stored = connection.exec("SELECT value FROM fq.meta WHERE key = 'schemaVersion'");
        if (!stored)
            return makeUnexpected(stored.error());
        found = stored->isEmpty() ? 0 : stored->text(0, 0).toInt();
        if (found > schemaVersion)
            return cloudFailure(CloudErrorCode::InvalidArguments,
                QStringLiteral("the library server's schema is newer (%1) than this program's (%2)").arg(found).arg(schemaVersion));
    }
    for (int step = found; step < version; ++step) {
        if (auto done = connection.script(schemaStep(step + 1)); !done)
            return done;
    }
    // Whatever a step made, functions run only for the roles granted them (older versions
    // granted none, leaving them to PUBLIC).
    if (version == schemaVersion) {
        if (auto revoked = connection.script("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA fq FROM PUBLIC"); !revoked)
            return revoked;
    }
    if (auto protectedNow = connection.script(serverProtections); !protectedNow)
        return protectedNow;
    // Each role with whether it is a library user's.
    const auto roles = connection.exec("SELECT g.rolname, false FROM pg_roles g WHERE g.rolname IN ($1, $2)"
                                       " UNION SELECT r.rolname, g.rolname = $1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid"
                                       " JOIN pg_roles r ON r.oid = m.member WHERE g.rolname IN ($1, $2) AND NOT r.rolsuper",
        { usersRole, galleryRole });
    if (!roles)
        return makeUnexpected(roles.error());
    for (int row = 0; row < roles->size(); ++row) {
        if (auto limited = limitSessions(connection, roles->text(row, 0)); !limited)
            return limited;
        if (roles->integer(row, 1)) {
            if (auto limited = limitConnections(connection, roles->text(row, 0)); !limited)
                return limited;
        }
    }
    return {};
}

CloudResult<void> addUserNow(PostgresConnection &connection, const QString &roleName, const QByteArray &password,
    const QString &email, const QString &phone)
{
    if (!isValidRoleName(roleName))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a user name: ") + roleName);
    const auto exists = connection.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", { roleName });
    if (!exists)
        return makeUnexpected(exists.error());
    // A role of another program (or an administrator) never becomes a library user here.
    if (!exists->isEmpty()) {
        const auto library = isLibraryRole(connection, roleName);
        if (!library)
            return makeUnexpected(library.error());
        if (!*library)
            return cloudFailure(CloudErrorCode::PermissionFailure,
                QStringLiteral("the role %1 exists and is not a library user; choose another name").arg(roleName));
    }
    // The name is checked above and quoted by the server's format(); the password travels as the
    // verifier libpq computes, never as the text itself.
    QString passwordClause;
    if (!password.isEmpty()) {
        char *verifier = PQencryptPasswordConn(connection.handle(), password.constData(), roleName.toUtf8().constData(), nullptr);
        if (!verifier)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot encrypt the password"));
        const QString encrypted = QString::fromUtf8(verifier);
        PQfreemem(verifier);
        const auto clause = connection.exec("SELECT format(' PASSWORD %L', $1::text)", { encrypted });
        if (!clause)
            return makeUnexpected(clause.error());
        passwordClause = clause->text(0, 0);
    }
    const char *template_ = exists->isEmpty() ? "SELECT format('CREATE ROLE %I LOGIN IN ROLE fenquill_users', $1::text)"
                                              : "SELECT format('ALTER ROLE %I LOGIN', $1::text)";
    const auto statement = connection.exec(template_, { roleName });
    if (!statement)
        return makeUnexpected(statement.error());
    const QByteArray sql = (statement->text(0, 0) + passwordClause).toUtf8();
    if (auto done = connection.script(sql.constData()); !done)
        return done;
    if (!exists->isEmpty()) {
        const auto grant = connection.exec("SELECT format('GRANT fenquill_users TO %I', $1::text)", { roleName });
        if (!grant)
            return makeUnexpected(grant.error());
        if (auto done = connection.script(grant->text(0, 0).toUtf8().constData()); !done)
            return done;
    }
    if (auto limited = limitSessions(connection, roleName); !limited)
        return limited;
    if (auto limited = limitConnections(connection, roleName); !limited)
        return limited;
    const auto counts = storageCount(connection);
    if (!counts)
        return makeUnexpected(counts.error());
    if (*counts == StorageCount::OneCounter) {
        if (auto counted = connection.exec("INSERT INTO fq.usage (user_name) VALUES ($1) ON CONFLICT DO NOTHING", { recordName(roleName) });
            !counted)
            return makeUnexpected(counted.error());
    }
    const auto user = connection.exec(
        "INSERT INTO fq.users (record_name, email, phone) VALUES ($1, nullif($2, ''), nullif($3, ''))"
        " ON CONFLICT (record_name) DO UPDATE SET email = EXCLUDED.email, phone = EXCLUDED.phone",
        { recordName(roleName), email, phone });
    if (!user)
        return makeUnexpected(user.error());
    return {};
}

CloudResult<void> deleteUserNow(PostgresConnection &connection, const QString &roleName)
{
    if (!isValidRoleName(roleName))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a user name: ") + roleName);
    const auto exists = connection.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", { roleName });
    if (!exists)
        return makeUnexpected(exists.error());
    const auto library = isLibraryRole(connection, roleName);
    if (!library)
        return makeUnexpected(library.error());
    if (!exists->isEmpty() && !*library)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the role %1 is not a library user").arg(roleName));
    const QString record = recordName(roleName);
    // Their zones go with their records, shares and participants; their places on others'
    // shares go too, with the traces of zones they lost and the files they sent that nothing
    // names (a library before files were sent in parts has no uploads).
    const auto uploads = connection.exec("SELECT to_regclass('fq.asset_uploads') IS NOT NULL");
    if (!uploads)
        return makeUnexpected(uploads.error());
    for (const char *sql : { "DELETE FROM fq.participants WHERE user_name = $1", "DELETE FROM fq.zones WHERE owner = $1",
             "DELETE FROM fq.zone_deletions WHERE user_name = $1", "DELETE FROM fq.asset_grants WHERE user_name = $1",
             uploads->integer(0, 0) ? "DELETE FROM fq.asset_uploads WHERE user_name = $1" : "SELECT $1::text",
             "DELETE FROM fq.users WHERE record_name = $1" }) {
        if (auto done = connection.exec(sql, { record }); !done)
            return makeUnexpected(done.error());
    }
    const auto counts = storageCount(connection);
    if (!counts)
        return makeUnexpected(counts.error());
    if (*counts != StorageCount::None) {
        if (auto done = connection.exec("DELETE FROM fq.usage WHERE user_name = $1", { record }); !done)
            return makeUnexpected(done.error());
    }
    const auto statement = connection.exec("SELECT format('DROP ROLE IF EXISTS %I', $1::text)", { roleName });
    if (!statement)
        return makeUnexpected(statement.error());
    if (auto done = connection.script(statement->text(0, 0).toUtf8().constData()); !done)
        return done;
    return {};
}

} // namespace

CloudResult<void> initialize(PostgresConnection &connection, int version)
{
    if (version < 1 || version > schemaVersion)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("no schema version %1").arg(version));
    return inTransaction(connection, [&] { return initializeNow(connection, version); });
}

CloudResult<void> addUser(PostgresConnection &connection, const QString &roleName, const QByteArray &password,
    const QString &email, const QString &phone)
{
    // Only the user's own sessions hold the rows of their role and of their user: one that keeps
    // them in an open transaction is ended rather than waited for.
    for (int attempt = 0;; ++attempt) {
        auto added = inTransaction(connection, [&] {
            if (auto bounded = connection.script("SET LOCAL lock_timeout = '2s'"); !bounded)
                return bounded;
            return addUserNow(connection, roleName, password, email, phone);
        });
        if (added || added.error().code != CloudErrorCode::ZoneBusy || attempt == 2)
            return added;
        if (auto ended = endTransactionsOf(connection, roleName); !ended)
            return ended;
    }
}

CloudResult<void> deleteUser(PostgresConnection &connection, const QString &roleName)
{
    return inTransaction(connection, [&] { return deleteUserNow(connection, roleName); });
}

CloudResult<Status> status(PostgresConnection &connection)
{
    const auto present = connection.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'fq'");
    if (!present)
        return makeUnexpected(present.error());
    if (present->isEmpty())
        return Status {};
    const auto counts = connection.exec(
        "SELECT (SELECT value FROM fq.meta WHERE key = 'schemaVersion'), (SELECT count(*) FROM fq.users WHERE record_name <> '_'),"
        " (SELECT count(*) FROM fq.zones WHERE owner <> '_'), (SELECT count(*) FROM fq.records)");
    if (!counts)
        return makeUnexpected(counts.error());
    return Status { counts->text(0, 0).toInt(), counts->integer(0, 1), counts->integer(0, 2), counts->integer(0, 3) };
}

} // namespace fq::postgrescloud
