// The sync store's connection, schema, transactions, key-value table and reset; the folder and
// asset rows are in TWSyncStoreRows.cpp.
#include "librarykit/TWSyncStoreLite.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSyncStoreStatement.h"

#include <QtCore/QFile>

namespace fq {

namespace {

// IF NOT EXISTS leaves a table from an existing database as it is. A column added to this text
// therefore also needs an addMissingColumn() step in createSchema(), as zoneName has, or older
// databases will lack it.
constexpr const char *createFolders = "CREATE TABLE IF NOT EXISTS folders (\n"
                                      "    folderID    TEXT PRIMARY KEY NOT NULL,\n"
                                      "    macPath     TEXT NOT NULL DEFAULT '',\n"
                                      "    displayPath TEXT NOT NULL DEFAULT '',\n"
                                      "    rootName    TEXT NOT NULL DEFAULT '',\n"
                                      "    zoneName    TEXT NOT NULL DEFAULT ''\n"
                                      ");";

// Columns for which "no date yet" is a state of its own are nullable; fileModifiedAt instead
// defaults to 0. Later columns are repeated in createSchema() with the same declaration, so that
// new and upgraded databases agree.
constexpr const char *createAssets = "CREATE TABLE IF NOT EXISTS assets (\n"
                                     "    assetID               TEXT PRIMARY KEY NOT NULL,\n"
                                     "    folderID              TEXT NOT NULL,\n"
                                     "    relativePath          TEXT NOT NULL DEFAULT '',\n"
                                     "    rootPath              TEXT NOT NULL DEFAULT '',\n"
                                     "    byteSize              INTEGER NOT NULL DEFAULT 0,\n"
                                     "    fileModifiedAt        REAL NOT NULL DEFAULT 0,\n"
                                     "    fingerprint           TEXT NOT NULL DEFAULT '',\n"
                                     "    xmpDigest             TEXT NOT NULL DEFAULT '',\n"
                                     "    xmpModifiedAt         REAL,\n"
                                     "    thumbUploadedForMtime REAL,\n"
                                     "    proxyUploadedForMtime REAL,\n"
                                     "    thumbTiersUploaded    INTEGER NOT NULL DEFAULT 0,\n"
                                     "    pendingMask           INTEGER NOT NULL DEFAULT 0,\n"
                                     "    recordChangeTag       TEXT,\n"
                                     "    thumbBytes256         INTEGER NOT NULL DEFAULT 0,\n"
                                     "    thumbBytes512         INTEGER NOT NULL DEFAULT 0,\n"
                                     "    thumbBytes1024        INTEGER NOT NULL DEFAULT 0,\n"
                                     "    thumbBytes2048        INTEGER NOT NULL DEFAULT 0\n"
                                     ");";

constexpr const char *createMeta = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value BLOB);";

// Created after the tables and added columns, since an index needs its columns to exist. SQLite
// uses the partial index on pendingMask only for queries whose condition implies pendingMask != 0.
constexpr const char *createIndexes[] = {
    "CREATE INDEX IF NOT EXISTS assets_folder ON assets(folderID);",
    "CREATE INDEX IF NOT EXISTS assets_path ON assets(rootPath, relativePath);",
    "CREATE INDEX IF NOT EXISTS assets_fingerprint ON assets(fingerprint);",
    // The views that refresh every few seconds read the waiting photos and the counts from these
    // alone, never from every row.
    "CREATE INDEX IF NOT EXISTS assets_pending ON assets(fileModifiedAt) WHERE pendingMask != 0;",
    "CREATE INDEX IF NOT EXISTS assets_thumb_sent ON assets(thumbUploadedForMtime);",
};

// Changing this key would leave a stored identity unfound, and deviceUUID() would then make a new
// one.
const QString deviceUUIDKey = QStringLiteral("deviceUUID");

} // namespace

QString TWSyncStoreLite::StoreError::description() const
{
    if (kind == Kind::open)
        return QStringLiteral("TWSyncStoreLite: apertura fallita — ") + message;
    return QStringLiteral("TWSyncStoreLite: ") + message;
}

// A length outside the four tiers gives 0, which adds nothing when combined into a mask.
qint64 TWSyncStoreLite::ThumbTier::bit(int longEdge)
{
    switch (longEdge) {
    case 256:
        return tier256;
    case 512:
        return tier512;
    case 1024:
        return tier1024;
    case 2048:
        return tier2048;
    default:
        return 0;
    }
}

TWSyncStoreLite::TWSyncStoreLite(sqlite3 *db)
    : m_db(db)
{ }

// The store owns the connection. With sqlite3_close_v2, a connection that still has unfinished
// statements is released once the last of them is finalised, instead of the close being refused.
TWSyncStoreLite::~TWSyncStoreLite()
{
    sqlite3_close_v2(m_db);
}

TWSyncStoreLite::Result<std::unique_ptr<TWSyncStoreLite>> TWSyncStoreLite::open(const QString &path)
{
    sqlite3 *db = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (status != SQLITE_OK || !db) {
        const QString message = db && status != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db))
                                                          : QStringLiteral("sqlite3_open_v2");
        // SQLite can hand back a connection even when opening fails, so it is closed here too; a
        // null one is a harmless no-op. The message is copied before this, because its text
        // belongs to the connection.
        sqlite3_close_v2(db);
        return makeUnexpected(StoreError::openFailed(message));
    }
    // Another connection of this program (the figures the Cloud tab reads) may hold the database a
    // moment: wait for it rather than fail the whole run's sync.
    sqlite3_busy_timeout(db, 5000);
    // From here the store owns the connection, so the return after a failed configure() closes it
    // through the destructor.
    std::unique_ptr<TWSyncStoreLite> store(new TWSyncStoreLite(db));
    if (auto configured = store->perform([&] { return store->configure(); }); !configured)
        return makeUnexpected(std::move(configured).error());
    return store;
}

// Runs on each open, because synchronous and foreign_keys are settings of the connection, not of
// the file. It must run outside a transaction: SQLite ignores a foreign_keys change inside one and
// cannot switch to WAL there.
TWSyncStoreLite::Result<void> TWSyncStoreLite::configure()
{
    for (const char *pragma : { "PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;", "PRAGMA foreign_keys=ON;" }) {
        if (auto done = exec(pragma); !done)
            return done;
    }
    return createSchema();
}

TWSyncStoreLite::Result<void> TWSyncStoreLite::createSchema()
{
    // The steps run in order and stop at the first failure. Each table comes before the columns
    // added to it. They can be repeated on every open, since existing tables and columns are left
    // alone.
    const std::function<Result<void>()> steps[] = {
        [&] { return exec(createFolders); },
        [&] { return addMissingColumn("zoneName", "folders", "TEXT NOT NULL DEFAULT ''"); },
        [&] { return exec(createAssets); },
        [&] { return addMissingColumn("thumbTiersUploaded", "assets", "INTEGER NOT NULL DEFAULT 0"); },
        [&] { return addMissingColumn("thumbBytes256", "assets", "INTEGER NOT NULL DEFAULT 0"); },
        [&] { return addMissingColumn("thumbBytes512", "assets", "INTEGER NOT NULL DEFAULT 0"); },
        [&] { return addMissingColumn("thumbBytes1024", "assets", "INTEGER NOT NULL DEFAULT 0"); },
        [&] { return addMissingColumn("thumbBytes2048", "assets", "INTEGER NOT NULL DEFAULT 0"); },
        [&] { return exec(createMeta); },
    };
    for (const auto &step : steps) {
        if (auto done = step(); !done)
            return done;
    }
    for (const char *index : createIndexes) {
        if (auto done = exec(index); !done)
            return done;
    }
    return {};
}

// Brings an older table up to date and does nothing when the column is there. SQLite accepts a NOT
// NULL column here only with a default that is not NULL, so a declaration must carry one.
TWSyncStoreLite::Result<void> TWSyncStoreLite::addMissingColumn(
    const char *column, const char *table, const char *declaration)
{
    // Only these fixed names ever reach the statement text.
    const QByteArray info = QByteArray("PRAGMA table_info(") + table + ");";
    {
        // The inner block destroys this reader before ALTER TABLE runs on the same connection.
        SyncStoreStatement statement(m_db, info.constData());
        if (auto failed = statement.prepareError())
            return makeUnexpected(*failed);
        const QString wanted = QString::fromLatin1(column);
        while (statement.nextRow()) {
            // Column 1 of a table_info row is the column's name; column 0 is its position.
            if (statement.text(1) == wanted)
                return {};
        }
    }
    const QByteArray alter = QByteArray("ALTER TABLE ") + table + " ADD COLUMN " + column + ' ' + declaration + ';';
    return exec(alter.constData());
}

TWSyncStoreLite::Result<void> TWSyncStoreLite::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return {};
    // Without a message from SQLite, the statement text itself serves as the message. The text is
    // copied before sqlite3_free() releases it; freeing null does nothing.
    const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sql);
    sqlite3_free(error);
    return makeUnexpected(StoreError::sql(message));
}

// Runs the body so that its changes are kept together or undone together. A savepoint also works
// inside an open transaction, where a second BEGIN would fail; outside one, the release commits.
TWSyncStoreLite::Result<void> TWSyncStoreLite::inSavepoint(const char *name, const std::function<Result<void>()> &body)
{
    const QByteArray savepoint = QByteArray("SAVEPOINT ") + name + ';';
    if (auto begun = exec(savepoint.constData()); !begun)
        return begun;
    const QByteArray release = QByteArray("RELEASE ") + name + ';';
    Result<void> result = body();
    if (result)
        result = exec(release.constData());
    // Reached when the body fails and also when the release does. ROLLBACK TO undoes the changes
    // but leaves the savepoint open, so a release must follow it. Their results are ignored so
    // that the caller gets the first error.
    if (!result) {
        const QByteArray rollback = QByteArray("ROLLBACK TO ") + name + ';';
        (void)exec(rollback.constData());
        (void)exec(release.constData());
    }
    return result;
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway through
// the work. Statements run on this connection until commit() or rollback() belong to the
// transaction.
TWSyncStoreLite::Result<void> TWSyncStoreLite::beginTransaction()
{
    return perform([&] { return exec("BEGIN IMMEDIATE;"); });
}

TWSyncStoreLite::Result<void> TWSyncStoreLite::commit()
{
    return perform([&] { return exec("COMMIT;"); });
}

void TWSyncStoreLite::rollback()
{
    perform([&] {
        // Autocommit is off only while a transaction is open. SQLite may already have rolled back
        // by itself after some errors, and a second ROLLBACK would then fail, so this can be
        // called without knowing the state.
        if (sqlite3_get_autocommit(m_db) == 0)
            (void)exec("ROLLBACK;");
        return 0;
    });
}

// Takes no turn itself, so that metaValue() and deviceUUID() can call it from inside theirs. A
// missing row gives nothing, and so does an empty or NULL value, because blob() reports those as
// absent.
TWSyncStoreLite::Result<std::optional<QByteArray>> TWSyncStoreLite::readMeta(const QString &key)
{
    SyncStoreStatement statement(m_db, "SELECT value FROM meta WHERE key = ?;");
    if (auto failed = statement.prepareError())
        return makeUnexpected(*failed);
    statement.bind(1, key);
    if (!statement.nextRow())
        return std::optional<QByteArray>();
    return statement.blob(0);
}

TWSyncStoreLite::Result<void> TWSyncStoreLite::writeMeta(const std::optional<QByteArray> &value, const QString &key)
{
    // An absent value deletes the row. The key is parameter 1 in both statements, so one bind
    // serves both; parameter 2 exists just for the insert.
    SyncStoreStatement statement(
        m_db, value ? "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?);" : "DELETE FROM meta WHERE key = ?;");
    if (auto failed = statement.prepareError())
        return makeUnexpected(*failed);
    statement.bind(1, key);
    if (value)
        statement.bindBlob(2, *value);
    return statement.runWrite();
}

TWSyncStoreLite::Result<std::optional<QByteArray>> TWSyncStoreLite::metaValue(const QString &key)
{
    return perform([&] { return readMeta(key); });
}

TWSyncStoreLite::Result<void> TWSyncStoreLite::setMetaValue(const std::optional<QByteArray> &value, const QString &key)
{
    return perform([&] { return writeMeta(value, key); });
}

TWSyncStoreLite::Result<QUuid> TWSyncStoreLite::deviceUUID()
{
    // One turn, so that two first requests cannot make two identities.
    return perform([&]() -> Result<QUuid> {
        const auto stored = readMeta(deviceUUIDKey);
        // A failed read is returned as an error. Treating it as "no identity" would overwrite the
        // one that may be stored.
        if (!stored)
            return makeUnexpected(stored.error());
        // A stored text that does not parse as a UUID falls through and is replaced by a new
        // identity.
        if (*stored) {
            if (const auto uuid = TWAssetID::parseUUID(QString::fromUtf8(**stored)))
                return *uuid;
        }
        const QUuid made = QUuid::createUuid();
        // The identity is saved before it is handed out, so a caller never receives one that the
        // next start would not find.
        if (auto saved = writeMeta(TWAssetID::uuidText(made).toUtf8(), deviceUUIDKey); !saved)
            return makeUnexpected(std::move(saved).error());
        return made;
    });
}

// Clears the rows but keeps the tables. The device identity lies in meta and goes too, so the next
// deviceUUID() makes a new one. If one deletion fails, the savepoint restores what the earlier
// ones removed.
TWSyncStoreLite::Result<void> TWSyncStoreLite::deleteAll()
{
    return perform([&] {
        return inSavepoint("deleteAll", [&]() -> Result<void> {
            for (const char *statement : { "DELETE FROM assets;", "DELETE FROM folders;", "DELETE FROM meta;" }) {
                SyncStoreStatement deletion(m_db, statement);
                if (auto failed = deletion.prepareError())
                    return makeUnexpected(*failed);
                if (auto done = deletion.runWrite(); !done)
                    return done;
            }
            return {};
        });
    });
}

int TWSyncStoreLite::waitingCallersForTesting() const
{
    std::lock_guard lock(m_lock);
    return m_waiting;
}

// Statements

SyncStoreStatement::SyncStoreStatement(sqlite3 *db, const char *sql)
    : m_db(db)
    , m_statement(db, sql)
{ }

// To be asked before binding or stepping; a statement that failed to prepare has nothing to run.
std::optional<TWSyncStoreLite::StoreError> SyncStoreStatement::prepareError() const
{
    if (m_statement)
        return std::nullopt;
    return StoreError::sql(m_statement.error().isEmpty() ? QStringLiteral("errore sconosciuto") : m_statement.error());
}

void SyncStoreStatement::bind(int index, const QUuid &id)
{
    bind(index, TWAssetID::uuidText(id));
}

void SyncStoreStatement::bind(int index, const QDateTime &date)
{
    sqlite3_bind_double(m_statement.get(), index, secondsFromDate(date));
}

// Absent is bound as NULL, not as 0, which would read back as 1970-01-01. optionalDate() makes the
// same distinction.
void SyncStoreStatement::bind(int index, const std::optional<QDateTime> &date)
{
    if (date)
        bind(index, *date);
    else
        sqlite3_bind_null(m_statement.get(), index);
}

void SyncStoreStatement::bind(int index, const std::optional<QString> &text)
{
    if (text)
        bind(index, *text);
    else
        sqlite3_bind_null(m_statement.get(), index);
}

void SyncStoreStatement::bindBlob(int index, const QByteArray &bytes)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's array may go away
    // before the statement runs.
    sqlite3_bind_blob64(m_statement.get(), index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
}

TWSyncStoreLite::Result<void> SyncStoreStatement::runWrite()
{
    // A single step completes a write without result rows; a returned row counts as success as
    // well.
    const int status = sqlite3_step(m_statement.get());
    if (status == SQLITE_ROW || status == SQLITE_DONE)
        return {};
    return makeUnexpected(StoreError::sql(lastErrorMessage(m_db)));
}

std::optional<QUuid> SyncStoreStatement::uuid(int column) const
{
    return TWAssetID::parseUUID(text(column));
}

QDateTime SyncStoreStatement::date(int column) const
{
    return dateFromSeconds(sqlite3_column_double(m_statement.get(), column));
}

std::optional<QDateTime> SyncStoreStatement::optionalDate(int column) const
{
    // NULL must be caught before the conversion, because sqlite3_column_double() turns it into 0.
    if (sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return date(column);
}

std::optional<QByteArray> SyncStoreStatement::blob(int column) const
{
    // The pointer is fetched before the length, the order SQLite recommends, and the bytes are
    // copied because the pointer lasts only until the statement moves on.
    const void *bytes = sqlite3_column_blob(m_statement.get(), column);
    const int length = sqlite3_column_bytes(m_statement.get(), column);
    if (!bytes || length <= 0)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(bytes), length);
}

QDateTime SyncStoreStatement::dateFromSeconds(double seconds)
{
    // Rounds because a product can land just below a whole millisecond, and truncation would lose
    // it. 2.5 seconds becomes 2500 ms, and secondsFromDate() turns that back into 2.5.
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

double SyncStoreStatement::secondsFromDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

// SQLite keeps one current error per connection, so this must be read right after the failing
// call, before another call on the connection replaces it.
QString lastErrorMessage(sqlite3 *db)
{
    const char *message = sqlite3_errmsg(db);
    return message && *message ? QString::fromUtf8(message) : QStringLiteral("errore sconosciuto");
}

} // namespace fq
