// A sync store in a temporary folder, and a second raw connection to its file for what the store
// itself never does (old schemas, failing triggers, rows with broken identifiers).
#pragma once

#include "librarykit/TWSyncStoreLite.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace fq::test {

class SyncStoreFixture : public ::testing::Test
{
protected:
    QString storePath() const { return m_dir.filePath(QStringLiteral("library.sqlite")); }

    TWSyncStoreLite &store()
    {
        if (!m_store) {
            auto opened = TWSyncStoreLite::open(storePath());
            EXPECT_TRUE(opened) << (opened ? "" : opened.error().description().toStdString());
            m_store = std::move(opened.value());
        }
        return *m_store;
    }

    void closeStore() { m_store.reset(); }

    // Runs SQL on a connection of its own.
    void rawExec(const char *sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath()).constData(), &db), SQLITE_OK);
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TWSyncStoreLite> m_store;
};

} // namespace fq::test
