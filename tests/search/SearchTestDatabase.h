// A second connection to an index file, for what a test sets up or reads behind the index's back.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace fq {

// Holds one SQLite handle from construction to destruction and can't be copied, because two copies
// would close the same handle. It shares nothing but the file with the index under test, so what
// it writes reaches the index as another connection's commit.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &m_db); }
    ~RawDatabase() { sqlite3_close(m_db); }
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;
    // A failed assertion leaves only this function: the failure is recorded, but the calling test
    // runs on.
    void execute(const char *sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(m_db); }
    void execute(const QString &sql) { execute(sql.toUtf8().constData()); }
    // Reads the first column of the first row; -1 stands for no row, while an SQL NULL reads as 0.
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    }
    // No row and an SQL NULL both give a null QString.
    QString text(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        QString value;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace fq
