// What the search database's operations share inside the module: the logged statement, plain
// execution, binding of optional values and the log.
#pragma once

#include "platform/sqlite/SQLiteStatement.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>
#include <string_view>

#include <sqlite3.h>

namespace fq::searchsql {

inline void log(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// A statement whose failure to prepare is logged; it then does nothing.
class Statement : public SQLiteStatement
{
public:
    Statement(sqlite3 *db, const char *sql)
        : SQLiteStatement(db, sql)
    {
        if (db && !*this)
            log(QStringLiteral("⚠️ SearchIndex: prepare fallita — ") + error());
    }
    sqlite3_stmt *operator*() const { return get(); }
    bool step() const { return get() && sqlite3_step(get()) == SQLITE_ROW; }
    // Steps to the end and resets; the number of rows the statement changed.
    int change(sqlite3 *db) const
    {
        if (!get())
            return 0;
        const int result = sqlite3_step(get());
        const int changed = result == SQLITE_DONE ? sqlite3_changes(db) : 0;
        sqlite3_reset(get());
        sqlite3_clear_bindings(get());
        return changed;
    }
    void bindInt(int index, qint64 value) const { sqlite3_bind_int64(get(), index, value); }
    void bindDouble(int index, double value) const { sqlite3_bind_double(get(), index, value); }
    void bindOptionalText(int index, const std::optional<QString> &text)
    {
        if (text)
            bindText(index, *text);
        else
            sqlite3_bind_null(get(), index);
    }
    template <class T> void bindOptionalInt(int index, const std::optional<T> &value) const
    {
        if (value)
            bindInt(index, qint64(*value));
        else
            sqlite3_bind_null(get(), index);
    }
    void bindOptionalDouble(int index, const std::optional<double> &value) const
    {
        if (value)
            bindDouble(index, *value);
        else
            sqlite3_bind_null(get(), index);
    }
    bool isNull(int column) const { return sqlite3_column_type(get(), column) == SQLITE_NULL; }
    qint64 integer(int column) const { return sqlite3_column_int64(get(), column); }
    double real(int column) const { return sqlite3_column_double(get(), column); }
};

inline bool execute(sqlite3 *db, const char *sql)
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

inline double now()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

inline QDateTime dateFromSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0));
}

inline double secondsOf(const QDateTime &date)
{
    return date.toMSecsSinceEpoch() / 1000.0;
}

// A prefix as a LIKE pattern matching only paths that begin with it literally (used with
// ESCAPE '\').
inline QString escapedLike(QString text)
{
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'%', QStringLiteral("\\%"));
    text.replace(u'_', QStringLiteral("\\_"));
    return text;
}

// Whether `text` holds `word`, ASCII letters compared without case and every other character
// exactly: what "text LIKE '%word%' ESCAPE '\\'" answers with the word's own "%", "_" and "\\"
// escaped. Both are UTF-8.
bool containsWord(std::string_view text, std::string_view word);

// Adds "fq_contains(word, text, ...)" to the connection: 1 when one of the texts holds the word
// (containsWord), 0 otherwise; NULL texts hold nothing. One call does for a row what a LIKE per
// column would, without a pattern to read for each.
bool addContainsFunction(sqlite3 *db);

// Adds the full-text function "fq_rank(fts, sizes, weight...)" to the connection: the score
// bm25(fts, weight...) gives, for the same ranking, with the row's length taken from `sizes`, the
// "sz" of the table's docsize row joined by rowid (NULL: looked up as bm25 does). False without
// FTS5.
bool addRankFunction(sqlite3 *db);

} // namespace fq::searchsql
