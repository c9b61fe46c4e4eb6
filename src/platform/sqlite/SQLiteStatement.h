// A prepared SQLite statement that finalizes itself. Values are always bound, never pasted into
// the SQL text. Header-only: the modules that use it link SQLite themselves.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <sqlite3.h>

#include <optional>

namespace fq {

class SQLiteStatement
{
public:
    // A statement that does not prepare (or has no database) is false; error() says why.
    SQLiteStatement(sqlite3 *db, const char *sql)
    {
        if (!db) {
            m_error = QStringLiteral("no database");
            return;
        }
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~SQLiteStatement() { sqlite3_finalize(m_statement); }
    SQLiteStatement(const SQLiteStatement &) = delete;
    SQLiteStatement &operator=(const SQLiteStatement &) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }
    const QString &error() const { return m_error; }

    void bindText(int index, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    // Steps once and resets for the next use; true when a row came back.
    bool run()
    {
        if (!m_statement)
            return false;
        const bool row = sqlite3_step(m_statement) == SQLITE_ROW;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return row;
    }
    // A column of the current row; nothing for NULL.
    std::optional<QString> optionalText(int column) const
    {
        const auto *bytes = sqlite3_column_text(m_statement, column);
        if (!bytes)
            return std::nullopt;
        return QString::fromUtf8(
            reinterpret_cast<const char *>(bytes), sqlite3_column_bytes(m_statement, column));
    }
    QString text(int column) const { return optionalText(column).value_or(QString()); }

private:
    sqlite3_stmt *m_statement = nullptr;
    QString m_error;
};

} // namespace fq
