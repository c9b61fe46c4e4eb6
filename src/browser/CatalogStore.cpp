// The catalog database; see CatalogStore.h.
#include "browser/CatalogStore.h"

#include "platform/files/PrivateFiles.h"
#include "platform/sqlite/SQLiteStatement.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace fq {

namespace {

using Statement = SQLiteStatement;

// For statements without parameters whose rows nobody reads; the result code isn't passed on.
void execute(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

} // namespace

CatalogStore::CatalogStore(const QString &databasePath)
{
    privatefiles::prepareFile(databasePath);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &m_db, flags, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        // Setting it to null then makes isOpen() false, turns load() and save() into early
        // returns, and leaves the destructor nothing to release.
        sqlite3_close(m_db);
        m_db = nullptr;
        BufferedLogger::shared().log(QStringLiteral("⚠️ CatalogStore: cannot open ") + databasePath);
        return;
    }
    execute(m_db, "PRAGMA journal_mode=WAL");
    execute(m_db, "PRAGMA synchronous=NORMAL");
    execute(m_db,
        "CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, mtime REAL NOT NULL, "
        "bucket TEXT NOT NULL)");
    execute(m_db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

CatalogStore::~CatalogStore()
{
    // Closing a null handle is a harmless no-op. The statements are locals of load() and save(),
    // so none outlives its call to hold the connection open.
    sqlite3_close(m_db);
}

std::optional<QList<CatalogStore::Entry>> CatalogStore::load(const QString &rootsKey)
{
    if (!m_db)
        return std::nullopt;
    {
        // The key is checked before any row is read: rows written for another favourites list
        // count as absent. The inner scope finalizes this statement before the next one is
        // prepared.
        Statement meta(m_db, "SELECT value FROM meta WHERE key='rootsKey'");
        if (!meta || sqlite3_step(meta.get()) != SQLITE_ROW)
            return std::nullopt;
        const std::optional<QString> stored = meta.optionalText(0);
        if (!stored || *stored != rootsKey)
            return std::nullopt;
    }
    Statement rows(m_db, "SELECT path, mtime, bucket FROM files");
    if (!rows)
        return std::nullopt;
    // From here an empty table gives an empty list, which differs from the nullopt returned for a
    // missing or different key.
    QList<Entry> entries;
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        const auto path = rows.optionalText(0);
        const auto bucket = rows.optionalText(2);
        if (!path || !bucket)
            continue;
        entries.append(Entry { *path, sqlite3_column_double(rows.get(), 1), *bucket });
    }
    return entries;
}

void CatalogStore::save(const QString &rootsKey, const QList<Entry> &entries)
{
    if (!m_db)
        return;
    // The rows and their key must change together; otherwise load() could accept a matching key
    // over rows of another list. IMMEDIATE takes the write lock here rather than at the first
    // change.
    execute(m_db, "BEGIN IMMEDIATE");
    execute(m_db, "DELETE FROM files");
    {
        Statement insert(m_db, "INSERT INTO files (path, mtime, bucket) VALUES (?,?,?)");
        if (!insert) {
            // Undoes the DELETE, so the previous rows stay paired with their previous key.
            execute(m_db, "ROLLBACK");
            return;
        }
        for (const Entry &entry : entries) {
            // Bind positions count from 1, while the column positions in load() count from 0.
            insert.bindText(1, entry.path);
            sqlite3_bind_double(insert.get(), 2, entry.mtime);
            insert.bindText(3, entry.bucket);
            sqlite3_step(insert.get());
            // The statement is prepared once and reused; SQLite refuses new bindings on a stepped
            // statement until it is reset.
            sqlite3_reset(insert.get());
        }
    }
    {
        // The key column is the primary key, so REPLACE overwrites the former value instead of
        // adding a second row.
        Statement meta(m_db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('rootsKey', ?)");
        if (meta) {
            meta.bindText(1, rootsKey);
            sqlite3_step(meta.get());
        }
    }
    execute(m_db, "COMMIT");
    BufferedLogger::shared().log(
        QStringLiteral("💾 CatalogStore: saved %1 files").arg(entries.size()));
}

} // namespace fq
