// The server backend's storage; see PostgresCloudStore.h.
#include "platform/cloud/PostgresCloudStore.h"

#include "platform/cloud/CloudShare.h"
#include "platform/cloud/PostgresConnection.h"
#include "platform/files/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSaveFile>
#include <QtCore/QScopeGuard>

#include <sys/stat.h>

#include <condition_variable>
#include <thread>

namespace fq {

using namespace cloudstore;

namespace {

// A write undone by a deadlock or a conflict is run again up to this many times, so the body
// handed to run() can be executed four times in all. Whatever it keeps outside the transaction has
// to bear that.
constexpr int attemptsAfterConflict = 3;
// How often a write that takes long asks the server to end the sessions past its limits.
constexpr std::chrono::seconds watchInterval { 2 };
// Repeats for as long as the save lasts. It is checked only when the watch wakes, so a note can
// come up to a watch interval late.
constexpr std::chrono::seconds stillRunningNote { 60 };
// A request that takes longer than this, waiting for the connection included, is said on the
// program's error output: it holds up every other request of the program.
constexpr std::chrono::seconds slowRequest { 20 };

// The order matters: the statements that take a zone by itself expect the owner as $1 and the
// zone's name as $2.
QList<PostgresValue> zoneValues(const ZoneKey &zone)
{
    return { zone.owner, zone.name };
}

// Packs a list into one text parameter, which the statements unpack with string_to_array(...,
// E'\n'). A name with a newline in it would arrive as two, so none may contain one.
QString joined(const QList<QString> &names)
{
    return names.join(u'\n');
}

// A position in the change feed: the changes committed after the snapshot `from` and by the
// snapshot `to`, past the sequence number `after` (a continuation). Snapshots, not sequence
// numbers alone, mark the position, because transactions commit in another order than they
// draw their numbers.
struct FeedPosition {
    // PostgreSQL writes a snapshot as xmin:xmax:running. In this one no transaction from number 1
    // on has been seen, so a first fetch gets everything visible in `to`.
    QString from = QStringLiteral("1:1:"); // before every transaction
    // Empty until start() fixes the end of the fetch; all later pages of that fetch carry the same
    // value.
    QString to;
    qint64 after = 0;
};

// Marks the tokens made here. A token with any other beginning is refused, which start() reports
// as an expired token so that the caller can begin again.
const QByteArray postgresTokenPrefix = QByteArrayLiteral("pg1:");

// Reads back what feedToken() wrote. An empty token means a fetch from the very beginning; one
// that cannot be read gives nullopt. For example, "pg1:1:1:|90:95:91|42" gives from "1:1:", to
// "90:95:91" and after 42.
std::optional<FeedPosition> feedPosition(const QByteArray &token)
{
    if (token.isEmpty())
        return FeedPosition {};
    if (!token.startsWith(postgresTokenPrefix))
        return std::nullopt;
    // A snapshot's text holds digits, colons and commas but no bar, so the bar can divide the
    // parts. QByteArray::split keeps empty parts, so a token whose `to` is still open, such as
    // "pg1:90:95:91||0", also yields three.
    const QList<QByteArray> parts = token.mid(postgresTokenPrefix.size()).split('|');
    if (parts.size() != 3 || parts[0].isEmpty())
        return std::nullopt;
    bool ok = false;
    FeedPosition position { QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1]), parts[2].toLongLong(&ok) };
    return ok ? std::optional(position) : std::nullopt;
}

QByteArray feedToken(const FeedPosition &position)
{
    return postgresTokenPrefix + position.from.toLatin1() + '|' + position.to.toLatin1() + '|' + QByteArray::number(position.after);
}

// Each side is read in change order and stops at the page's end: the planner, unable to tell how
// many rows the access rule keeps, would otherwise read and sort the whole zone for every page.
const char *const recordChangesSql =
    "SELECT name, type, change_seq, deleted, change_tag, fields, modified_by, created_by FROM ("
    "  (SELECT name, type, change_seq, 0 AS deleted, change_tag, fields, modified_by, created_by FROM fq.records"
    "   WHERE owner = $1 AND zone = $2 AND change_seq > $5 AND pg_visible_in_snapshot(txid, $4::pg_snapshot)"
    "   AND NOT pg_visible_in_snapshot(txid, $3::pg_snapshot) ORDER BY change_seq LIMIT $6)"
    "  UNION ALL (SELECT name, type, change_seq, 1, '', NULL::bytea, '', '' FROM fq.tombstones"
    "   WHERE owner = $1 AND zone = $2 AND change_seq > $5 AND pg_visible_in_snapshot(txid, $4::pg_snapshot)"
    "   AND NOT pg_visible_in_snapshot(txid, $3::pg_snapshot) ORDER BY change_seq LIMIT $6)) c"
    " ORDER BY change_seq LIMIT $6";

// $1 the user, $2 from, $3 to, $4 after, $5 the page size and one.
const char *const privateZoneChangesSql =
    "WITH x AS ("
    "  SELECT owner, name AS zone, change_seq, txid FROM fq.zones WHERE owner = $1"
    "  UNION ALL SELECT owner, zone, change_seq, txid FROM fq.records WHERE owner = $1"
    "  UNION ALL SELECT owner, zone, change_seq, txid FROM fq.tombstones WHERE owner = $1)"
    " SELECT owner, zone, max(change_seq) AS seq, NULL::text AS reason FROM x"
    " WHERE pg_visible_in_snapshot(txid, $3::pg_snapshot) AND NOT pg_visible_in_snapshot(txid, $2::pg_snapshot)"
    " GROUP BY owner, zone HAVING max(change_seq) > $4"
    " UNION ALL SELECT owner, zone, change_seq, reason FROM fq.zone_deletions"
    " WHERE user_name = $1 AND owner = $1 AND change_seq > $4"
    "  AND pg_visible_in_snapshot(txid, $3::pg_snapshot) AND NOT pg_visible_in_snapshot(txid, $2::pg_snapshot)"
    " ORDER BY seq LIMIT $5";
// Takes the same parameters and returns the same columns as the private query, so zoneChanges()
// can pick either. The participant rows are among the changes themselves: a change to one lists
// the zone even if no record changed. Deletions are found by user_name and not through p, so they
// are reported when the user no longer has a participant row.
const char *const sharedZoneChangesSql =
    "WITH p AS (SELECT owner, zone, change_seq, txid FROM fq.participants"
    "  WHERE user_name = $1 AND acceptance = 2 AND role <> 1),"
    " x AS (SELECT owner, zone, change_seq, txid FROM p"
    "  UNION ALL SELECT r.owner, r.zone, r.change_seq, r.txid FROM fq.records r JOIN p USING (owner, zone)"
    "  UNION ALL SELECT t.owner, t.zone, t.change_seq, t.txid FROM fq.tombstones t JOIN p USING (owner, zone))"
    " SELECT owner, zone, max(change_seq) AS seq, NULL::text AS reason FROM x"
    " WHERE pg_visible_in_snapshot(txid, $3::pg_snapshot) AND NOT pg_visible_in_snapshot(txid, $2::pg_snapshot)"
    " GROUP BY owner, zone HAVING max(change_seq) > $4"
    " UNION ALL SELECT owner, zone, change_seq, reason FROM fq.zone_deletions"
    " WHERE user_name = $1 AND owner <> $1 AND change_seq > $4"
    "  AND pg_visible_in_snapshot(txid, $3::pg_snapshot) AND NOT pg_visible_in_snapshot(txid, $2::pg_snapshot)"
    " ORDER BY seq LIMIT $5";

} // namespace

// One attempt at a transaction that PostgresCloudStore::run() has already begun and will itself
// commit or roll back; nothing here issues BEGIN or COMMIT. All statements go over the store's
// single connection, which run() holds locked meanwhile. Each attempt gets a new object, so the
// locks and links remembered here never outlive the server transaction they belong to. Assets that
// may have lost their last record are gathered in m_released, which run() passes on once the
// transaction has ended.
class PostgresCloudTransaction : public Transaction
{
public:
    PostgresCloudTransaction(PostgresCloudStore &store, Store::Mode mode, std::chrono::milliseconds piece)
        : m_store(store)
        , m_db(*store.m_connection)
        , m_mode(mode)
        , m_piece(piece)
    { }

    // Only a hint to the body that it has held its locks long enough; nothing is committed by
    // this. Time counts from the construction of this object, just after the transaction began.
    bool shouldCommit() const override { return std::chrono::steady_clock::now() - m_began >= m_piece; }

    CloudResult<void> savepoint() override
    {
        // Locks taken before the savepoint survive a rollback to it, so the list of those that
        // would be lost starts afresh here.
        m_lockedSinceSavepoint.clear();
        return run("SAVEPOINT zone");
    }
    // Forgetting these locks keeps m_locked in step with the server: a key left behind would make
    // lock() skip a record that another writer can by now take. The savepoint itself stays, as
    // PostgreSQL keeps it after a ROLLBACK TO. m_released is not cut back, as it holds candidates
    // only.
    CloudResult<void> rollbackToSavepoint() override
    {
        // The server lets go of the record locks taken since.
        for (const QString &key : std::as_const(m_lockedSinceSavepoint))
            m_locked.remove(key);
        m_lockedSinceSavepoint.clear();
        return run("ROLLBACK TO SAVEPOINT zone");
    }
    CloudResult<void> releaseSavepoint() override
    {
        // After the release these locks belong to the enclosing transaction, so a rollback to a
        // later savepoint must not drop them from m_locked.
        m_lockedSinceSavepoint.clear();
        return run("RELEASE SAVEPOINT zone");
    }

    CloudResult<bool> zoneExists(const ZoneKey &zone) override
    {
        const auto rows = m_db.exec("SELECT 1 FROM fq.zones WHERE owner = $1 AND name = $2", zoneValues(zone));
        if (!rows)
            return makeUnexpected(rows.error());
        return !rows->isEmpty();
    }

    CloudResult<void> createZone(const ZoneKey &zone) override
    {
        // A zone that exists already is left as it is, and creating it again succeeds.
        return done(m_db.exec("INSERT INTO fq.zones (owner, name) VALUES ($1, $2) ON CONFLICT DO NOTHING", zoneValues(zone)));
    }

    CloudResult<void> deleteZone(const ZoneKey &zone) override
    {
        // Read before the deletion, while the zone's references can still be found. The deletion
        // itself is given just the zone's name, so zone.owner decides only which hashes are
        // gathered here.
        const auto hashes = m_db.exec("SELECT DISTINCT hash FROM fq.asset_refs WHERE owner = $1 AND zone = $2", zoneValues(zone));
        if (!hashes)
            return makeUnexpected(hashes.error());
        for (int row = 0; row < hashes->size(); ++row)
            m_released.insert(hashes->text(row, 0));
        return done(m_db.exec("SELECT fq.delete_zone($1)", { zone.name }));
    }

    CloudResult<void> purgeZone(const ZoneKey &zone) override
    {
        // The server's deletion trigger reads the reason; it lasts until the transaction ends.
        if (auto marked = done(m_db.exec("SELECT set_config('fq.zone_deletion_reason', 'purged', true)")); !marked)
            return marked;
        if (auto deleted = deleteZone(zone); !deleted)
            return deleted;
        // Cleared again because the setting would otherwise last for the rest of the transaction,
        // and a plain deleteZone() after this one would be recorded as a purge too.
        return done(m_db.exec("SELECT set_config('fq.zone_deletion_reason', '', true)"));
    }

    // The newest deletion decides. A zone that was purged, created again and then deleted in the
    // ordinary way gives false, and so does one that was never deleted.
    CloudResult<bool> zoneWasPurged(const ZoneKey &zone) override
    {
        const auto rows = m_db.exec("SELECT reason FROM fq.zone_deletions WHERE user_name = $1 AND owner = $1 AND zone = $2"
                                    " ORDER BY change_seq DESC LIMIT 1",
            zoneValues(zone));
        if (!rows)
            return makeUnexpected(rows.error());
        return !rows->isEmpty() && rows->text(0, 0) == QStringLiteral("purged");
    }

    CloudResult<QList<QString>> zoneNames(const QString &owner) override
    {
        const auto rows = m_db.exec("SELECT name FROM fq.zones WHERE owner = $1 ORDER BY name", { owner });
        if (!rows)
            return makeUnexpected(rows.error());
        QList<QString> names;
        for (int row = 0; row < rows->size(); ++row)
            names.append(rows->text(row, 0));
        return names;
    }

    CloudResult<std::optional<StoredRecord>> record(const ZoneKey &zone, const QString &name) override
    {
        // The lock comes before the read: taken after it, another writer could change the record
        // in between and the save would judge by an old change tag. Read mode asks for no lock.
        if (m_mode == Store::Mode::Write) {
            if (auto locked = lock(zone, name); !locked)
                return makeUnexpected(locked.error());
        }
        // Someone holding the link reads the share's record before they are on it.
        const QString token = name == CloudShare::zoneWideShareRecordName ? m_tokens.value(zone) : QString();
        const auto rows = token.isEmpty()
            ? m_db.exec("SELECT type, change_tag, fields, created_by, modified_by FROM fq.records"
                        " WHERE owner = $1 AND zone = $2 AND name = $3",
                  { zone.owner, zone.name, name })
            : m_db.exec("SELECT type, change_tag, fields, created_by, modified_by FROM fq.share_record_by_token($1)", { token });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->isEmpty())
            return std::optional<StoredRecord>();
        auto fields = decodeCached(rows->bytes(0, 2));
        if (!fields)
            return makeUnexpected(fields.error());
        // Here a damaged record is returned with empty fields and the flag set, so the caller
        // still learns its type and change tag. The change feed and the public look-up pass such
        // records over instead.
        const bool damaged = !*fields;
        return std::optional(StoredRecord { rows->text(0, 0), rows->text(0, 1), std::move(*fields).value_or(cloudcodec::Fields()),
            rows->text(0, 3), rows->text(0, 4), damaged });
    }

    // Encodes first, so that a value that cannot be stored or a record that is too large is
    // refused before anything is sent. The record's row is then written, followed by the
    // references to its files and, in the public zone, the index of its references. These are
    // separate statements, and the surrounding transaction is what keeps them together.
    CloudResult<QString> putRecord(
        const ZoneKey &zone, const QString &name, const QString &type, const cloudcodec::Fields &fields) override
    {
        QSet<QString> hashes;
        // A file is stored in the record as its hash, and only a path inside the cache folder has
        // one. A new file must therefore have gone through place() and be named by its cache path;
        // for any other path the callback yields none. The hashes met on the way become the
        // record's asset references below.
        const auto encoded = cloudcodec::encode(fields, [&](const CloudAsset &asset) -> std::optional<QString> {
            const auto hash = asset.fileURL ? m_store.storedHash(*asset.fileURL) : std::nullopt;
            if (hash)
                hashes.insert(*hash);
            return hash;
        });
        if (!encoded)
            return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a value that cannot be stored in ") + name);
        if (encoded->size() > maximumRecordBytes)
            return cloudFailure(CloudErrorCode::LimitExceeded, QStringLiteral("a record larger than 1 MB: ") + name);
        // The change tag, the modifier and the change sequence are the server's.
        const auto stored = m_db.exec(
            "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ($1, $2, $3, $4, $5)"
            " ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type, fields = EXCLUDED.fields"
            " RETURNING change_tag",
            { zone.owner, zone.name, name, type, *encoded });
        if (!stored)
            return makeUnexpected(stored.error());
        if (auto referenced = setAssetReferences(zone, name, hashes); !referenced)
            return makeUnexpected(referenced.error());
        if (zone == publicZone) {
            if (auto indexed = indexPublicReferences(name, fields); !indexed)
                return makeUnexpected(indexed.error());
        }
        return stored->text(0, 0);
    }

    CloudResult<void> removeRecord(const ZoneKey &zone, const QString &name) override
    {
        // The recursive query starts with this record and keeps adding records whose delete_self
        // reference points at one already found. If C refers to B and B to A in that way, removing
        // A releases the files of all three. UNION drops names found before, so a circle of
        // references ends. It has to run before the deletion, while the references still stand.
        if (zone == publicZone) {
            // The server removes the records that go with this one; their files are released here.
            const auto hashes = m_db.exec(
                "WITH RECURSIVE doomed(name) AS (SELECT $1::text UNION SELECT p.name FROM fq.public_references p"
                "  JOIN doomed d ON p.target = d.name WHERE p.delete_self)"
                " SELECT DISTINCT a.hash FROM fq.asset_refs a JOIN doomed d ON a.name = d.name"
                " WHERE a.owner = '_' AND a.zone = '_defaultZone'",
                { name });
            if (!hashes)
                return makeUnexpected(hashes.error());
            for (int row = 0; row < hashes->size(); ++row)
                m_released.insert(hashes->text(row, 0));
        }
        // With an empty set the record keeps no reference, and the hashes it had go into
        // m_released.
        if (auto referenced = setAssetReferences(zone, name, {}); !referenced)
            return referenced;
        return done(m_db.exec("SELECT fq.delete_record($1, $2, $3)", { zone.owner, zone.name, name }));
    }

    // Makes sure that the server holds the file and that the cache has it under its hash, which
    // putRecord() relies on. Usually sendAhead() has done the sending, and this only checks and
    // renames.
    CloudResult<void> place(const StagedAsset &asset) override
    {
        const QString target = m_store.assetPath(asset.hash);
        // Unreferenced in the end (a save that failed), it goes with the other released assets.
        m_released.insert(asset.hash);
        const auto usable = m_db.exec("SELECT fq.may_use_asset($1)", { asset.hash });
        if (!usable)
            return makeUnexpected(usable.error());
        // Sent ahead, unless someone let go of it since.
        if (!usable->integer(0, 0)) {
            // Sent before the rename below, because send() opens the temporary path as long as the
            // asset names one.
            if (auto sent = m_store.send(asset); !sent)
                return sent;
        }
        // An empty temporary path means that the file was in the cache from the start, so there is
        // nothing to move.
        if (asset.temporaryPath.isEmpty())
            return {};
        // The name is the hash of the content, so a file already there holds the same bytes and
        // the staged copy can go.
        if (QFile::exists(target)) {
            QFile::remove(asset.temporaryPath);
            return {};
        }
        // A rename puts the whole file under its final name in one step. ensureCached() trusts a
        // file merely for being there, so a half-written one must never appear under that name.
        if (::rename(QFile::encodeName(asset.temporaryPath).constData(), QFile::encodeName(target).constData()) != 0)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot cache ") + target);
        ::chmod(QFile::encodeName(target).constData(), 0400);
        return {};
    }

    CloudResult<std::optional<StoredShare>> share(const ZoneKey &zone) override
    {
        // Someone holding the link sees the share before they are on it.
        const QString token = m_tokens.value(zone);
        // Both queries return the same columns in the same order; the second hands the token
        // straight back as its first column, so the code below need not know which one ran.
        const auto head = token.isEmpty()
            ? m_db.exec("SELECT token, public_permission FROM fq.shares WHERE owner = $1 AND zone = $2", zoneValues(zone))
            : m_db.exec("SELECT $1::text, public_permission FROM fq.share_by_token($1)", { token });
        if (!head)
            return makeUnexpected(head.error());
        if (head->isEmpty())
            return std::optional<StoredShare>();
        // The server's numbers are cast directly to the enums here and for the participants below.
        // The enumerators' values are therefore part of the stored format and cannot be renumbered
        // freely.
        StoredShare share { head->text(0, 0), CloudShareParticipant::Permission(head->integer(0, 1)), {} };
        const auto people = token.isEmpty()
            ? m_db.exec("SELECT user_name, role, permission, acceptance FROM fq.participants WHERE owner = $1 AND zone = $2"
                        " ORDER BY position",
                zoneValues(zone))
            : m_db.exec("SELECT user_name, role, permission, acceptance FROM fq.share_participants_by_token($1)", { token });
        if (!people)
            return makeUnexpected(people.error());
        for (int row = 0; row < people->size(); ++row) {
            share.participants.append({ people->text(row, 0), CloudShareParticipant::Role(people->integer(row, 1)),
                CloudShareParticipant::Permission(people->integer(row, 2)),
                CloudShareParticipant::AcceptanceStatus(people->integer(row, 3)) });
        }
        return std::optional(std::move(share));
    }

    CloudResult<void> putShare(const ZoneKey &zone, const StoredShare &share) override
    {
        // On a share that exists, just the public permission is replaced. Its token stays what it
        // was, even if share.token differs, so links already handed out keep working.
        if (auto head = done(m_db.exec("INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ($1, $2, $3, $4)"
                                       " ON CONFLICT (owner, zone) DO UPDATE SET public_permission = EXCLUDED.public_permission",
                { zone.owner, zone.name, share.token, qint64(share.publicPermission) }));
            !head)
            return head;
        // The names in the list are the people who stay: the server is asked to remove
        // participants by this list before those in it are written.
        QList<QString> names;
        for (const StoredParticipant &participant : share.participants)
            names.append(participant.userRecordName);
        if (auto removed = done(m_db.exec("SELECT fq.remove_participants($1, string_to_array($2, E'\\n'))", { zone.name, joined(names) }));
            !removed)
            return removed;
        // Positions are given anew from 0 in the order of the list, and share() sorts by them, so
        // the participants come back in the order the caller gave.
        qint64 position = 0;
        for (const StoredParticipant &participant : share.participants) {
            // Roles and acceptance are the server's to set; the owner chooses people and rights.
            if (auto person = done(m_db.exec("INSERT INTO fq.participants (owner, zone, position, user_name, permission)"
                                             " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (owner, zone, user_name)"
                                             " DO UPDATE SET position = EXCLUDED.position, permission = EXCLUDED.permission",
                    { zone.owner, zone.name, position++, participant.userRecordName, qint64(participant.permission) }));
                !person)
                return person;
        }
        return {};
    }

    CloudResult<void> removeShare(const ZoneKey &zone) override
    {
        return done(m_db.exec("SELECT fq.delete_share($1)", { zone.name }));
    }

    // Besides finding the zone, this remembers the token for the rest of the transaction. share()
    // and, for the share's own record, record() then read through the link. A user who is not on
    // the share yet needs this call before those two.
    CloudResult<std::optional<ZoneKey>> zoneWithShareToken(const QString &token) override
    {
        const auto rows = m_db.exec("SELECT owner, zone FROM fq.share_by_token($1)", { token });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->isEmpty())
            return std::optional<ZoneKey>();
        const ZoneKey zone { rows->text(0, 0), rows->text(0, 1) };
        m_tokens.insert(zone, token);
        return std::optional(zone);
    }

    CloudResult<QList<ZoneKey>> zonesSharedWith(const QString &userRecordName) override
    {
        const auto rows = m_db.exec("SELECT owner, zone FROM fq.participants WHERE user_name = $1 AND acceptance = 2"
                                    " AND role <> 1 ORDER BY owner, zone",
            { userRecordName });
        if (!rows)
            return makeUnexpected(rows.error());
        QList<ZoneKey> zones;
        for (int row = 0; row < rows->size(); ++row)
            zones.append({ rows->text(row, 0), rows->text(row, 1) });
        return zones;
    }

    CloudResult<void> acceptShare(const QString &token, const QString &) override
    {
        // The user's name passed in is not used; the server is given the token alone.
        const auto answer = m_db.exec("SELECT fq.accept_share($1)", { token });
        if (!answer)
            return makeUnexpected(answer.error());
        // The server answers with a number instead of failing, so the transaction stays usable
        // after a refusal.
        switch (answer->integer(0, 0)) {
        case 0:
            return {};
        case 10:
            return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the share does not admit this user"));
        default:
            return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("no share has that link"));
        }
    }

    CloudResult<void> leaveShare(const ZoneKey &zone, const QString &) override
    {
        const auto answer = m_db.exec("SELECT fq.leave_share($1, $2)", zoneValues(zone));
        if (!answer)
            return makeUnexpected(answer.error());
        if (answer->integer(0, 0) != 0)
            return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("not a participant of that share"));
        return {};
    }

    CloudResult<ChangePage<StoredChange>> recordChanges(const ZoneKey &zone, const QByteArray &since, int limit) override
    {
        auto position = start(since);
        if (!position)
            return makeUnexpected(position.error());
        // One row more than the page holds is asked for, just to learn whether anything is left.
        // With a limit of 100, a result of 101 rows means that 100 are handled and more are
        // coming; the extra row is read again by the next page.
        const auto rows = m_db.exec(recordChangesSql,
            { zone.owner, zone.name, position->from, position->to, position->after, qint64(limit) + 1 });
        if (!rows)
            return makeUnexpected(rows.error());
        ChangePage<StoredChange> page;
        for (int row = 0; row < std::min(rows->size(), limit); ++row) {
            StoredChange change { rows->text(row, 0), rows->text(row, 1), std::nullopt, rows->text(row, 6) };
            // Moved on before the row is decoded, so that a damaged record that is passed over
            // counts as read. Otherwise a page ending in such records would start the next one at
            // the same rows again.
            position->after = rows->integer(row, 2);
            if (rows->integer(row, 3) == 0) {
                auto fields = decodeCached(rows->bytes(row, 5));
                if (!fields)
                    return makeUnexpected(fields.error());
                // Anyone who may write the zone can store bytes no client reads: the record is
                // passed over, so that the zone's other changes still arrive.
                if (!*fields) {
                    warnDamagedRecord(change.name, zone.name);
                    continue;
                }
                change.record = StoredRecord { change.type, rows->text(row, 4), std::move(**fields), rows->text(row, 7), change.modifiedBy };
            }
            page.changes.append(std::move(change));
        }
        // Judged by the rows read, not by the changes kept. A page can hold fewer changes than the
        // limit, or none, and still have more coming, so a caller has to go by this flag.
        page.moreComing = rows->size() > limit;
        page.token = next(*position, page.moreComing);
        return page;
    }

    CloudResult<ChangePage<StoredZoneChange>> zoneChanges(
        const QString &user, bool shared, const QByteArray &since, int limit) override
    {
        auto position = start(since);
        if (!position)
            return makeUnexpected(position.error());
        const auto rows = m_db.exec(shared ? sharedZoneChangesSql : privateZoneChangesSql,
            { user, position->from, position->to, position->after, qint64(limit) + 1 });
        if (!rows)
            return makeUnexpected(rows.error());
        ChangePage<StoredZoneChange> page;
        for (int row = 0; row < std::min(rows->size(), limit); ++row) {
            // The reason is NULL for a zone that changed and is filled from the deletion's row for
            // one that is gone. A zone both changed and deleted in the same span can appear in two
            // entries, in the order of their sequence numbers.
            page.changes.append({ ZoneKey { rows->text(row, 0), rows->text(row, 1) }, rows->optionalText(row, 3) });
            position->after = rows->integer(row, 2);
        }
        page.moreComing = rows->size() > limit;
        page.token = next(*position, page.moreComing);
        return page;
    }

    CloudResult<void> putUser(const CloudUserIdentity &user) override
    {
        // Contact details are the administrator's: a user names only themselves.
        if (!user.nameComponents)
            return {};
        // The row written is the one fq.me() names; the identity's own record name is not
        // consulted.
        const PersonNameComponents &name = *user.nameComponents;
        // The server keeps 255 characters of each.
        return done(m_db.exec("UPDATE fq.users SET name_prefix = left($1, 255), given_name = left($2, 255), middle_name = left($3, 255),"
                              " family_name = left($4, 255), name_suffix = left($5, 255), nickname = left($6, 255)"
                              " WHERE record_name = fq.me()",
            { name.namePrefix, name.givenName, name.middleName, name.familyName, name.nameSuffix, name.nickname }));
    }

    CloudResult<std::optional<CloudUserIdentity>> user(const QString &userRecordName) override
    {
        // Contact details only of this user and of the people one share joins them with.
        const auto rows = m_db.exec("SELECT c.email, c.phone, u.name_prefix, u.given_name, u.middle_name, u.family_name,"
                                    " u.name_suffix, u.nickname FROM fq.users u LEFT JOIN fq.contact($1) c ON true"
                                    " WHERE u.record_name = $1",
            { userRecordName });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->isEmpty())
            return std::optional<CloudUserIdentity>();
        CloudUserIdentity identity { userRecordName, std::nullopt, rows->optionalText(0, 0), rows->optionalText(0, 1) };
        // Column 3 is the given name, and it decides whether the user has a name at all: when it
        // is NULL, the other parts are not looked at. The LEFT JOIN above keeps the user's row
        // even if no contact details come back.
        if (rows->optionalText(0, 3)) {
            identity.nameComponents = PersonNameComponents { rows->text(0, 2), rows->text(0, 3), rows->text(0, 4),
                rows->text(0, 5), rows->text(0, 6), rows->text(0, 7) };
        }
        return std::optional(std::move(identity));
    }

    CloudResult<std::optional<QString>> findUser(const CloudUserIdentity &lookup) override
    {
        // The server answers for one exact address or number, never with a list.
        const std::pair<const char *, const std::optional<QString> &> keys[] = {
            { "SELECT record_name FROM fq.users WHERE record_name = $1", lookup.userRecordName },
            { "SELECT u FROM fq.find_user($1, NULL) u WHERE u IS NOT NULL", lookup.lookupEmailAddress },
            { "SELECT u FROM fq.find_user(NULL, $1) u WHERE u IS NOT NULL", lookup.lookupPhoneNumber },
        };
        // Tried in the order record name, e-mail address, phone number, and the search stops at
        // the first one present, found or not. A look-up with an unknown address and a known
        // number therefore finds nobody.
        for (const auto &[sql, key] : keys) {
            if (!key)
                continue;
            const auto rows = m_db.exec(sql, { *key });
            if (!rows)
                return makeUnexpected(rows.error());
            // The first identity the look-up names decides.
            return rows->isEmpty() ? std::optional<QString>() : std::optional(rows->text(0, 0));
        }
        return std::optional<QString>();
    }

    CloudResult<std::optional<QString>> publicRecordCreator(const QString &name) override
    {
        const auto rows = m_db.exec("SELECT creator FROM fq.public_names WHERE name = $1", { name });
        if (!rows)
            return makeUnexpected(rows.error());
        return rows->isEmpty() ? std::optional<QString>() : std::optional(rows->text(0, 0));
    }

    // Unlike record(), this takes no record locks, even in a write transaction. What it returns
    // can be changed by another session before this transaction ends.
    CloudResult<QList<std::pair<QString, StoredRecord>>> publicRecordsReferencing(
        const QString &type, const QString &key, const QString &target) override
    {
        const auto rows = m_db.exec("SELECT r.name, r.type, r.change_tag, r.fields, r.created_by, r.modified_by FROM fq.public_references p"
                                    " JOIN fq.records r ON r.owner = p.owner AND r.zone = p.zone AND r.name = p.name"
                                    " WHERE p.target = $1 AND p.key = $2 AND r.type = $3",
            { target, key, type });
        if (!rows)
            return makeUnexpected(rows.error());
        QList<std::pair<QString, StoredRecord>> found;
        for (int row = 0; row < rows->size(); ++row) {
            auto fields = decodeCached(rows->bytes(row, 3));
            if (!fields)
                return makeUnexpected(fields.error());
            if (!*fields) {
                warnDamagedRecord(rows->text(row, 0), QStringLiteral("public"));
                continue;
            }
            found.append({ rows->text(row, 0),
                StoredRecord { rows->text(row, 1), rows->text(row, 2), std::move(**fields), rows->text(row, 4), rows->text(row, 5) } });
        }
        return found;
    }

    // Candidates, not a verdict: a hash in here may still be named by other records. The server
    // decides when run() hands the set to releaseAssets(), and that happens after a rollback as
    // well, because place() may have brought in files that no record came to name.
    QSet<QString> m_released; // assets that may have lost their last record

private:
    CloudResult<void> run(const char *sql) { return done(m_db.exec(sql)); }

    // Every writer of the record waits here for the one before it, whether the record exists yet
    // or not; the lock ends with the transaction. The server counts the locks a transaction takes,
    // so each record is locked once.
    CloudResult<void> lock(const ZoneKey &zone, const QString &name)
    {
        // The newline keeps the parts apart: owner "a" with zone "bc" and owner "ab" with zone "c"
        // must not share a key.
        const QString key = zone.owner + u'\n' + zone.name + u'\n' + name;
        if (m_locked.contains(key))
            return {};
        if (auto locked = done(m_db.exec("SELECT fq.lock_record($1, $2, $3)", { zone.owner, zone.name, name })); !locked)
            return locked;
        // Noted only once the server has granted the lock. The second set lets a rollback to the
        // savepoint take the key out again.
        m_locked.insert(key);
        m_lockedSinceSavepoint.insert(key);
        return {};
    }

    // The position a fetch starts from: a new one ends at the server's snapshot now.
    CloudResult<FeedPosition> start(const QByteArray &since)
    {
        auto position = feedPosition(since);
        if (!position)
            return cloudFailure(CloudErrorCode::ChangeTokenExpired, QStringLiteral("a change token of another store"));
        // A token with an end is a continuation and keeps it, so all pages of one fetch cover the
        // same span. Changes committed while the pages are being read fall to the next fetch.
        if (position->to.isEmpty()) {
            const auto now = m_db.exec("SELECT pg_current_snapshot()::text");
            if (!now)
                return makeUnexpected(now.error());
            position->to = now->text(0, 0);
            // A sequence number means something only within one span. Carried into a new one, it
            // would hide a transaction that drew a low number but committed late.
            position->after = 0;
        }
        return *position;
    }

    // After the last page the next fetch starts where this one ended.
    static QByteArray next(const FeedPosition &position, bool moreComing)
    {
        // For example, a fetch from "1:1:" to "90:90:" that has read up to number 42 continues
        // with all three values. After its last page the token holds from "90:90:", an open end
        // and after 0.
        if (moreComing)
            return feedToken(position);
        return feedToken(FeedPosition { position.to, QString(), 0 });
    }
    static CloudResult<void> done(const CloudResult<PostgresRows> &rows)
    {
        if (!rows)
            return makeUnexpected(rows.error());
        return {};
    }

    // A record's fields with their files cached on this computer; none when the record is damaged,
    // which a record naming a file the server does not hold for this user is too.
    CloudResult<std::optional<cloudcodec::Fields>> decodeCached(const QByteArray &bytes)
    {
        // There are three outcomes: an error when the files could not be checked, an empty
        // optional for a damaged record, and otherwise the fields. Files missing from the cache
        // are fetched on the way, so even a plain read can be slow or fail with a network error.
        return decodeStoredFields(
            bytes, [&](const QString &hash) { return m_store.assetPath(hash); },
            [&](const QString &hash) -> CloudResult<bool> {
                // Only a file the server does not have speaks against the record. A lost
                // connection or a full disk is passed on as an error, since calling the record
                // damaged would make the feed skip an intact one for good.
                auto cached = m_store.ensureCached(hash);
                if (!cached && cached.error().code != CloudErrorCode::AssetFileNotFound)
                    return makeUnexpected(cached.error());
                return bool(cached);
            });
    }

    CloudResult<void> indexPublicReferences(const QString &name, const cloudcodec::Fields &fields)
    {
        // The index is built anew on each save: entries for references the record no longer has
        // would otherwise stay and be found by publicRecordsReferencing().
        if (auto cleared = done(m_db.exec("SELECT fq.clear_public_references($1)", { name })); !cleared)
            return cleared;
        for (const PublicReference &reference : publicReferences(fields)) {
            if (auto added = done(m_db.exec("INSERT INTO fq.public_references (name, key, target, delete_self)"
                                            " VALUES ($1, $2, $3, $4)",
                    { name, reference.key, reference.target, reference.deleteSelf ? QStringLiteral("true") : QStringLiteral("false") }));
                !added)
                return added;
        }
        return {};
    }

    CloudResult<void> setAssetReferences(const ZoneKey &zone, const QString &name, const QSet<QString> &hashes)
    {
        // References the record keeps stay as they are: only new ones need the right to the file.
        const QString kept = joined(QList<QString>(hashes.begin(), hashes.end()));
        // The hashes passed are the ones to keep. Those the server returns are the references it
        // dropped, and their files may now be without a record.
        const auto previous = m_db.exec("SELECT fq.drop_asset_refs($1, $2, $3, string_to_array($4, E'\\n'))",
            { zone.owner, zone.name, name, kept });
        if (!previous)
            return makeUnexpected(previous.error());
        for (int row = 0; row < previous->size(); ++row)
            m_released.insert(previous->text(row, 0));
        for (const QString &hash : hashes) {
            // NOT EXISTS keeps the insert from being tried for a reference that is already there.
            // ON CONFLICT alone would not spare it, because PostgreSQL runs the checks and BEFORE
            // triggers of an insert before it finds the conflict.
            if (auto added = done(m_db.exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) SELECT $1, $2, $3, $4"
                                            " WHERE NOT EXISTS (SELECT 1 FROM fq.asset_refs WHERE owner = $1 AND zone = $2"
                                            " AND name = $3 AND hash = $4) ON CONFLICT DO NOTHING",
                    { zone.owner, zone.name, name, hash }));
                !added)
                return added;
        }
        return {};
    }

    PostgresCloudStore &m_store;
    PostgresConnection &m_db;
    Store::Mode m_mode;
    const std::chrono::milliseconds m_piece;
    const std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
    QHash<ZoneKey, QString> m_tokens; // the links this transaction was shown
    QSet<QString> m_locked; // the records this transaction locked
    QSet<QString> m_lockedSinceSavepoint;
};

// A session that waits for a lock cannot ask for anything, so while a write transaction runs long
// the watch asks the server now and then, over a connection of its own opened for that while, to
// end the sessions past the limits: another user's session that holds up this one is among them.
class PostgresCloudStore::Watch
{
public:
    explicit Watch(PostgresConnection::Options options)
        : m_options(std::move(options))
    { }
    // The flag is set under the mutex, so the thread cannot miss it between testing its condition
    // and going to sleep. The join happens after the mutex is released, since run() needs it to
    // leave its loop; a question under way to the server is waited for.
    ~Watch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The thread is started by the first write, so a store that only reads never has one. It
    // cannot look at the state before this function has set it, because the mutex is held
    // throughout.
    void begin()
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_busy = true;
        // Tells one transaction from the next. If a write ends and another begins before the
        // thread wakes, m_busy is true again, and without the number the new write would be taken
        // for the old one and its running time counted from too early.
        ++m_transaction;
        m_changed.notify_all();
    }
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Sleeps here between writes, without a connection. The inner loop then belongs to one
            // transaction.
            m_changed.wait(lock, [&] { return m_stopping || m_busy; });
            const quint64 transaction = m_transaction;
            const auto began = std::chrono::steady_clock::now();
            auto told = began;
            std::unique_ptr<PostgresConnection> asking;
            // wait_for returns false only when the time runs out with the same write still going.
            // The loop body thus runs about every two seconds, and a write that ends sooner never
            // opens the second connection.
            while (!m_changed.wait_for(lock, watchInterval, [&] { return m_stopping || !m_busy || m_transaction != transaction; })) {
                // The mutex is free while the server is asked, as begin() and end() need it and
                // would otherwise hold up the save for as long as the answer takes.
                lock.unlock();
                // Said while it lasts: a save that never ends would otherwise leave no trace at all.
                if (const auto now = std::chrono::steady_clock::now(); now - told >= stillRunningNote) {
                    told = now;
                    qWarning("Cloud library: a save has been running for %lld s",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - began).count()));
                }
                if (!asking) {
                    if (auto opened = PostgresConnection::open(m_options))
                        asking = std::move(*opened);
                }
                // A connection that failed is dropped and a new one tried on the next round. A
                // failed opening is likewise just tried again, and neither disturbs the save.
                if (asking && !asking->exec("SELECT fq.end_overdue_sessions()"))
                    asking.reset();
                lock.lock();
            }
            lock.unlock();
            // The extra connection is given up with the transaction it was opened for, again
            // outside the mutex because closing it may take time.
            asking.reset();
            lock.lock();
        }
    }

    const PostgresConnection::Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // This, m_stopping and m_transaction are read and written under m_mutex.
    bool m_busy = false;
    bool m_stopping = false;
    quint64 m_transaction = 0;
    std::thread m_thread;
};

// The connection must not be null. The watch takes its options from m_connection because the
// parameter has been moved from by then, which requires m_connection to be declared before
// m_watch: members are initialised in the order of their declaration.
PostgresCloudStore::PostgresCloudStore(std::unique_ptr<PostgresConnection> connection, QString cacheFolder)
    : m_connection(std::move(connection))
    , m_cache(std::move(cacheFolder))
    , m_watch(std::make_unique<Watch>(m_connection->options()))
{
    privatefiles::makeFolder(m_cache);
}

// Defined here, where Watch is a complete type, because the unique_ptr that holds it needs that to
// destroy it.
PostgresCloudStore::~PostgresCloudStore() = default;

// The database login with an underscore in front: the login "anna" is the user "_anna".
QString PostgresCloudStore::userRecordName() const
{
    return u'_' + m_connection->userName();
}

QString PostgresCloudStore::assetPath(const QString &hash) const
{
    return m_cache + u'/' + hash;
}

// Goes by the path alone: the file must lie directly in the cache folder and have a hash for a
// name. Whether it exists is not checked, and symbolic links are not resolved, so the same folder
// reached through a link does not count.
std::optional<QString> PostgresCloudStore::storedHash(const QString &path) const
{
    const QFileInfo info(path);
    if (info.absolutePath() != QFileInfo(m_cache).absoluteFilePath() || !isHashName(info.fileName()))
        return std::nullopt;
    return info.fileName();
}

// A file already in the cache is not copied; its empty temporary path says so to place(), send()
// and discard(). Neither the connection nor the store's lock is used here, so staging does not
// hold up other requests.
CloudResult<StagedAsset> PostgresCloudStore::stage(const QString &fileURL) const
{
    if (const auto hash = storedHash(fileURL))
        return StagedAsset { *hash, QString() };
    return stageFile(fileURL, m_cache);
}

// Removes just the staged copy. An asset without one refers to the cached file itself, which other
// records may need.
void PostgresCloudStore::discard(const StagedAsset &asset) const
{
    if (!asset.temporaryPath.isEmpty())
        QFile::remove(asset.temporaryPath);
}

CloudResult<void> PostgresCloudStore::ensureCached(const QString &hash)
{
    // The hash becomes part of a file's path, so a text of another shape is refused before it gets
    // that far.
    if (!isHashName(hash))
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("not an asset's name: ") + hash);
    const QString path = assetPath(hash);
    if (QFile::exists(path))
        return {};
    const auto part = partBytes();
    if (!part)
        return makeUnexpected(part.error());
    // QSaveFile writes to a temporary file and gives it the final name on commit. The early
    // returns below therefore leave nothing under the asset's path, and the check for an existing
    // file above can take it to be whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot cache ") + path);
    // A part at a time, as the server keeps the bytes uncompressed and reads only what is asked.
    qint64 size = 0;
    // The size is known only from the first answer, so the first round always runs, for an empty
    // asset too. With parts of 1000 bytes and a size of 2500, the offsets are 0, 1000 and 2000,
    // asked for as 1, 1001 and 2001 because SQL's substring counts from 1.
    for (qint64 offset = 0; offset == 0 || offset < size; offset += *part) {
        const auto rows = m_connection->exec("SELECT size, substring(data FROM $2 FOR $3) FROM fq.assets WHERE hash = $1",
            { hash, offset + 1, *part });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->isEmpty())
            return cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("the server has no asset ") + hash);
        size = rows->integer(0, 0);
        const QByteArray bytes = rows->bytes(0, 1);
        // No bytes before the end is reached would leave a gap in the file, so that counts as a
        // failure; for an empty asset it is the expected answer.
        if ((bytes.isEmpty() && offset < size) || file.write(bytes) != bytes.size())
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot cache ") + path);
    }
    if (!file.commit())
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot cache ") + path);
    ::chmod(QFile::encodeName(path).constData(), 0400);
    return {};
}

// Asked of the server once and then kept; 0 means not asked yet.
CloudResult<qint64> PostgresCloudStore::partBytes()
{
    if (m_partBytes > 0)
        return m_partBytes;
    const auto rows = m_connection->exec("SELECT value::bigint FROM fq.meta WHERE key = 'assetPartBytes'");
    if (!rows)
        return makeUnexpected(rows.error());
    // The loops that read and send files advance by this value, so anything below 1 would keep
    // them from ever ending.
    if (rows->isEmpty() || rows->integer(0, 0) < 1)
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("the library server names no part size"));
    m_partBytes = rows->integer(0, 0);
    return m_partBytes;
}

// Runs in whatever transaction the caller has open, and without one its statements commit singly.
// A file of up to one part goes in a single call, a larger one as a beginning, its parts and an
// end. With parts of 1000 bytes, a file of 2500 is sent at offsets 0, 1000 and 2000, counted from
// 0 here.
CloudResult<void> PostgresCloudStore::send(const StagedAsset &asset)
{
    const QString path = asset.temporaryPath.isEmpty() ? assetPath(asset.hash) : asset.temporaryPath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("the stored file is gone: ") + path);
    const auto part = partBytes();
    if (!part)
        return makeUnexpected(part.error());
    // The server keeps a file for whoever proves they hold its bytes.
    const qint64 size = file.size();
    if (size <= *part) {
        if (auto sent = m_connection->exec("SELECT fq.put_asset($1, $2)", { asset.hash, file.readAll() }); !sent)
            return makeUnexpected(sent.error());
        return {};
    }
    if (auto begun = m_connection->exec("SELECT fq.begin_asset($1, $2)", { asset.hash, size }); !begun)
        return makeUnexpected(begun.error());
    for (qint64 offset = 0; offset < size; offset += *part) {
        const QByteArray bytes = file.read(*part);
        if (bytes.isEmpty())
            return cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("the file shrank while it was sent: ") + path);
        if (auto sent = m_connection->exec("SELECT fq.put_asset_part($1, $2, $3)", { asset.hash, offset, bytes }); !sent)
            return makeUnexpected(sent.error());
    }
    if (auto finished = m_connection->exec("SELECT fq.finish_asset($1)", { asset.hash }); !finished)
        return makeUnexpected(finished.error());
    return {};
}

// Sends the files a save will need before its record transaction begins, so that the transaction
// need not hold its locks during the upload. The result maps the hash of each file that failed to
// its error; an empty map means the server has them all. The store's lock is held throughout, so
// other requests wait, and no transaction may be open when it starts.
QHash<QString, CloudError> PostgresCloudStore::sendAhead(const QList<StagedAsset> &assets)
{
    QHash<QString, CloudError> unsent;
    if (assets.isEmpty())
        return unsent;
    std::lock_guard lock(m_lock);
    // Gives the error to all assets of the call that have none yet, including those sent before.
    // An error already noted for a file is kept, as it says more about that file.
    const auto failRest = [&](const CloudError &error) {
        for (const StagedAsset &asset : assets) {
            if (!unsent.contains(asset.hash))
                unsent.insert(asset.hash, error);
        }
    };
    if (m_connection->isBroken() && !m_connection->reconnect()) {
        failRest(CloudError { CloudErrorCode::NetworkUnavailable, QStringLiteral("the library server cannot be reached"), nullptr });
        return unsent;
    }
    QList<QString> hashes;
    for (const StagedAsset &asset : assets)
        hashes.append(asset.hash);
    // One question for all files instead of one for each: what comes back are the hashes this user
    // may not use yet, and only those are sent.
    const auto needed = m_connection->exec("SELECT h FROM unnest(string_to_array($1, E'\\n')) h WHERE NOT fq.may_use_asset(h)", { joined(hashes) });
    if (!needed) {
        failRest(needed.error());
        return unsent;
    }
    QList<StagedAsset> sending;
    for (const StagedAsset &asset : assets) {
        for (int row = 0; row < needed->size(); ++row) {
            if (needed->text(row, 0) == asset.hash) {
                sending.append(asset);
                break;
            }
        }
    }
    const auto part = partBytes();
    if (!part) {
        failRest(part.error());
        return unsent;
    }
    // A file alone when the connection is lost answers false.
    const auto sendAlone = [&](const StagedAsset &asset) {
        auto sent = send(asset);
        if (!sent)
            unsent.insert(asset.hash, sent.error());
        // Any other error concerns this file alone, and the next one can still be sent. A lost
        // connection concerns them all, so the callers stop at false.
        if (!sent && sent.error().isNetworkFailure()) {
            failRest(sent.error());
            // Readies the connection for the next request. The new session starts with its default
            // settings, so the returns that follow a false need not reset synchronous_commit.
            m_connection->reconnect();
            return false;
        }
        return true;
    };
    // Small files go together, in transactions that hold what they add no longer than a save's
    // piece does; one that fails goes again a file at a time, so that only the files that cannot
    // be sent fail. A large file goes part by part. The record transaction that names the files
    // makes them durable with its own commit: nothing waits on the disk for them before.
    (void)m_connection->script("SET synchronous_commit = off");
    QList<StagedAsset> batch;
    std::chrono::steady_clock::time_point began;
    // Ends the batch's transaction; when it cannot commit, its files go again one at a time.
    const auto endBatch = [&](bool commit) {
        if (batch.isEmpty())
            return true;
        if (commit && m_connection->script("COMMIT")) {
            batch.clear();
            return true;
        }
        (void)m_connection->script("ROLLBACK");
        // The batch is emptied before its files are sent again, so they do not stay in it if
        // sending stops halfway. If the third file of a batch fails, the rollback takes the first
        // two with it; all three then go alone, and just the third is left with an error.
        for (const StagedAsset &asset : std::exchange(batch, {})) {
            if (!sendAlone(asset))
                return false;
        }
        return true;
    };
    for (const StagedAsset &asset : std::as_const(sending)) {
        const QString path = asset.temporaryPath.isEmpty() ? assetPath(asset.hash) : asset.temporaryPath;
        // The open batch is committed first, so that a large file's parts are sent outside any
        // transaction and do not prolong the locks of the small files.
        if (QFileInfo(path).size() > *part) {
            if (!endBatch(true) || !sendAlone(asset))
                return unsent;
            continue;
        }
        if (batch.isEmpty()) {
            if (!m_connection->script("BEGIN; SELECT fq.declare_not_listening()")) {
                (void)m_connection->script("ROLLBACK");
                if (!sendAlone(asset))
                    return unsent;
                continue;
            }
            began = std::chrono::steady_clock::now();
        }
        // Added before it is sent, so that a file that fails is itself among those endBatch()
        // tries again.
        batch.append(asset);
        const bool sent = bool(send(asset));
        // A failed file ends the batch with a rollback, as PostgreSQL accepts nothing more in that
        // transaction; one that has reached the allowed age ends with a commit.
        if ((!sent || std::chrono::steady_clock::now() - began >= m_piece) && !endBatch(sent))
            return unsent;
    }
    if (!endBatch(true))
        return unsent;
    (void)m_connection->script("RESET synchronous_commit");
    return unsent;
}

// Gives up assets that were sent but may be named by no record. The set removes repeated hashes.
void PostgresCloudStore::letGo(const QList<StagedAsset> &assets)
{
    if (assets.isEmpty())
        return;
    QSet<QString> hashes;
    for (const StagedAsset &asset : assets)
        hashes.insert(asset.hash);
    std::lock_guard lock(m_lock);
    releaseAssets(hashes);
}

// Does not take the store's lock; run() and letGo() call it with the lock held. They do so with no
// transaction open, so the server's removal stands at once.
void PostgresCloudStore::releaseAssets(const QSet<QString> &hashes)
{
    // A failure only leaves an asset no record names, which the next release of it removes.
    const auto removed = m_connection->exec(
        "SELECT fq.release_assets(string_to_array($1, E'\\n'))", { joined(QList<QString>(hashes.begin(), hashes.end())) });
    if (!removed)
        return;
    // Only files the server reports as removed leave the cache. The others are still in use, and
    // their cached copies stay.
    for (int row = 0; row < removed->size(); ++row)
        QFile::remove(assetPath(removed->text(row, 0)));
}

// Runs the body in one transaction and commits if it succeeds, otherwise rolls back. One request
// at a time has the connection, the body included, so a body must not call back into a method of
// the store that takes the lock. After a deadlock or conflict the whole body runs again with a new
// transaction object.
CloudResult<void> PostgresCloudStore::run(Mode mode, const std::function<CloudResult<void>(Transaction &)> &body)
{
    // Taken before the lock, and `started` after it: the difference is the time spent waiting for
    // other requests.
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard lock(m_lock);
    const auto started = std::chrono::steady_clock::now();
    const auto tell = qScopeGuard([&] {
        const auto ended = std::chrono::steady_clock::now();
        if (ended - asked < slowRequest)
            return;
        using std::chrono::duration_cast;
        using std::chrono::seconds;
        qWarning("Cloud library: a %s took %lld s, %lld s of it waiting for the connection",
            mode == Mode::Write ? "save" : "read", static_cast<long long>(duration_cast<seconds>(ended - asked).count()),
            static_cast<long long>(duration_cast<seconds>(started - asked).count()));
    });
    if (m_connection->isBroken() && !m_connection->reconnect())
        return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("the library server cannot be reached"));
    for (int attempt = 0;; ++attempt) {
        // The server's rule for its queue of change signals passes over this session, which
        // listens on nothing. A write first ends the sessions past the server's limits, which may
        // hold what it needs, and commits in pieces that hold their locks a fifth of the time the
        // server lets anyone wait on another.
        auto piece = m_piece;
        auto begun = m_connection->script(mode == Mode::Write ? "BEGIN" : "BEGIN READ ONLY; SELECT fq.declare_not_listening()");
        if (begun && mode == Mode::Write) {
            // Done inside the transaction that was just begun. If the server lets a session block
            // others for 10 seconds, a piece is 10 * 1000 / 5 = 2000 ms. The value is also kept in
            // m_piece, where sendAhead() uses it for its batches and later transactions find it if
            // the server names none.
            const auto limits = m_connection->exec("SELECT fq.end_overdue_sessions(), fq.declare_not_listening(),"
                                                   " (SELECT value::bigint FROM fq.meta WHERE key = 'blockingSeconds')");
            if (!limits)
                begun = makeUnexpected(limits.error());
            else if (!limits->isNull(0, 2))
                piece = m_piece = std::chrono::milliseconds(limits->integer(0, 2) * 1000 / 5);
        }
        if (!begun) {
            // Nothing was sent yet: once more on a new connection. A beginning that fails again (a
            // server that ends or times out every session) is the caller's failure, not a silent loop.
            if (attempt == 0 && begun.error().isNetworkFailure() && m_connection->reconnect())
                continue;
            (void)m_connection->script("ROLLBACK");
            return begun;
        }
        (void)m_connection->takeAbortCause();
        // The abort cause was taken and dropped just before this, so that a failure from earlier
        // statements is not blamed for this body's.
        PostgresCloudTransaction transaction(*this, mode, piece);
        // The watch runs until after the COMMIT or ROLLBACK, so a commit that has to wait is
        // covered as well.
        if (mode == Mode::Write)
            m_watch->begin();
        CloudResult<void> result = body(transaction);
        // A transaction fails as the statement that stopped it did (over the quota, say): the ones
        // after it fail only because the server had stopped the transaction.
        const auto cause = m_connection->takeAbortCause();
        // 25P02 is PostgreSQL's answer to a statement in a transaction that has already failed, so
        // it says nothing of the reason. The first error is put in its place; an error of another
        // kind that the body returned is left as it is.
        if (!result && cause && m_connection->lastState() == u"25P02")
            result = makeUnexpected(cause->error);
        const QString state = cause ? cause->state : QString();
        if (result)
            result = m_connection->script("COMMIT");
        else
            (void)m_connection->script("ROLLBACK");
        m_watch->end();
        // Only now, with the transaction over, is it settled which references remain. Done inside
        // it, a rollback would bring the server's assets back while their cached files were
        // already deleted.
        if (!transaction.m_released.isEmpty())
            releaseAssets(transaction.m_released);
        // The server undid the whole transaction to end a deadlock or a conflict: do it again.
        if (!result && (state == u"40P01" || state == u"40001") && attempt < attemptsAfterConflict)
            continue;
        // The connection is renewed for the next request, but the body is not run again: if the
        // connection broke during COMMIT, the server may have kept the changes, and a second run
        // could apply them twice.
        if (!result && result.error().isNetworkFailure())
            m_connection->reconnect();
        return result;
    }
}

} // namespace fq
