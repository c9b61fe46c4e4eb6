// A libpq connection; see PostgresConnection.h.
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QtEndian>

#include <libpq-fe.h>

namespace fq {

namespace {

// The server's fixed type number for bytea. It is spelled out because libpq-fe.h does not declare
// the built-in type numbers.
constexpr Oid byteaOid = 17;

// Call this before PQfinish: the message belongs to the connection, and the copy taken here is
// what outlives it. A role or database that is missing also counts as refused.
Unexpected<CloudError> connectionFailure(pg_conn *connection)
{
    const QString message = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    // libpq says so when the server refused the login; anything else kept us from the server.
    const bool refused = message.contains(QStringLiteral("authentication failed"))
        || message.contains(QStringLiteral("password")) || message.contains(QStringLiteral("does not exist"))
        || message.contains(QStringLiteral("not permitted to log in"));
    return cloudFailure(refused ? CloudErrorCode::NotAuthenticated : CloudErrorCode::NetworkUnavailable,
        QStringLiteral("library server: ") + message);
}

} // namespace

// Takes ownership of the result. Copies of the rows share it, and PQclear runs when the last copy
// goes.
PostgresRows::PostgresRows(pg_result *result)
    : m_result(result, PQclear)
{ }

int PostgresRows::size() const
{
    return m_result ? PQntuples(m_result.get()) : 0;
}

bool PostgresRows::isNull(int row, int column) const
{
    return PQgetisnull(m_result.get(), row, column);
}

// SQL NULL comes out as an empty string here; use optionalText() where the two must differ.
// Results are binary, so this suits text columns: an integer column would give its raw bytes.
QString PostgresRows::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column), PQgetlength(m_result.get(), row, column));
}

std::optional<QString> PostgresRows::optionalText(int row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    return text(row, column);
}

// The width of the value picks the decoding, so the column must be an integer or a boolean. The
// four bytes 00 00 01 00 read as 256. SQL NULL has length 0 and falls to the default, giving 0, so
// ask isNull() first where 0 and NULL mean different things.
qint64 PostgresRows::integer(int row, int column) const
{
    // Results come in binary: integers in network order, booleans as one byte.
    const auto *bytes = reinterpret_cast<const uchar *>(PQgetvalue(m_result.get(), row, column));
    switch (PQgetlength(m_result.get(), row, column)) {
    case 8:
        return qFromBigEndian<qint64>(bytes);
    case 4:
        return qFromBigEndian<qint32>(bytes);
    case 2:
        return qFromBigEndian<qint16>(bytes);
    case 1:
        return bytes[0];
    default:
        return 0;
    }
}

// Copies the bytes, so the array may outlive the rows. SQL NULL gives an empty array.
QByteArray PostgresRows::bytes(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result.get(), row, column), PQgetlength(m_result.get(), row, column));
}

PostgresConnection::PostgresConnection(pg_conn *connection)
    : m_connection(connection)
{ }

PostgresConnection::~PostgresConnection()
{
    PQfinish(m_connection);
}

CloudResult<std::unique_ptr<PostgresConnection>> PostgresConnection::open(
    const QString &connectionText, const QByteArray &password, const QString &user)
{
    // These arrays must stay alive until connect() returns, because values below holds only
    // pointers into them.
    const QByteArray text = connectionText.toUtf8();
    const QByteArray userName = user.toUtf8();
    const char *keys[] = { "dbname", "password", "application_name", "connect_timeout", "user", nullptr };
    // libpq skips a nullptr value, so an empty password or user leaves the one in the connection
    // text standing.
    const char *values[] = { text.constData(), password.isEmpty() ? nullptr : password.constData(), "fenquill", "10",
        user.isEmpty() ? nullptr : userName.constData(), nullptr };
    // dbname with expand_dbname takes the whole connection text; later keys fill only what it
    // leaves out.
    return connect(keys, values, true);
}

// Values are copied out before libpq's array is freed, and options without a value are skipped.
// The list includes the password when one was used, so keep it out of logs.
PostgresConnection::Options PostgresConnection::options() const
{
    Options options;
    PQconninfoOption *all = PQconninfo(m_connection);
    for (const PQconninfoOption *option = all; option && option->keyword; ++option) {
        if (option->val)
            options.append({ QByteArray(option->keyword), QByteArray(option->val) });
    }
    PQconninfoFree(all);
    return options;
}

CloudResult<std::unique_ptr<PostgresConnection>> PostgresConnection::open(const Options &options)
{
    std::vector<const char *> keys;
    std::vector<const char *> values;
    for (const auto &[key, value] : options) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // No expansion here: dbname is already a plain database name, and expanding would parse one
    // containing "=" as connection text.
    return connect(keys.data(), values.data(), false);
}

CloudResult<std::unique_ptr<PostgresConnection>> PostgresConnection::connect(
    const char *const *keys, const char *const *values, bool expand)
{
    pg_conn *connection = PQconnectdbParams(keys, values, expand ? 1 : 0);
    // libpq returns null only when it cannot allocate. Every other failure comes as a connection
    // object with a bad status, which still has to be finished.
    if (!connection)
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("library server: out of memory"));
    if (PQstatus(connection) != CONNECTION_OK) {
        auto failure = connectionFailure(connection);
        PQfinish(connection);
        return failure;
    }
    // The server's notices (a role already in its group) are no concern of the user's.
    PQsetNoticeProcessor(connection, [](void *, const char *) { }, nullptr);
    // From here the object owns the connection, so returning early when the timeout cannot be set
    // also closes it.
    std::unique_ptr<PostgresConnection> result(new PostgresConnection(connection));
    // A statement that hangs (a server under a lock that is never released) times out.
    if (auto set = result->applyStatementTimeout(); !set)
        return makeUnexpected(set.error());
    return result;
}

// Reports the status libpq last saw without asking the server, so a dropped connection shows only
// after a call on it has failed.
bool PostgresConnection::isBroken() const
{
    return PQstatus(m_connection) != CONNECTION_OK;
}

bool PostgresConnection::reconnect()
{
    // PQreset keeps the same pg_conn and its parameters, so handle() stays valid. The session is
    // new, though, and has lost its settings, hence the timeout is applied again; failing at that
    // also returns false.
    PQreset(m_connection);
    if (isBroken())
        return false;
    return bool(applyStatementTimeout());
}

CloudResult<void> PostgresConnection::setStatementTimeout(std::chrono::milliseconds timeout)
{
    // Stored before it is sent, so that a later reconnect() applies the new value even if this
    // call fails.
    m_statementTimeout = timeout;
    return applyStatementTimeout();
}

CloudResult<void> PostgresConnection::applyStatementTimeout()
{
    // set_config takes a bound parameter, which SET cannot. The value is in milliseconds, so the
    // default goes out as "60000", and 0 would turn the limit off. False makes it last for the
    // session, but a rollback of the surrounding transaction would undo it.
    const auto set = exec("SELECT set_config('statement_timeout', $1, false)", { QString::number(m_statementTimeout.count()) });
    if (!set)
        return makeUnexpected(set.error());
    return {};
}

QString PostgresConnection::userName() const
{
    return QString::fromUtf8(PQuser(m_connection));
}

CloudError PostgresConnection::failure(pg_result *result) const
{
    const QString message = QStringLiteral("library server: ")
        + QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection)).trimmed();
    // A lost connection outranks any SQLSTATE, since the result may then carry none.
    if (isBroken())
        return { CloudErrorCode::NetworkFailure, message, nullptr, nullptr, std::nullopt };
    // A failure without a SQLSTATE leaves this empty, matches no case below and stays
    // InternalError.
    const QString state = result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
    CloudErrorCode code = CloudErrorCode::InternalError;
    // Canceled by the statement timeout; the connection; the server ended the session as it stopped.
    if (state == u"57014" || state.startsWith(u"08") || state == u"57P01" || state == u"57P02")
        code = CloudErrorCode::NetworkFailure;
    else if (state == u"42501") // the server's rules refused it
        code = CloudErrorCode::PermissionFailure;
    else if (state == u"FQ025")
        code = CloudErrorCode::QuotaExceeded;
    else if (state == u"FQ027" || state == u"54000")
        code = CloudErrorCode::LimitExceeded;
    else if (state == u"FQ012")
        code = CloudErrorCode::InvalidArguments;
    else if (state == u"28000" || state == u"28P01")
        code = CloudErrorCode::NotAuthenticated;
    // Contention and an overloaded or starting server pass by themselves: callers wait and retry.
    std::optional<double> retryAfter;
    // Serialization failure, deadlock and lock not available: another session was in the way, so
    // the wait is short. Too many connections or a server still starting gets the longer one.
    if (state == u"40001" || state == u"40P01" || state == u"55P03") {
        code = CloudErrorCode::ZoneBusy;
        retryAfter = 1.0;
    } else if (state == u"53300" || state == u"57P03") {
        code = CloudErrorCode::ServiceUnavailable;
        retryAfter = 5.0;
    }
    return { code, message, nullptr, nullptr, retryAfter };
}

CloudResult<PostgresRows> PostgresConnection::exec(const char *sql, const QList<PostgresValue> &parameters)
{
    // Owns the encoded bytes that values points into, so it must live until PQexecParams returns.
    QList<QByteArray> storage;
    storage.reserve(parameters.size());
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
    for (const PostgresValue &parameter : parameters) {
        Oid type = 0;
        int format = 0;
        // NULL fills all four arrays but adds nothing to storage. For the parameters NULL and "a",
        // values has two entries and storage one, which is why the code below uses storage.last()
        // and not an index.
        if (std::holds_alternative<std::monostate>(parameter)) {
            values.push_back(nullptr);
            lengths.push_back(0);
            formats.push_back(0);
            types.push_back(0);
            continue;
        }
        if (const auto *text = std::get_if<QString>(&parameter)) {
            storage.append(text->toUtf8());
        } else if (const auto *number = std::get_if<qint64>(&parameter)) {
            // Sent as decimal text with type 0, so the server infers the type from the statement:
            // 42 fits an int4 as well as an int8 column.
            storage.append(QByteArray::number(*number));
        } else {
            storage.append(std::get<QByteArray>(parameter));
            // Binary format with an explicit type carries zero bytes unchanged and needs no
            // escaping.
            type = byteaOid;
            format = 1;
        }
        values.push_back(storage.last().constData());
        // libpq reads the length only for binary values; text ends at its first zero byte.
        lengths.push_back(int(storage.last().size()));
        formats.push_back(format);
        types.push_back(type);
    }
    pg_result *result = PQexecParams(m_connection, sql, int(parameters.size()), types.data(), values.data(),
        lengths.data(), formats.data(), 1 /* binary results: bytes stay bytes */);
    m_lastState.clear();
    // A null result means libpq could not send the statement or ran out of memory, so it counts as
    // a failure too.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (result)
            m_lastState = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        // The error is built before PQclear because it reads its message and SQLSTATE from the
        // result.
        CloudError error = failure(result);
        PQclear(result);
        noteFailure(m_lastState, error);
        return makeUnexpected(std::move(error));
    }
    return PostgresRows(result);
}

// If an INSERT fails with 23505 and the next statement with 25P02, the 23505 is kept. Success does
// not clear the stored cause, so one left from earlier stays until takeAbortCause() is called or
// another failure replaces it.
void PostgresConnection::noteFailure(const QString &state, const CloudError &error)
{
    // "The transaction is aborted" only repeats the failure that aborted it.
    if (state != u"25P02")
        m_abortCause = Failure { state, error };
}

CloudResult<void> PostgresConnection::script(const char *sql)
{
    // PQexec runs the statements as one transaction unless the text has its own BEGIN and COMMIT.
    // It stops at the first failure and returns only the last result.
    pg_result *result = PQexec(m_connection, sql);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        CloudError error = failure(result);
        noteFailure(result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString(), error);
        PQclear(result);
        return makeUnexpected(std::move(error));
    }
    PQclear(result);
    return {};
}

} // namespace fq
