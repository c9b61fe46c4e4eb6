// The embedded backend's storage; see EmbeddedCloudStore.h.
#include "platform/cloud/EmbeddedCloudStore.h"

#include "platform/cloud/CloudShare.h"
#include "platform/files/PrivateFiles.h"
#include "platform/sqlite/SQLiteStatement.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

using namespace cloudstore;

namespace {

// Run in this order at each opening, so each statement has to be repeatable. The 'changeSequence'
// row is inserted with IGNORE, because resetting it would hand out numbers that change tags and
// tokens already carry.
constexpr const char *schema[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=NORMAL;",
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);",
    "INSERT OR IGNORE INTO meta (key, value) VALUES ('changeSequence', 0);",
    "CREATE TABLE IF NOT EXISTS users (recordName TEXT PRIMARY KEY NOT NULL, email TEXT, phone TEXT,"
    " namePrefix TEXT, givenName TEXT, middleName TEXT, familyName TEXT, nameSuffix TEXT, nickname TEXT);",
    "CREATE INDEX IF NOT EXISTS users_email ON users(email);",
    "CREATE INDEX IF NOT EXISTS users_phone ON users(phone);",
    "CREATE TABLE IF NOT EXISTS zones (owner TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (owner, name));",
    "CREATE TABLE IF NOT EXISTS records (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL,"
    " type TEXT NOT NULL, changeTag TEXT NOT NULL, fields BLOB NOT NULL, PRIMARY KEY (owner, zone, name));",
    "CREATE TABLE IF NOT EXISTS recordAssets (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL,"
    " hash TEXT NOT NULL, PRIMARY KEY (owner, zone, name, hash));",
    "CREATE INDEX IF NOT EXISTS recordAssets_hash ON recordAssets(hash);",
    "CREATE TABLE IF NOT EXISTS shares (owner TEXT NOT NULL, zone TEXT NOT NULL, token TEXT NOT NULL UNIQUE,"
    " publicPermission INTEGER NOT NULL, PRIMARY KEY (owner, zone));",
    "CREATE TABLE IF NOT EXISTS participants (owner TEXT NOT NULL, zone TEXT NOT NULL, position INTEGER NOT NULL,"
    " userRecordName TEXT NOT NULL, role INTEGER NOT NULL, permission INTEGER NOT NULL,"
    " acceptance INTEGER NOT NULL, PRIMARY KEY (owner, zone, userRecordName));",
    "CREATE INDEX IF NOT EXISTS participants_user ON participants(userRecordName);",
    // The change feed: deleted records with their type, and zones made, accepted or gone for a
    // user, each at its place in the change sequence.
    "CREATE TABLE IF NOT EXISTS tombstones (owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL,"
    " type TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (owner, zone, name));",
    "CREATE TABLE IF NOT EXISTS zoneEvents (user TEXT NOT NULL, owner TEXT NOT NULL, zone TEXT NOT NULL,"
    " seq INTEGER NOT NULL, reason TEXT);",
    "CREATE INDEX IF NOT EXISTS zoneEvents_user ON zoneEvents(user, seq);",
    // The public zone's references, for queries and for DeleteSelf.
    "CREATE TABLE IF NOT EXISTS publicReferences (name TEXT NOT NULL, key TEXT NOT NULL, target TEXT NOT NULL,"
    " deleteSelf INTEGER NOT NULL, PRIMARY KEY (name, key));",
    "CREATE INDEX IF NOT EXISTS publicReferences_target ON publicReferences(target);",
    // Each public record name's first creator, kept after the record is gone.
    "CREATE TABLE IF NOT EXISTS publicNames (name TEXT PRIMARY KEY, creator TEXT NOT NULL);",
};

// Columns newer than the first files; adding one that exists fails harmlessly.
constexpr const char *addedColumns[] = {
    "ALTER TABLE records ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE records ADD COLUMN modifiedBy TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE records ADD COLUMN createdBy TEXT NOT NULL DEFAULT '';",
};
// Kept apart from the schema because these statements use columns that the step before adds: an
// index on seq fails while an old file still lacks that column.
constexpr const char *laterAdditions[] = {
    "CREATE INDEX IF NOT EXISTS records_seq ON records(owner, zone, seq);",
    "CREATE INDEX IF NOT EXISTS tombstones_seq ON tombstones(owner, zone, seq);",
    // The names of public records saved before names were kept.
    "INSERT OR IGNORE INTO publicNames SELECT name, modifiedBy FROM records WHERE owner = '_' AND zone = '_defaultZone';",
};

// Marks the tokens this store hands out: sequence 42 travels as "e1:42".
constexpr QLatin1StringView tokenPrefix("e1:");

// The sequence number after which a token's changes start; -1 from the start.
std::optional<qint64> tokenSequence(const QByteArray &token)
{
    // Changes are selected with seq > token, so -1 also admits rows at 0, the value the added
    // column gives to records saved before it existed.
    if (token.isEmpty())
        return -1;
    // A token without the prefix cannot be placed in this sequence. The callers turn the missing
    // value into ChangeTokenExpired.
    if (!token.startsWith(QByteArray(tokenPrefix.data(), tokenPrefix.size())))
        return std::nullopt;
    bool ok = false;
    // "e1:42" gives 42, while "e1:" and "e1:x" fail to parse and count as foreign tokens.
    const qint64 sequence = token.mid(tokenPrefix.size()).toLongLong(&ok);
    return ok ? std::optional(sequence) : std::nullopt;
}

// The counterpart of tokenSequence(). The number is decimal here, unlike in change tags, which
// write the same sequence in base 36.
QByteArray sequenceToken(qint64 sequence)
{
    return QByteArray(tokenPrefix.data(), tokenPrefix.size()) + QByteArray::number(sequence);
}

// Another connection (another user of the same store) may hold the write lock for a while.
constexpr int busyTimeoutMilliseconds = 10000;

Unexpected<CloudError> sqliteStoreFailure(const QString &what)
{
    return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cloud store: ") + what);
}

// A store another connection kept locked past the wait passes by itself, as contention on the
// library server does: callers wait and retry.
Unexpected<CloudError> sqliteStoreFailure(sqlite3 *db)
{
    const QString what = QString::fromUtf8(sqlite3_errmsg(db));
    // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY. Without the mask such a code would miss the comparison
    // below.
    const int primary = sqlite3_errcode(db) & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return makeUnexpected(CloudError { CloudErrorCode::ZoneBusy, QStringLiteral("cloud store: ") + what, nullptr, nullptr, 1.0 });
    return sqliteStoreFailure(what);
}

// A rename becomes durable when the folder holding the name is synced, so this works on the folder
// and not on a file. False means that the folder could not be opened or synced.
bool flushFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

// One statement with the store's binding and failure rules.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
        : m_db(db)
        , m_statement(db, sql)
    { }

    bool ok() const { return bool(m_statement); }
    // A statement that did not prepare carries its own message; otherwise the text comes from the
    // connection's latest error. Call this before anything else runs on the connection, since
    // another call may overwrite that error.
    Unexpected<CloudError> failure() const
    {
        return m_statement ? sqliteStoreFailure(m_db) : sqliteStoreFailure(m_statement.error());
    }

    // Each call fills the next parameter, so a chain must follow the order of the question marks.
    // With numbered parameters the nth bound value is ?n, however often the SQL repeats it.
    Statement &bind(const QString &text)
    {
        m_statement.bindText(++m_index, text);
        return *this;
    }
    Statement &bind(qint64 number)
    {
        sqlite3_bind_int64(m_statement.get(), ++m_index, number);
        return *this;
    }
    // No value is stored as NULL, and optionalText() is the way to read it back as absent.
    Statement &bind(const std::optional<QString> &text)
    {
        if (text)
            return bind(*text);
        sqlite3_bind_null(m_statement.get(), ++m_index);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the byte array may go away before the
    // statement runs.
    Statement &bindBlob(const QByteArray &bytes)
    {
        sqlite3_bind_blob64(
            m_statement.get(), ++m_index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A zone takes two parameters, the owner first. Every statement bound this way has to name
    // them in that order.
    Statement &bind(const ZoneKey &zone) { return bind(zone.owner).bind(zone.name); }

    // Makes a single step, which completes an insert, update or delete. It suits statements whose
    // rows nobody wants; queries go through next().
    CloudResult<void> run()
    {
        if (!ok())
            return failure();
        const int status = sqlite3_step(m_statement.get());
        if (status != SQLITE_DONE && status != SQLITE_ROW)
            return failure();
        return {};
    }
    // The next row; false at the end. A failed step is reported by failed().
    bool next()
    {
        if (!ok()) {
            // A statement that never prepared counts as failed, so a loop over next() ends at once
            // and its check of failed() still reports the error.
            m_failed = true;
            return false;
        }
        const int status = sqlite3_step(m_statement.get());
        // False from next() has two meanings, the end of the rows or an error. Callers therefore
        // test failed() after a loop or a missing row, before they take the result for empty.
        m_failed = status != SQLITE_ROW && status != SQLITE_DONE;
        return status == SQLITE_ROW;
    }
    bool failed() const { return m_failed; }

    QString text(int column) const { return m_statement.text(column); }
    std::optional<QString> optionalText(int column) const { return m_statement.optionalText(column); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement.get(), column); }
    // SQLite's pointer is valid until the statement steps again or is finalized, so the bytes are
    // copied into the array.
    QByteArray blob(int column) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement.get(), column)),
            sqlite3_column_bytes(m_statement.get(), column));
    }

private:
    // Borrowed from the store, and used here for reading the error after a failed step.
    sqlite3 *m_db;
    SQLiteStatement m_statement;
    // SQLite numbers parameters from 1, hence the increment before each use.
    int m_index = 0;
    bool m_failed = false;
};

// The rows of a query, or the failure of its statement.
template <class Row, class Read> CloudResult<QList<Row>> rows(Statement &statement, Read read)
{
    // All rows are read before the function returns. Callers can then change the tables they
    // queried, as deleteZone() and removeDeleteSelfReferrers() do, without disturbing a running
    // query.
    QList<Row> result;
    while (statement.next())
        result.append(read(statement));
    if (statement.failed())
        return statement.failure();
    return result;
}

} // namespace

// Lives for one call of EmbeddedCloudStore::run(), between its BEGIN and its COMMIT or ROLLBACK.
// The methods write rows at once, but who to notify, which files to check and the new sequence
// value gather in the members and are settled by finish() and by run() afterwards.
class EmbeddedCloudTransaction : public Transaction
{
public:
    explicit EmbeddedCloudTransaction(EmbeddedCloudStore &store)
        : m_store(store)
    { }

    CloudResult<void> savepoint() override;
    CloudResult<void> rollbackToSavepoint() override;
    CloudResult<void> releaseSavepoint() override;
    CloudResult<bool> zoneExists(const ZoneKey &zone) override;
    CloudResult<void> createZone(const ZoneKey &zone) override;
    CloudResult<void> deleteZone(const ZoneKey &zone) override;
    CloudResult<QList<QString>> zoneNames(const QString &owner) override;
    CloudResult<void> purgeZone(const ZoneKey &zone) override;
    CloudResult<bool> zoneWasPurged(const ZoneKey &zone) override;
    CloudResult<std::optional<StoredRecord>> record(const ZoneKey &zone, const QString &name) override;
    CloudResult<QString> putRecord(const ZoneKey &zone, const QString &name, const QString &type,
        const cloudcodec::Fields &fields) override;
    CloudResult<void> removeRecord(const ZoneKey &zone, const QString &name) override;
    CloudResult<void> place(const StagedAsset &asset) override;
    CloudResult<std::optional<StoredShare>> share(const ZoneKey &zone) override;
    CloudResult<void> putShare(const ZoneKey &zone, const StoredShare &share) override;
    CloudResult<void> removeShare(const ZoneKey &zone) override;
    CloudResult<std::optional<ZoneKey>> zoneWithShareToken(const QString &token) override;
    CloudResult<QList<ZoneKey>> zonesSharedWith(const QString &userRecordName) override;
    CloudResult<void> acceptShare(const QString &token, const QString &userRecordName) override;
    CloudResult<void> leaveShare(const ZoneKey &zone, const QString &userRecordName) override;
    CloudResult<ChangePage<StoredChange>> recordChanges(const ZoneKey &zone, const QByteArray &since, int limit) override;
    CloudResult<ChangePage<StoredZoneChange>> zoneChanges(
        const QString &userRecordName, bool shared, const QByteArray &since, int limit) override;
    CloudResult<void> putUser(const CloudUserIdentity &user) override;
    CloudResult<std::optional<CloudUserIdentity>> user(const QString &userRecordName) override;
    CloudResult<std::optional<QString>> findUser(const CloudUserIdentity &lookup) override;
    CloudResult<std::optional<QString>> publicRecordCreator(const QString &name) override;
    CloudResult<QList<std::pair<QString, StoredRecord>>> publicRecordsReferencing(
        const QString &type, const QString &key, const QString &target) override;

private:
    friend class EmbeddedCloudStore;
    // A stored record's fields; none when it is damaged (bytes no client reads, or a file that
    // is not in the store), as when another program wrote the library file.
    std::optional<cloudcodec::Fields> storedFields(const QByteArray &bytes) const;
    CloudResult<QString> nextChangeTag();
    CloudResult<void> finish();
    CloudResult<void> setAssetReferences(const ZoneKey &zone, const QString &name, const QSet<QString> &hashes);
    // Takes a number from the same sequence as nextChangeTag(), for rows that need a place in the
    // feed but no tag.
    CloudResult<qint64> nextSequence();
    // Records for the user that the zone appeared (no reason) or went.
    CloudResult<void> zoneEvent(const QString &user, const ZoneKey &zone, const std::optional<QString> &reason);
    // Deletes the rows and tells nobody. The callers must write the zone events first, while the
    // old participants can still be read.
    CloudResult<void> removeShareRows(const ZoneKey &zone);
    // The share changed: whoever holds it must read it again before editing it.
    CloudResult<void> touchShareRecord(const ZoneKey &zone);
    // Replaces whatever the index held for the name; empty fields clear it.
    CloudResult<void> indexPublicReferences(const QString &name, const cloudcodec::Fields &fields);
    CloudResult<void> removeDeleteSelfReferrers(const QString &target);
    // The reason is stored with the zone events, where zoneWasPurged() and zoneChanges() read it
    // later.
    CloudResult<void> deleteZone(const ZoneKey &zone, const QString &reason);

    EmbeddedCloudStore &m_store;
    // Read from meta on first use, then counted in memory; finish() writes the last value back.
    std::optional<qint64> m_changeSequence;
    // Keeps finish() from writing to meta when no number was taken, so a read transaction stays
    // free of writes.
    bool m_sequenceChanged = false;
    bool m_placedFiles = false; // the folder must be flushed before the commit
    QSet<QString> m_releasedHashes; // files that may have lost their last record
    QSet<ZoneKey> m_touched; // zones whose owner and participants learn of the commit
    QSet<QString> m_told; // counter files to advance after the commit
};

// Runs the body as one transaction. A write takes the lock with BEGIN IMMEDIATE before it reads
// anything: two connections could otherwise read the same changeSequence and give out the same
// numbers.
CloudResult<void> EmbeddedCloudStore::run(Mode mode, const std::function<CloudResult<void>(Transaction &)> &body)
{
    // The connection is opened with NOMUTEX, so SQLite does not serialize its use by threads. This
    // lock does, and it is held through the file removal at the end as well.
    std::lock_guard lock(m_lock);
    if (auto begun = run(mode == Mode::Write ? "BEGIN IMMEDIATE;" : "BEGIN;"); !begun)
        return begun;
    EmbeddedCloudTransaction transaction(*this);
    CloudResult<void> result = body(transaction);
    // finish() contains the COMMIT, so a commit that fails comes back as an ordinary failure and
    // is rolled back below.
    if (result)
        result = transaction.finish();
    // Counters advance after a successful commit and not before, so that a watcher woken by one
    // finds the new rows. After a rollback nobody is told.
    if (!result)
        (void)run("ROLLBACK;");
    else
        advanceCounters(transaction.m_told);
    // Files that lost their last record, or that a request placed and no record kept.
    if (!transaction.m_releasedHashes.isEmpty())
        removeUnreferencedFiles(transaction.m_releasedHashes);
    // The removal above needs a transaction of its own and so comes after the commit or rollback.
    // It has no influence on this result: a committed change stays a success even if a file could
    // not be removed.
    return result;
}

// Takes over the connection, which the destructor closes. m_assets is built from the member,
// because the parameter has been moved from by then; this needs m_directory to be initialized
// first.
EmbeddedCloudStore::EmbeddedCloudStore(sqlite3 *db, QString directory)
    : m_db(db)
    , m_directory(std::move(directory))
    , m_assets(m_directory + QStringLiteral("/assets"))
{ }

EmbeddedCloudStore::~EmbeddedCloudStore()
{
    sqlite3_close_v2(m_db);
}

// Prepares folders, connection, tables and leftover files in that order; each step uses what the
// one before made. A failure on the way gives an error instead of a half-prepared store.
CloudResult<std::unique_ptr<EmbeddedCloudStore>> EmbeddedCloudStore::open(const QString &directory)
{
    // The assets and changes folders have to exist from the start: placing a file and advancing a
    // counter do not create them.
    if (!privatefiles::makeFolder(directory) || !privatefiles::makeFolder(directory + QStringLiteral("/assets"))
        || !privatefiles::makeFolder(directory + QStringLiteral("/changes"))
        || !privatefiles::prepareFile(directory + QStringLiteral("/cloud.sqlite")))
        return sqliteStoreFailure(QStringLiteral("cannot create ") + directory);
    sqlite3 *db = nullptr;
    const QByteArray path = QFile::encodeName(directory + QStringLiteral("/cloud.sqlite"));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message must be read from
        // it before the handle is closed, and closing a null handle does nothing.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open the file");
        sqlite3_close_v2(db);
        return sqliteStoreFailure(message);
    }
    // Set before the schema runs, so that an opening that meets another user's write waits for it
    // instead of failing at once.
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // From here the store owns the connection, and the early returns below close it through the
    // destructor.
    std::unique_ptr<EmbeddedCloudStore> store(new EmbeddedCloudStore(db, directory));
    for (const char *statement : schema) {
        if (auto done = store->run(statement); !done)
            return makeUnexpected(std::move(done).error());
    }
    // On a file that already has these columns each statement fails, so the results are ignored. A
    // column that is missing for another reason shows up in the next loop, where the indexes on
    // seq cannot be made.
    for (const char *statement : addedColumns)
        (void)store->run(statement);
    for (const char *statement : laterAdditions) {
        if (auto done = store->run(statement); !done)
            return makeUnexpected(std::move(done).error());
    }
    // Comes last because it asks recordAssets which files are in use. It picks up what an
    // interrupted process left, for instance a file renamed into place whose transaction never
    // committed.
    store->removeOrphanedFiles();
    return store;
}

// For fixed statements without parameters or wanted rows; anything carrying a value goes through
// Statement and its bindings.
CloudResult<void> EmbeddedCloudStore::run(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteStoreFailure(m_db);
    return {};
}

// A file is named by its hash alone, so records with the same asset share one file. That is why a
// file goes only when no row in recordAssets names it.
QString EmbeddedCloudStore::assetPath(const QString &hash) const
{
    return m_assets + u'/' + hash;
}

// Turns "<assets>/<hash>" back into the hash; a path in another folder, or with a file name that
// is no hash, gives none. The folders are compared as text without resolving links, so the store's
// directory must be given as an absolute path.
std::optional<QString> EmbeddedCloudStore::storedHash(const QString &path) const
{
    const QFileInfo info(path);
    if (info.absolutePath() != m_assets || !isHashName(info.fileName()))
        return std::nullopt;
    return info.fileName();
}

CloudResult<StagedAsset> EmbeddedCloudStore::stage(const QString &fileURL) const
{
    // A file that already belongs to this store is not copied again. The empty temporary path
    // tells place() and discard() that there is nothing to move or delete.
    if (const auto hash = storedHash(fileURL))
        return StagedAsset { *hash, QString() };
    return stageFile(fileURL, m_assets);
}

// Removes just the temporary copy. An asset that was staged from the store itself has none, and
// its stored file must stay for the records that use it.
void EmbeddedCloudStore::discard(const StagedAsset &asset) const
{
    if (!asset.temporaryPath.isEmpty())
        QFile::remove(asset.temporaryPath);
}

// The hashes are candidates, not a verdict: each is looked up again here. It begins its own
// transaction, so it cannot be called while another is open on this connection.
void EmbeddedCloudStore::removeUnreferencedFiles(const QSet<QString> &hashes)
{
    // Under the write lock, so that no other connection places or refers to a file meanwhile. A
    // failure only leaves a file that the next opening removes.
    if (!run("BEGIN IMMEDIATE;"))
        return;
    for (const QString &hash : hashes) {
        Statement referenced(m_db, "SELECT 1 FROM recordAssets WHERE hash = ? LIMIT 1;");
        referenced.bind(hash);
        // The file goes when the query ran and found no row. If the query itself failed, the file
        // is kept, since deleting one that a record still names would damage that record.
        if (!referenced.next() && !referenced.failed())
            QFile::remove(assetPath(hash));
    }
    (void)run("COMMIT;");
}

// Hex digits make a valid file name out of any record name, including one with a slash: "ab" gives
// "6162.private" or "6162.shared". Writers and watchers must both derive the name here, or notices
// go to a file nobody watches.
QString EmbeddedCloudStore::counterName(const QString &userRecordName, CloudDatabase::Scope scope)
{
    return QString::fromLatin1(userRecordName.toUtf8().toHex())
        + (scope == CloudDatabase::Scope::Private ? QStringLiteral(".private") : QStringLiteral(".shared"));
}

QString EmbeddedCloudStore::counterPath(const QString &userRecordName, CloudDatabase::Scope scope) const
{
    return m_directory + QStringLiteral("/changes/") + counterName(userRecordName, scope);
}

void EmbeddedCloudStore::advanceCounters(const QSet<QString> &names)
{
    // Rewritten in place, not replaced, so that a watch on the file stays on it.
    for (const QString &name : names) {
        // A counter that cannot be opened is passed over: its user misses one notice, while the
        // committed change stays in the feed.
        QFile counter(m_directory + QStringLiteral("/changes/") + name);
        if (counter.open(QIODevice::ReadWrite)) {
            // ReadWrite creates a missing counter, and empty text converts to 0, so the first
            // advance writes 1.
            const qint64 value = counter.readAll().trimmed().toLongLong() + 1;
            // Reading left the position at the end. The larger number is never shorter than the
            // one it overwrites, as when "9" becomes "10", so nothing of the old text remains
            // behind it.
            counter.seek(0);
            counter.write(QByteArray::number(value) + '\n');
        }
    }
}

void EmbeddedCloudStore::removeOrphanedFiles()
{
    const QStringList names = QDir(m_assets).entryList(QDir::Files);
    QSet<QString> hashes;
    for (const QString &name : names) {
        // Files with other names are left alone; only hash names can appear in recordAssets and be
        // judged by it.
        if (isHashName(name))
            hashes.insert(name);
    }
    // With no candidates the write lock is not taken at all, so opening a store without assets
    // does not wait for it here.
    if (!hashes.isEmpty())
        removeUnreferencedFiles(hashes);
}

// Transactions

CloudResult<void> EmbeddedCloudTransaction::savepoint()
{
    // A rollback to the savepoint undoes rows, not the members of this object. Zones, hashes and
    // names gathered since then stay, which costs at most a needless notice or file check.
    return m_store.run("SAVEPOINT zone;");
}

CloudResult<void> EmbeddedCloudTransaction::rollbackToSavepoint()
{
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so
    // releaseSavepoint() is still needed afterwards.
    return m_store.run("ROLLBACK TO zone;");
}

CloudResult<void> EmbeddedCloudTransaction::releaseSavepoint()
{
    // Releasing merges the changes into the surrounding transaction. They become permanent with
    // the COMMIT in finish().
    return m_store.run("RELEASE zone;");
}

// Runs after a body that succeeded. What must hold before the commit comes first, and any failure
// returns early so that run() rolls back.
CloudResult<void> EmbeddedCloudTransaction::finish()
{
    // Who learns of the commit: each changed zone's owner, and those who accepted its share.
    for (const ZoneKey &zone : std::as_const(m_touched)) {
        m_told.insert(EmbeddedCloudStore::counterName(zone.owner, CloudDatabase::Scope::Private));
        // Read inside the transaction, so the list is the one the commit will leave. People who
        // lost access in this transaction are no longer in it; zoneEvent() has already put them in
        // m_told.
        Statement people(m_store.m_db,
            "SELECT userRecordName FROM participants WHERE owner = ? AND zone = ? AND acceptance = 2 AND userRecordName != owner;");
        people.bind(zone);
        while (people.next())
            m_told.insert(EmbeddedCloudStore::counterName(people.text(0), CloudDatabase::Scope::Shared));
        if (people.failed())
            return people.failure();
    }
    // The names of placed files must be durable before the rows that refer to them: after a power
    // loss a committed record could otherwise name a file that is not there.
    if (m_placedFiles && !flushFolder(m_store.m_assets))
        return sqliteStoreFailure(QStringLiteral("cannot flush ") + m_store.m_assets);
    // One write covers the whole transaction: if meta held 41 and two numbers were taken, 43 is
    // stored here.
    if (m_sequenceChanged) {
        Statement update(m_store.m_db, "UPDATE meta SET value = ? WHERE key = 'changeSequence';");
        if (auto done = update.bind(*m_changeSequence).run(); !done)
            return done;
    }
    return m_store.run("COMMIT;");
}

CloudResult<qint64> EmbeddedCloudTransaction::nextSequence()
{
    const auto tag = nextChangeTag();
    if (!tag)
        return makeUnexpected(tag.error());
    // A successful nextChangeTag() has filled m_changeSequence, so it can be read without a check.
    return *m_changeSequence;
}

CloudResult<void> EmbeddedCloudTransaction::zoneEvent(const QString &user, const ZoneKey &zone, const std::optional<QString> &reason)
{
    // A zone lies in its owner's private database and in everybody else's shared one, and the
    // counter to advance follows from that.
    m_told.insert(EmbeddedCloudStore::counterName(user, user == zone.owner ? CloudDatabase::Scope::Private : CloudDatabase::Scope::Shared));
    const auto sequence = nextSequence();
    if (!sequence)
        return makeUnexpected(sequence.error());
    Statement insert(m_store.m_db, "INSERT INTO zoneEvents (user, owner, zone, seq, reason) VALUES (?, ?, ?, ?, ?);");
    // The zone fills two of the five parameters. A missing reason is stored as NULL, which the
    // queries on this table read as the zone having appeared.
    return insert.bind(user).bind(zone).bind(*sequence).bind(reason).run();
}

CloudResult<QString> EmbeddedCloudTransaction::nextChangeTag()
{
    // Reading once is enough in a write transaction: the write lock is held from BEGIN IMMEDIATE
    // on, so no other connection can move the value meanwhile.
    if (!m_changeSequence) {
        Statement read(m_store.m_db, "SELECT value FROM meta WHERE key = 'changeSequence';");
        if (!read.next())
            return read.failure();
        m_changeSequence = read.integer(0);
    }
    // Numbers taken inside a savepoint that is rolled back are not given again.
    ++*m_changeSequence;
    m_sequenceChanged = true;
    // The tag is the sequence number in base 36: 35 gives "z" and 36 gives "10". Each save takes a
    // new number, so a record's tag changes even if its fields do not.
    return QString::number(*m_changeSequence, 36);
}

CloudResult<bool> EmbeddedCloudTransaction::zoneExists(const ZoneKey &zone)
{
    Statement query(m_store.m_db, "SELECT 1 FROM zones WHERE owner = ? AND name = ?;");
    query.bind(zone);
    const bool found = query.next();
    if (query.failed())
        return query.failure();
    return found;
}

CloudResult<void> EmbeddedCloudTransaction::createZone(const ZoneKey &zone)
{
    const auto exists = zoneExists(zone);
    // Creating a zone that exists succeeds without a second event, so repeated calls do not show
    // up as changes.
    if (!exists || *exists)
        return exists ? CloudResult<void>() : makeUnexpected(exists.error());
    if (auto done = Statement(m_store.m_db, "INSERT INTO zones (owner, name) VALUES (?, ?);").bind(zone).run(); !done)
        return done;
    // Only the owner can see a new zone. Others get their event from putShare() when they accept a
    // share of it.
    return zoneEvent(zone.owner, zone, std::nullopt);
}

CloudResult<void> EmbeddedCloudTransaction::deleteZone(const ZoneKey &zone)
{
    return deleteZone(zone, QStringLiteral("deleted"));
}

CloudResult<void> EmbeddedCloudTransaction::purgeZone(const ZoneKey &zone)
{
    return deleteZone(zone, QStringLiteral("purged"));
}

CloudResult<bool> EmbeddedCloudTransaction::zoneWasPurged(const ZoneKey &zone)
{
    // The owner's latest event of the zone: its making has no reason, its going has one.
    Statement query(m_store.m_db,
        "SELECT reason FROM zoneEvents WHERE user = ?1 AND owner = ?1 AND zone = ?2 ORDER BY seq DESC LIMIT 1;");
    // ?1 stands for both the user and the owner, so binding the zone alone fills the whole query.
    query.bind(zone);
    const bool found = query.next();
    if (query.failed())
        return query.failure();
    // A zone that was never made has no event, and one made again after a purge has a newer event
    // with NULL; both give false. A zone whose last event is "deleted" does too.
    return found && query.optionalText(0) == QStringLiteral("purged");
}

// The files and people are collected first, since the deletes at the end remove the rows that name
// them.
CloudResult<void> EmbeddedCloudTransaction::deleteZone(const ZoneKey &zone, const QString &reason)
{
    Statement files(m_store.m_db, "SELECT DISTINCT hash FROM recordAssets WHERE owner = ? AND zone = ?;");
    files.bind(zone);
    const auto hashes = rows<QString>(files, [](const Statement &row) { return row.text(0); });
    if (!hashes)
        return makeUnexpected(hashes.error());
    // A hash may also be used by a record in another zone. Here it is just marked for the check
    // that follows the transaction.
    for (const QString &hash : *hashes)
        m_releasedHashes.insert(hash);
    // The owner and everyone who had accepted the share learn that it went.
    Statement people(m_store.m_db,
        "SELECT userRecordName FROM participants WHERE owner = ? AND zone = ? AND acceptance = ? AND userRecordName != owner;");
    people.bind(zone).bind(qint64(CloudShareParticipant::AcceptanceStatus::Accepted));
    auto users = rows<QString>(people, [](const Statement &row) { return row.text(0); });
    if (!users)
        return makeUnexpected(users.error());
    // The query leaves the owner out, so adding it here gives exactly one event for the owner even
    // though a share lists the owner as a participant.
    users->prepend(zone.owner);
    for (const QString &user : *users) {
        if (auto done = zoneEvent(user, zone, reason); !done)
            return done;
    }
    // The zoneEvents rows stay, because they are how users learn that the zone went and how
    // zoneWasPurged() answers. Tombstones can go: the zone's own event replaces the news of single
    // records.
    for (const char *sql : { "DELETE FROM recordAssets WHERE owner = ? AND zone = ?;", "DELETE FROM tombstones WHERE owner = ? AND zone = ?;",
             "DELETE FROM records WHERE owner = ? AND zone = ?;", "DELETE FROM participants WHERE owner = ? AND zone = ?;",
             "DELETE FROM shares WHERE owner = ? AND zone = ?;", "DELETE FROM zones WHERE owner = ? AND name = ?;" }) {
        if (auto done = Statement(m_store.m_db, sql).bind(zone).run(); !done)
            return done;
    }
    return {};
}

CloudResult<QList<QString>> EmbeddedCloudTransaction::zoneNames(const QString &owner)
{
    Statement query(m_store.m_db, "SELECT name FROM zones WHERE owner = ? ORDER BY name;");
    query.bind(owner);
    return rows<QString>(query, [](const Statement &row) { return row.text(0); });
}

std::optional<cloudcodec::Fields> EmbeddedCloudTransaction::storedFields(const QByteArray &bytes) const
{
    auto fields = decodeStoredFields(
        bytes, [&](const QString &hash) { return m_store.assetPath(hash); },
        [&](const QString &hash) -> CloudResult<bool> { return QFile::exists(m_store.assetPath(hash)); });
    // The decoder's error is dropped. Callers see just that the fields are unreadable: record()
    // returns the record marked as damaged, while the listing queries pass over it.
    return fields ? std::move(*fields) : std::optional<cloudcodec::Fields>();
}

CloudResult<std::optional<StoredRecord>> EmbeddedCloudTransaction::record(const ZoneKey &zone, const QString &name)
{
    Statement query(m_store.m_db,
        "SELECT type, changeTag, fields, createdBy, modifiedBy FROM records WHERE owner = ? AND zone = ? AND name = ?;");
    query.bind(zone).bind(name);
    if (!query.next())
        return query.failed() ? CloudResult<std::optional<StoredRecord>>(query.failure()) : std::optional<StoredRecord>();
    // A damaged record comes back with empty fields and its flag set, and not as missing. Its
    // type, tag and creator are still readable, so a caller can tell it from a name that is free.
    auto fields = storedFields(query.blob(2));
    const bool damaged = !fields;
    return std::optional(StoredRecord { query.text(0), query.text(1), std::move(fields).value_or(cloudcodec::Fields()), query.text(3),
        query.text(4), damaged });
}

// Checks and encodes the fields before anything is written, then updates the record together with
// the rows that depend on it: references, tombstone and asset use. Returns the new change tag.
CloudResult<QString> EmbeddedCloudTransaction::putRecord(
    const ZoneKey &zone, const QString &name, const QString &type, const cloudcodec::Fields &fields)
{
    QSet<QString> hashes;
    const auto encoded = cloudcodec::encode(fields, [&](const CloudAsset &asset) -> std::optional<QString> {
        // An asset counts as stored only when its path lies in this store's asset folder. Files
        // must therefore be placed, and the fields point to them, before the record is saved.
        const auto hash = asset.fileURL ? m_store.storedHash(*asset.fileURL) : std::nullopt;
        if (hash)
            hashes.insert(*hash);
        return hash;
    });
    if (!encoded)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a value that cannot be stored in ") + name);
    // Measured on the encoded fields; a record of exactly the maximum size is accepted.
    if (encoded->size() > maximumRecordBytes)
        return cloudFailure(CloudErrorCode::LimitExceeded, QStringLiteral("a record larger than 1 MB: ") + name);
    const auto tag = nextChangeTag();
    if (!tag)
        return tag;
    // Public records are not entered in m_touched, so saving one advances no counter. Their
    // references and the claim on the name are kept instead.
    if (zone == publicZone) {
        if (auto indexed = indexPublicReferences(name, fields); !indexed)
            return makeUnexpected(std::move(indexed).error());
        // IGNORE leaves an existing claim in place: if A made the name and B saves it after a
        // removal, publicRecordCreator() still answers A.
        Statement claim(m_store.m_db, "INSERT OR IGNORE INTO publicNames (name, creator) VALUES (?, ?);");
        if (auto claimed = claim.bind(name).bind(m_store.m_user).run(); !claimed)
            return makeUnexpected(std::move(claimed).error());
    } else {
        m_touched.insert(zone);
    }
    // Whoever saved a record first stays its creator.
    Statement insert(m_store.m_db,
        "INSERT OR REPLACE INTO records (owner, zone, name, type, changeTag, fields, seq, modifiedBy, createdBy)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, coalesce((SELECT createdBy FROM records"
        "   WHERE owner = ?1 AND zone = ?2 AND name = ?3), ?8));");
    // The inner SELECT reads the old row before REPLACE drops it: a record made by A and saved
    // again by B keeps createdBy A and gets modifiedBy B. A new record finds no row and takes ?8
    // for both. The sequence bound here is the number the tag was made from.
    insert.bind(zone).bind(name).bind(type).bind(*tag).bindBlob(*encoded).bind(*m_changeSequence).bind(m_store.m_user);
    if (auto done = insert.run(); !done)
        return makeUnexpected(std::move(done).error());
    // A name that was removed and saved again must not keep its tombstone, or the feed would
    // report it both as changed and as deleted.
    if (auto done = Statement(m_store.m_db, "DELETE FROM tombstones WHERE owner = ? AND zone = ? AND name = ?;").bind(zone).bind(name).run();
        !done)
        return makeUnexpected(std::move(done).error());
    if (auto done = setAssetReferences(zone, name, hashes); !done)
        return makeUnexpected(std::move(done).error());
    return tag;
}

CloudResult<void> EmbeddedCloudTransaction::removeRecord(const ZoneKey &zone, const QString &name)
{
    // An empty set releases every file the record used; each one no other record names is removed
    // after the transaction.
    if (auto done = setAssetReferences(zone, name, {}); !done)
        return done;
    Statement type(m_store.m_db, "SELECT type FROM records WHERE owner = ? AND zone = ? AND name = ?;");
    type.bind(zone).bind(name);
    // Removing a name that is not there succeeds but writes no tombstone and takes no number, so
    // nothing reaches the feed. The recursive removal in the public zone relies on this.
    if (type.next()) {
        if (zone != publicZone)
            m_touched.insert(zone);
        const auto sequence = nextSequence();
        if (!sequence)
            return makeUnexpected(sequence.error());
        // The type is copied into the tombstone, because recordChanges() has to report it after
        // the record's row is gone.
        Statement bury(m_store.m_db, "INSERT OR REPLACE INTO tombstones (owner, zone, name, type, seq) VALUES (?, ?, ?, ?, ?);");
        if (auto done = bury.bind(zone).bind(name).bind(type.text(0)).bind(*sequence).run(); !done)
            return done;
    } else if (type.failed()) {
        return type.failure();
    }
    // Leaves here on a failure, and also when all went well outside the public zone: references
    // are indexed for public records alone.
    if (auto done = Statement(m_store.m_db, "DELETE FROM records WHERE owner = ? AND zone = ? AND name = ?;").bind(zone).bind(name).run();
        !done || zone != publicZone)
        return done;
    // The order matters: the record's own references are cleared first, then those that point to
    // it are followed.
    if (auto done = indexPublicReferences(name, {}); !done)
        return done;
    return removeDeleteSelfReferrers(name);
}

CloudResult<void> EmbeddedCloudTransaction::indexPublicReferences(const QString &name, const cloudcodec::Fields &fields)
{
    // All rows of the name are deleted and written anew, so a reference dropped from the fields
    // leaves no row behind.
    if (auto done = Statement(m_store.m_db, "DELETE FROM publicReferences WHERE name = ?;").bind(name).run(); !done)
        return done;
    for (const PublicReference &reference : publicReferences(fields)) {
        Statement insert(m_store.m_db, "INSERT INTO publicReferences (name, key, target, deleteSelf) VALUES (?, ?, ?, ?);");
        if (auto done = insert.bind(name).bind(reference.key).bind(reference.target).bind(qint64(reference.deleteSelf)).run(); !done)
            return done;
    }
    return {};
}

// Works by recursion through removeRecord(). If A and B refer to each other and A is removed, A's
// reference is cleared, B is found and removed, and the search for referrers of B finds nothing
// more.
CloudResult<void> EmbeddedCloudTransaction::removeDeleteSelfReferrers(const QString &target)
{
    // Each removed record's own references are gone before its referrers are looked up, so a
    // cycle of references ends.
    Statement query(m_store.m_db, "SELECT DISTINCT name FROM publicReferences WHERE target = ? AND deleteSelf = 1;");
    query.bind(target);
    const auto names = rows<QString>(query, [](const Statement &row) { return row.text(0); });
    if (!names)
        return makeUnexpected(names.error());
    // The list was read beforehand, so a name in it may have gone in a deeper call. If B refers to
    // both T and A, and A refers to T, removing T can reach B through A and then again from this
    // list; the second removal changes nothing.
    for (const QString &name : *names) {
        if (auto done = removeRecord(publicZone, name); !done)
            return done;
    }
    return {};
}

// Answers from the kept claims and not from the records, so a removed record still has a creator.
// None means that nobody has saved the name.
CloudResult<std::optional<QString>> EmbeddedCloudTransaction::publicRecordCreator(const QString &name)
{
    Statement query(m_store.m_db, "SELECT creator FROM publicNames WHERE name = ?;");
    query.bind(name);
    if (!query.next())
        return query.failed() ? CloudResult<std::optional<QString>>(query.failure()) : std::optional<QString>();
    return std::optional(query.text(0));
}

CloudResult<QList<std::pair<QString, StoredRecord>>> EmbeddedCloudTransaction::publicRecordsReferencing(
    const QString &type, const QString &key, const QString &target)
{
    Statement query(m_store.m_db,
        "SELECT r.name, r.type, r.changeTag, r.fields, r.createdBy, r.modifiedBy FROM publicReferences p JOIN records r"
        " ON r.owner = ? AND r.zone = ? AND r.name = p.name WHERE p.target = ? AND p.key = ? AND r.type = ?;");
    // Bound in the order the question marks appear in the text: the two parts of the zone in the
    // join, then target, key and type.
    query.bind(publicZone).bind(target).bind(key).bind(type);
    QList<std::pair<QString, StoredRecord>> found;
    while (query.next()) {
        auto fields = storedFields(query.blob(3));
        if (!fields) {
            // One unreadable record must not fail the whole query, so it is logged and left out of
            // the answer.
            warnDamagedRecord(query.text(0), publicZone.name);
            continue;
        }
        found.append({ query.text(0), StoredRecord { query.text(1), query.text(2), std::move(*fields), query.text(4), query.text(5) } });
    }
    if (query.failed())
        return query.failure();
    return found;
}

// Makes recordAssets match the record's present files. With {a, b} before and {b, c} now, a is
// released, b is kept and c is added.
CloudResult<void> EmbeddedCloudTransaction::setAssetReferences(const ZoneKey &zone, const QString &name, const QSet<QString> &hashes)
{
    Statement current(m_store.m_db, "SELECT hash FROM recordAssets WHERE owner = ? AND zone = ? AND name = ?;");
    current.bind(zone).bind(name);
    const auto previous = rows<QString>(current, [](const Statement &row) { return row.text(0); });
    if (!previous)
        return makeUnexpected(previous.error());
    for (const QString &hash : *previous) {
        // Without this test a file the record still uses would be checked for removal after every
        // save. The check would keep it, but at the cost of another write transaction.
        if (!hashes.contains(hash))
            m_releasedHashes.insert(hash);
    }
    if (auto done = Statement(m_store.m_db, "DELETE FROM recordAssets WHERE owner = ? AND zone = ? AND name = ?;")
                        .bind(zone)
                        .bind(name)
                        .run();
        !done)
        return done;
    for (const QString &hash : hashes) {
        Statement insert(m_store.m_db, "INSERT INTO recordAssets (owner, zone, name, hash) VALUES (?, ?, ?, ?);");
        if (auto done = insert.bind(zone).bind(name).bind(hash).run(); !done)
            return done;
    }
    return {};
}

// Moves a staged file to its final name. Call it within a write transaction: removing files needs
// the same lock, so a file found here cannot be taken away by another connection before the
// commit.
CloudResult<void> EmbeddedCloudTransaction::place(const StagedAsset &asset)
{
    const QString target = m_store.assetPath(asset.hash);
    // Unreferenced in the end (a save that failed), it goes with the other released files.
    m_releasedHashes.insert(asset.hash);
    // The asset was already in the store when it was staged. It may have lost its last record
    // since then, hence the second look.
    if (asset.temporaryPath.isEmpty()) {
        if (!QFile::exists(target))
            return cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("the stored file is gone: ") + target);
        return {};
    }
    // The same hash is stored already, so the new copy is dropped and the existing file serves
    // both records.
    if (QFile::exists(target)) {
        QFile::remove(asset.temporaryPath);
        return {};
    }
    // A rename puts the complete file under its name in one step, so a reader never opens a
    // half-written asset. It works only within one file system, which is why stage() passes the
    // asset folder to stageFile().
    if (::rename(QFile::encodeName(asset.temporaryPath).constData(), QFile::encodeName(target).constData()) != 0)
        return sqliteStoreFailure(QStringLiteral("cannot store ") + target);
    // Makes finish() flush the folder. The branches above placed no new name and do not need it.
    m_placedFiles = true;
    // The stored content never changes: readers get the file itself.
    ::chmod(QFile::encodeName(target).constData(), 0400);
    return {};
}

CloudResult<std::optional<StoredShare>> EmbeddedCloudTransaction::share(const ZoneKey &zone)
{
    Statement query(m_store.m_db, "SELECT token, publicPermission FROM shares WHERE owner = ? AND zone = ?;");
    query.bind(zone);
    if (!query.next())
        return query.failed() ? CloudResult<std::optional<StoredShare>>(query.failure()) : std::optional<StoredShare>();
    // The enumerations are stored as plain integers here and in the participants table.
    // Renumbering their values would change the meaning of rows in existing files.
    StoredShare share { query.text(0), CloudShareParticipant::Permission(query.integer(1)), {} };
    Statement people(m_store.m_db,
        "SELECT userRecordName, role, permission, acceptance FROM participants WHERE owner = ? AND zone = ?"
        " ORDER BY position;");
    people.bind(zone);
    auto participants = rows<StoredParticipant>(people, [](const Statement &row) {
        return StoredParticipant { row.text(0), CloudShareParticipant::Role(row.integer(1)),
            CloudShareParticipant::Permission(row.integer(2)), CloudShareParticipant::AcceptanceStatus(row.integer(3)) };
    });
    if (!participants)
        return makeUnexpected(participants.error());
    share.participants = std::move(*participants);
    return std::optional(std::move(share));
}

namespace {

// The people for whom the zone appears in the shared database. The owner is left out, having the
// zone in the private one, and no share gives the empty set.
QSet<QString> acceptingUsers(const std::optional<StoredShare> &share)
{
    QSet<QString> users;
    if (!share)
        return users;
    for (const StoredParticipant &participant : share->participants) {
        if (participant.acceptance == CloudShareParticipant::AcceptanceStatus::Accepted
            && participant.role != CloudShareParticipant::Role::Owner)
            users.insert(participant.userRecordName);
    }
    return users;
}

} // namespace

// Replaces the whole share and works out from the old one who gained or lost the zone. Accepting
// and leaving both come through here, so their events need no code of their own.
CloudResult<void> EmbeddedCloudTransaction::putShare(const ZoneKey &zone, const StoredShare &share)
{
    const auto before = this->share(zone);
    if (!before)
        return makeUnexpected(before.error());
    const QSet<QString> had = acceptingUsers(*before);
    const QSet<QString> has = acceptingUsers(share);
    // If A and B had accepted before and B and C have now, C gets an event that the zone appeared,
    // A gets "deleted" and B gets none.
    for (const QString &user : has - had) {
        if (auto done = zoneEvent(user, zone, std::nullopt); !done)
            return done;
    }
    for (const QString &user : had - has) {
        if (auto done = zoneEvent(user, zone, QStringLiteral("deleted")); !done)
            return done;
    }
    if (auto done = removeShareRows(zone); !done)
        return done;
    // The token is unique over all zones, so a token that another zone's share uses makes this
    // insert fail and the transaction with it.
    Statement insert(m_store.m_db, "INSERT INTO shares (owner, zone, token, publicPermission) VALUES (?, ?, ?, ?);");
    if (auto done = insert.bind(zone).bind(share.token).bind(qint64(share.publicPermission)).run(); !done)
        return done;
    qint64 position = 0;
    // Positions are counted anew from 0 in list order, and share() sorts by them, so the order of
    // participants survives. A user listed twice breaks the primary key and fails the save.
    for (const StoredParticipant &participant : share.participants) {
        Statement person(m_store.m_db,
            "INSERT INTO participants (owner, zone, position, userRecordName, role, permission, acceptance)"
            " VALUES (?, ?, ?, ?, ?, ?, ?);");
        person.bind(zone).bind(position++).bind(participant.userRecordName).bind(qint64(participant.role));
        if (auto done = person.bind(qint64(participant.permission)).bind(qint64(participant.acceptance)).run(); !done)
            return done;
    }
    return {};
}

// Without a share there is nobody to tell and nothing to delete, and the call succeeds.
CloudResult<void> EmbeddedCloudTransaction::removeShare(const ZoneKey &zone)
{
    const auto before = share(zone);
    if (!before)
        return makeUnexpected(before.error());
    for (const QString &user : acceptingUsers(*before)) {
        if (auto done = zoneEvent(user, zone, QStringLiteral("deleted")); !done)
            return done;
    }
    return removeShareRows(zone);
}

CloudResult<void> EmbeddedCloudTransaction::removeShareRows(const ZoneKey &zone)
{
    for (const char *sql : { "DELETE FROM participants WHERE owner = ? AND zone = ?;", "DELETE FROM shares WHERE owner = ? AND zone = ?;" }) {
        if (auto done = Statement(m_store.m_db, sql).bind(zone).run(); !done)
            return done;
    }
    return {};
}

CloudResult<std::optional<ZoneKey>> EmbeddedCloudTransaction::zoneWithShareToken(const QString &token)
{
    Statement query(m_store.m_db, "SELECT owner, zone FROM shares WHERE token = ?;");
    query.bind(token);
    if (!query.next())
        return query.failed() ? CloudResult<std::optional<ZoneKey>>(query.failure()) : std::optional<ZoneKey>();
    return std::optional(ZoneKey { query.text(0), query.text(1) });
}

// The owner's own participant row is excluded, so only zones that belong to others are listed. The
// order is fixed by owner and name.
CloudResult<QList<ZoneKey>> EmbeddedCloudTransaction::zonesSharedWith(const QString &userRecordName)
{
    Statement query(m_store.m_db,
        "SELECT p.owner, p.zone FROM participants p JOIN shares s ON s.owner = p.owner AND s.zone = p.zone"
        " WHERE p.userRecordName = ? AND p.acceptance = ? AND p.role != ? ORDER BY p.owner, p.zone;");
    query.bind(userRecordName)
        .bind(qint64(CloudShareParticipant::AcceptanceStatus::Accepted))
        .bind(qint64(CloudShareParticipant::Role::Owner));
    return rows<ZoneKey>(query, [](const Statement &row) { return ZoneKey { row.text(0), row.text(1) }; });
}

CloudResult<void> EmbeddedCloudTransaction::acceptShare(const QString &token, const QString &me)
{
    using Permission = CloudShareParticipant::Permission;
    using Acceptance = CloudShareParticipant::AcceptanceStatus;
    const auto zone = zoneWithShareToken(token);
    if (!zone)
        return makeUnexpected(zone.error());
    // An unknown token skips the look-up and leaves an empty result, so an unknown link and a
    // missing share end in the same UnknownItem below.
    const auto stored = *zone ? share(**zone) : CloudResult<std::optional<StoredShare>>();
    if (!stored)
        return makeUnexpected(stored.error());
    if (!*zone || !*stored)
        return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("no share has that link"));
    // The owner already has the zone, so following one's own link succeeds and changes nothing.
    if ((*zone)->owner == me)
        return {};
    StoredShare updated = **stored;
    auto own = std::find_if(updated.participants.begin(), updated.participants.end(),
        [&](const StoredParticipant &participant) { return participant.userRecordName == me; });
    if (own == updated.participants.end()) {
        // Somebody who is not on the list gets in only if the share gives the public permission to
        // read or to write.
        if (updated.publicPermission != Permission::ReadOnly && updated.publicPermission != Permission::ReadWrite)
            return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the share admits only invited people"));
        // Added as pending and accepted further down, so a public user takes the same path as an
        // invited one.
        updated.participants.append({ me, CloudShareParticipant::Role::PublicUser, updated.publicPermission, Acceptance::Pending });
        // Appending may move the list's elements, so the old iterator cannot be used any more.
        own = updated.participants.end() - 1;
    }
    // Tested after the public permission, so a removed person stays out even where the link admits
    // everyone else.
    if (own->acceptance == Acceptance::Removed)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("removed from the share"));
    // Accepting twice succeeds without a new event or change tag.
    if (own->acceptance == Acceptance::Accepted)
        return {};
    own->acceptance = Acceptance::Accepted;
    // putShare() compares this list with the stored one, finds the user newly accepted and writes
    // the event that makes the zone appear for them.
    if (auto saved = putShare(**zone, updated); !saved)
        return saved;
    return touchShareRecord(**zone);
}

CloudResult<void> EmbeddedCloudTransaction::leaveShare(const ZoneKey &zone, const QString &me)
{
    const auto stored = share(zone);
    if (!stored)
        return makeUnexpected(stored.error());
    // The owner cannot leave; for the owner the way to end the sharing is removeShare().
    if (!*stored || zone.owner == me)
        return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("not a participant of that share"));
    StoredShare updated = **stored;
    // The row is dropped, not marked as Removed, so the same user can join again later if the
    // share is public or a new invitation is made.
    const auto removed = updated.participants.removeIf(
        [&](const StoredParticipant &participant) { return participant.userRecordName == me; });
    if (removed == 0)
        return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("not a participant of that share"));
    if (auto saved = putShare(zone, updated); !saved)
        return saved;
    return touchShareRecord(zone);
}

CloudResult<void> EmbeddedCloudTransaction::touchShareRecord(const ZoneKey &zone)
{
    const auto shareRecord = record(zone, CloudShare::zoneWideShareRecordName);
    if (!shareRecord)
        return makeUnexpected(shareRecord.error());
    // Saves the share record with the fields it had, for the sake of the new change tag: an edit
    // based on the old tag can then be recognized as outdated. It also marks the zone as touched,
    // so the owner and the accepted participants are notified.
    const auto tag = putRecord(zone, CloudShare::zoneWideShareRecordName, CloudShare::recordTypeName,
        *shareRecord ? (*shareRecord)->fields : cloudcodec::Fields());
    if (!tag)
        return makeUnexpected(tag.error());
    return {};
}

// Merges saved and deleted records into one list by sequence number, so a client can apply the
// page from top to bottom and continue from its token.
CloudResult<ChangePage<StoredChange>> EmbeddedCloudTransaction::recordChanges(
    const ZoneKey &zone, const QByteArray &since, int limit)
{
    const auto after = tokenSequence(since);
    if (!after)
        return cloudFailure(CloudErrorCode::ChangeTokenExpired, QStringLiteral("a change token of another store"));
    Statement query(m_store.m_db,
        "SELECT name, type, seq, changeTag, fields, modifiedBy, 0, createdBy FROM records WHERE owner = ?1 AND zone = ?2 AND seq > ?3"
        " UNION ALL SELECT name, type, seq, '', x'', '', 1, '' FROM tombstones WHERE owner = ?1 AND zone = ?2 AND seq > ?3"
        " ORDER BY 3 LIMIT ?4;");
    // One row more than the page holds is requested, to learn whether anything follows. With a
    // limit of 2 and three readable rows, two are returned, the third sets moreComing, and the
    // token names the second.
    query.bind(zone).bind(*after).bind(qint64(limit) + 1);
    ChangePage<StoredChange> page;
    qint64 last = *after;
    while (query.next()) {
        if (page.changes.size() == limit) {
            page.moreComing = true;
            break;
        }
        StoredChange change { query.text(0), query.text(1), std::nullopt, query.text(5) };
        // Advanced before the record is decoded, so the token also moves past a damaged record and
        // the next call does not meet it again.
        last = query.integer(2);
        // Column 6 is 0 for a record and 1 for a tombstone. A change without a record is how a
        // deletion is reported.
        if (query.integer(6) == 0) {
            // Damaged by another program on the library file: the record is passed over, so that
            // the zone's other changes still arrive.
            auto fields = storedFields(query.blob(4));
            if (!fields) {
                warnDamagedRecord(change.name, zone.name);
                continue;
            }
            change.record = StoredRecord { change.type, query.text(3), std::move(*fields), query.text(7), change.modifiedBy };
        }
        page.changes.append(std::move(change));
    }
    if (query.failed())
        return query.failure();
    // From the start with no rows, last is still -1 and the token becomes "e1:0". Nothing is lost
    // by that, because the first number ever given out is 1.
    page.token = sequenceToken(std::max<qint64>(last, 0));
    return page;
}

// Lists a zone at most once as changed, at its highest number: records at 5 and 9 with a token of
// 4 give one entry at 9. Zones that went come from zoneEvents, since their other rows are deleted.
CloudResult<ChangePage<StoredZoneChange>> EmbeddedCloudTransaction::zoneChanges(
    const QString &user, bool shared, const QByteArray &since, int limit)
{
    const auto after = tokenSequence(since);
    if (!after)
        return cloudFailure(CloudErrorCode::ChangeTokenExpired, QStringLiteral("a change token of another store"));
    // Zones of the database with something newer than the token, at their latest change; and the
    // zones that went from it.
    Statement changed(m_store.m_db,
        "SELECT x.owner, x.zone, max(x.seq), NULL FROM ("
        "  SELECT owner, zone, seq FROM records UNION ALL SELECT owner, zone, seq FROM tombstones"
        "  UNION ALL SELECT owner, zone, seq FROM zoneEvents WHERE user = ?1 AND reason IS NULL) x"
        " JOIN zones z ON z.owner = x.owner AND z.name = x.zone"
        " WHERE x.seq > ?2 AND ((?3 = 0 AND z.owner = ?1) OR (?3 = 1 AND EXISTS (SELECT 1 FROM participants p"
        "   WHERE p.owner = z.owner AND p.zone = z.name AND p.userRecordName = ?1 AND p.acceptance = 2 AND p.role != 1)))"
        " GROUP BY x.owner, x.zone"
        " UNION ALL SELECT owner, zone, seq, reason FROM zoneEvents WHERE user = ?1 AND reason IS NOT NULL AND seq > ?2"
        "   AND (owner = ?1) = (?3 = 0)"
        " ORDER BY 3;");
    // ?3 selects the database, 0 for private and 1 for shared. In the second half, (owner = ?1) =
    // (?3 = 0) keeps an event when ownership and database agree, so the loss of one's own zone
    // appears in the private feed and the loss of another's in the shared one.
    changed.bind(user).bind(*after).bind(qint64(shared ? 1 : 0));
    ChangePage<StoredZoneChange> page;
    qint64 last = *after;
    while (changed.next()) {
        // This query has no LIMIT, so reaching this test with a full page means that another row
        // exists. It is not consumed, and the token stays at the last zone returned.
        if (page.changes.size() == limit) {
            page.moreComing = true;
            break;
        }
        // A NULL reason becomes an empty optional and means that the zone has changes to fetch; a
        // text means that it went, and why.
        page.changes.append({ ZoneKey { changed.text(0), changed.text(1) }, changed.optionalText(3) });
        last = changed.integer(2);
    }
    if (changed.failed())
        return changed.failure();
    page.token = sequenceToken(std::max<qint64>(last, 0));
    return page;
}

// Writes the whole row anew: an address or phone number missing from the identity becomes NULL,
// even if an earlier row had one.
CloudResult<void> EmbeddedCloudTransaction::putUser(const CloudUserIdentity &user)
{
    const PersonNameComponents name = user.nameComponents.value_or(PersonNameComponents {});
    Statement insert(m_store.m_db,
        "INSERT OR REPLACE INTO users (recordName, email, phone, namePrefix, givenName, middleName, familyName,"
        " nameSuffix, nickname) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bind(user.userRecordName.value_or(QString())).bind(user.lookupEmailAddress).bind(user.lookupPhoneNumber);
    if (user.nameComponents) {
        insert.bind(name.namePrefix).bind(name.givenName).bind(name.middleName).bind(name.familyName);
        insert.bind(name.nameSuffix).bind(name.nickname);
    } else {
        // The six name columns are bound as NULL, which user() later reads as an identity without
        // a name.
        for (int i = 0; i < 6; ++i)
            insert.bind(std::optional<QString>());
    }
    return insert.run();
}

CloudResult<std::optional<CloudUserIdentity>> EmbeddedCloudTransaction::user(const QString &userRecordName)
{
    Statement query(m_store.m_db,
        "SELECT email, phone, namePrefix, givenName, middleName, familyName, nameSuffix, nickname FROM users"
        " WHERE recordName = ?;");
    query.bind(userRecordName);
    if (!query.next()) {
        return query.failed() ? CloudResult<std::optional<CloudUserIdentity>>(query.failure())
                              : std::optional<CloudUserIdentity>();
    }
    CloudUserIdentity identity { userRecordName, std::nullopt, query.optionalText(0), query.optionalText(1) };
    // Column 3 is givenName, and NULL there stands for no name at all, as putUser() writes it. The
    // other parts are not consulted for this decision.
    if (query.optionalText(3)) {
        identity.nameComponents = PersonNameComponents { query.text(2), query.text(3), query.text(4), query.text(5),
            query.text(6), query.text(7) };
    }
    return std::optional(std::move(identity));
}

// Tries the record name, then the email address, then the phone number, and stops at the first one
// that is given.
CloudResult<std::optional<QString>> EmbeddedCloudTransaction::findUser(const CloudUserIdentity &lookup)
{
    // The keys are references into the look-up, which outlives this array, so no strings are
    // copied.
    const std::pair<const char *, const std::optional<QString> &> keys[] = {
        { "SELECT recordName FROM users WHERE recordName = ? LIMIT 1;", lookup.userRecordName },
        { "SELECT recordName FROM users WHERE email = ? LIMIT 1;", lookup.lookupEmailAddress },
        { "SELECT recordName FROM users WHERE phone = ? LIMIT 1;", lookup.lookupPhoneNumber },
    };
    for (const auto &[sql, key] : keys) {
        // Only a key that is absent lets the next one be tried. A look-up with an unknown email
        // and a known phone number finds nobody.
        if (!key)
            continue;
        Statement query(m_store.m_db, sql);
        query.bind(*key);
        if (query.next())
            return std::optional(query.text(0));
        if (query.failed())
            return query.failure();
        // The first identity the look-up names decides, as it decides a participant's identifier.
        return std::optional<QString>();
    }
    return std::optional<QString>();
}

} // namespace fq
