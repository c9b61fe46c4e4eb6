// What the sync store's operations share: one statement with its binding and stepping rules, and
// the rule that runs each operation alone on the connection.
#pragma once

#include "librarykit/TWSyncStoreLite.h"
#include "platform/sqlite/SQLiteStatement.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <sqlite3.h>

#include <optional>

namespace fq {

// A prepared statement of the store. Values are always bound (texts as copies, absent values as
// NULL); IDs as upper-case UUID text, dates as REAL seconds since 1970.
class SyncStoreStatement
{
public:
    using StoreError = TWSyncStoreLite::StoreError;

    SyncStoreStatement(sqlite3 *db, const char *sql);

    // The failure to prepare, if any.
    std::optional<StoreError> prepareError() const;

    void bind(int index, const QString &text) { m_statement.bindText(index, text); }
    void bind(int index, const QUuid &id);
    void bind(int index, qint64 number) { sqlite3_bind_int64(m_statement.get(), index, number); }
    void bind(int index, const QDateTime &date);
    void bind(int index, const std::optional<QDateTime> &date);
    void bind(int index, const std::optional<QString> &text);
    void bindBlob(int index, const QByteArray &bytes);

    // A statement that writes: a row or done is success.
    TWSyncStoreLite::Result<void> runWrite();
    // Steps to the next row; any other result (done or a failure) ends the rows.
    bool nextRow() { return sqlite3_step(m_statement.get()) == SQLITE_ROW; }

    std::optional<QUuid> uuid(int column) const;
    QString text(int column) const { return m_statement.text(column); }
    std::optional<QString> optionalText(int column) const { return m_statement.optionalText(column); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement.get(), column); }
    QDateTime date(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;
    // A copy of the blob; nothing for NULL or zero length.
    std::optional<QByteArray> blob(int column) const;

    static QDateTime dateFromSeconds(double seconds);
    static double secondsFromDate(const QDateTime &date);

private:
    sqlite3 *m_db;
    SQLiteStatement m_statement;
};

// The message of the connection's last error, or the store's text for an unknown one.
QString lastErrorMessage(sqlite3 *db);

template <class F> auto TWSyncStoreLite::perform(F &&body)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(m_lock);
    if (m_transactionOwner && *m_transactionOwner != me) {
        ++m_waiting;
        m_transactionEnded.wait(lock, [&] { return !m_transactionOwner || *m_transactionOwner == me; });
        --m_waiting;
    }
    auto result = body();
    // The connection leaves a transaction through commit, rollback, or a failure that ends it.
    const bool inTransaction = sqlite3_get_autocommit(m_db) == 0;
    const bool ended = m_transactionOwner && !inTransaction;
    m_transactionOwner = inTransaction ? std::optional(me) : std::nullopt;
    lock.unlock();
    if (ended)
        m_transactionEnded.notify_all();
    return result;
}

} // namespace fq
