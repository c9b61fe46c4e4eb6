// One libpq connection to the library server, with bound parameters only (values never enter the
// SQL text) and failures mapped to the cloud layer's numbers: a server that cannot be reached is
// NetworkUnavailable, a connection lost or a statement timed out is NetworkFailure, refused
// credentials are NotAuthenticated. Not for use by two threads at once.
#pragma once

#include "platform/cloud/CloudError.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

struct pg_conn;
struct pg_result;

namespace fq {

// A query's rows as text (binary columns as their bytes).
class PostgresRows
{
public:
    PostgresRows() = default;
    explicit PostgresRows(pg_result *result);

    int size() const;
    bool isEmpty() const { return size() == 0; }
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    std::optional<QString> optionalText(int row, int column) const;
    qint64 integer(int row, int column) const;
    QByteArray bytes(int row, int column) const;

private:
    std::shared_ptr<pg_result> m_result;
};

// A bound value: text, a number, binary bytes, or SQL NULL.
using PostgresValue = std::variant<std::monostate, QString, qint64, QByteArray>;

class PostgresConnection
{
public:
    // Connection text in libpq's own form (a URI or key=value pairs); empty takes PGSERVICE and
    // the PG* variables as every PostgreSQL tool does.
    // A user, when given, replaces the one the text names.
    static CloudResult<std::unique_ptr<PostgresConnection>> open(
        const QString &connectionText, const QByteArray &password = {}, const QString &user = {});
    // What a connection was made with (libpq's keywords and values), to make another like it.
    using Options = QList<std::pair<QByteArray, QByteArray>>;
    Options options() const;
    static CloudResult<std::unique_ptr<PostgresConnection>> open(const Options &options);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection &) = delete;
    PostgresConnection &operator=(const PostgresConnection &) = delete;

    CloudResult<PostgresRows> exec(const char *sql, const QList<PostgresValue> &parameters = {});
    // Statements without parameters, several at once (the schema).
    CloudResult<void> script(const char *sql);
    // After a lost connection, connects again; false when the server still cannot be reached.
    bool reconnect();
    // The longest a statement may run before the server cancels it (60 s unless set), kept
    // across reconnections.
    CloudResult<void> setStatementTimeout(std::chrono::milliseconds timeout);
    bool isBroken() const;

    QString userName() const;
    // The error of the last statement's SQLSTATE, when it failed with one.
    const QString &lastState() const { return m_lastState; }
    // The last statement that failed since the last call for another reason than an aborted
    // transaction, with its SQLSTATE: in a transaction the statements after a failure fail only
    // because the server stopped the transaction there, so this is what stopped it.
    struct Failure {
        QString state;
        CloudError error;
    };
    std::optional<Failure> takeAbortCause() { return std::exchange(m_abortCause, std::nullopt); }
    pg_conn *handle() const { return m_connection; }

    // The number a failure of this connection maps to, from its SQLSTATE.
    CloudError failure(pg_result *result) const;

private:
    explicit PostgresConnection(pg_conn *connection);
    // Connects with the keywords and values, both ending in nullptr.
    static CloudResult<std::unique_ptr<PostgresConnection>> connect(const char *const *keys, const char *const *values, bool expand);
    CloudResult<void> applyStatementTimeout();
    void noteFailure(const QString &state, const CloudError &error);

    pg_conn *m_connection;
    QString m_lastState;
    std::optional<Failure> m_abortCause;
    std::chrono::milliseconds m_statementTimeout { 60'000 };
};

} // namespace fq
