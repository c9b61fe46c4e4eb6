// The sync store's folder and asset rows; see TWSyncStoreLite.h.
#include "librarykit/TWSyncStoreLite.h"

#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreStatement.h"

namespace fq {

namespace {

using StoreError = TWSyncStoreLite::StoreError;
using FolderRow = TWSyncStoreLite::FolderRow;
using AssetRow = TWSyncStoreLite::AssetRow;
// A member defined outside its class names its return type before the class scope is entered, so
// the plain name Result would not be found there; this alias serves those definitions and the
// helpers below.
template <class T> using StoreResult = TWSyncStoreLite::Result<T>;

// decodeFolderRow reads these columns by position. The folder queries that spell the list out
// themselves must keep the same order, so a change here has to be made in each of them and in the
// decoder.
constexpr const char *folderColumns = "SELECT folderID, macPath, displayPath, rootName, zoneName FROM folders";

// A macro rather than a constant, because the compiler joins neighbouring string literals:
// FQ_ASSET_SELECT " WHERE assetID = ?;" becomes one literal with nothing to build or keep alive at
// run time. decodeAssetRow reads the 18 columns by position, 0 to 17, so a new column belongs at
// the end or the decoder's indices shift.
#define FQ_ASSET_SELECT                                                                                                \
    "SELECT assetID, folderID, relativePath, rootPath, byteSize, fileModifiedAt, fingerprint, xmpDigest, "             \
    "xmpModifiedAt, thumbUploadedForMtime, proxyUploadedForMtime, thumbTiersUploaded, pendingMask, recordChangeTag, "  \
    "thumbBytes256, thumbBytes512, thumbBytes1024, thumbBytes2048 FROM assets"

// A row whose ID does not read as a UUID gives nothing, and single() and list() then treat it as
// if it were not there.
std::optional<FolderRow> decodeFolderRow(const SyncStoreStatement &row)
{
    // Result columns count from 0, while the parameters bound in the write methods count from 1.
    const auto folderID = row.uuid(0);
    if (!folderID)
        return std::nullopt;
    // The empty name is replaced here, on reading; the stored value stays empty. That is why
    // foldersInZone has to look for both spellings.
    const QString zone = row.text(4);
    return FolderRow { *folderID, row.text(1), row.text(2), row.text(3), zone.isEmpty() ? TWSchema::mainZoneName : zone };
}

std::optional<AssetRow> decodeAssetRow(const SyncStoreStatement &row)
{
    const auto assetID = row.uuid(0);
    const auto folderID = row.uuid(1);
    // Both IDs are required: an asset whose folder ID cannot be read is dropped even when its own
    // ID is fine.
    if (!assetID || !folderID)
        return std::nullopt;
    // Designated initialisers must follow the order in which AssetRow declares its fields, so
    // moving a field there means moving it here too.
    return AssetRow {
        .assetID = *assetID,
        .folderID = *folderID,
        .relativePath = row.text(2),
        .rootPath = row.text(3),
        .byteSize = row.integer(4),
        .fileModifiedAt = row.date(5),
        .fingerprint = row.text(6),
        .xmpDigest = row.text(7),
        .xmpModifiedAt = row.optionalDate(8),
        .thumbUploadedForMtime = row.optionalDate(9),
        .proxyUploadedForMtime = row.optionalDate(10),
        .thumbTiersUploaded = row.integer(11),
        .pendingMask = row.integer(12),
        .recordChangeTag = row.optionalText(13),
        .thumbTierBytes = { row.integer(14), row.integer(15), row.integer(16), row.integer(17) },
    };
}

// Steps once: the row when it reads as one.
template <class Row, class Decode>
StoreResult<std::optional<Row>> single(sqlite3 *db, const char *sql, Decode decode,
    const std::function<void(SyncStoreStatement &)> &bind)
{
    SyncStoreStatement statement(db, sql);
    if (auto failed = statement.prepareError())
        return makeUnexpected(*failed);
    bind(statement);
    // Finding no row is a success with an empty optional, not an error, so callers check the
    // result first and then the optional inside it.
    if (!statement.nextRow())
        return std::optional<Row>();
    // Only the first row is looked at. If it does not decode, the caller gets the same empty
    // optional as for no match, and no later row is tried.
    return decode(statement);
}

// Steps until the rows end, skipping rows that read as nothing.
template <class Row, class Decode>
StoreResult<QList<Row>> list(sqlite3 *db, const char *sql, Decode decode, const std::function<void(SyncStoreStatement &)> &bind)
{
    SyncStoreStatement statement(db, sql);
    if (auto failed = statement.prepareError())
        return makeUnexpected(*failed);
    bind(statement);
    QList<Row> rows;
    while (statement.nextRow()) {
        // A skipped row leaves no gap or error, so the list can be shorter than the number of rows
        // the query matched.
        if (auto row = decode(statement))
            rows.append(std::move(*row));
    }
    return rows;
}

StoreResult<void> write(sqlite3 *db, const char *sql, const std::function<void(SyncStoreStatement &)> &bind)
{
    SyncStoreStatement statement(db, sql);
    if (auto failed = statement.prepareError())
        return makeUnexpected(*failed);
    bind(statement);
    return statement.runWrite();
}

const auto noParameters = [](SyncStoreStatement &) {};

} // namespace

// Folders

StoreResult<void> TWSyncStoreLite::upsertFolder(const FolderRow &row)
{
    return perform([&] {
        // The conflict branch leaves out zoneName on purpose of the rule in the header: a folder
        // stored with zone X and upserted with zone Y keeps X while its paths and root name
        // change. Moving an existing folder to another zone takes setFolderZone.
        return write(m_db,
            "INSERT INTO folders (folderID, macPath, displayPath, rootName, zoneName)\n"
            "VALUES (?, ?, ?, ?, ?)\n"
            "ON CONFLICT(folderID) DO UPDATE SET\n"
            "    macPath = excluded.macPath,\n"
            "    displayPath = excluded.displayPath,\n"
            "    rootName = excluded.rootName;",
            [&](SyncStoreStatement &s) {
                s.bind(1, row.folderID);
                s.bind(2, row.macPath);
                s.bind(3, row.displayPath);
                s.bind(4, row.rootName);
                // Takes effect only when the row is new.
                s.bind(5, row.zoneName);
            });
    });
}

StoreResult<std::optional<FolderRow>> TWSyncStoreLite::folder(const QUuid &folderID)
{
    return perform([&] {
        return single<FolderRow>(m_db,
            "SELECT folderID, macPath, displayPath, rootName, zoneName FROM folders WHERE folderID = ?;",
            decodeFolderRow, [&](SyncStoreStatement &s) { s.bind(1, folderID); });
    });
}

StoreResult<std::optional<FolderRow>> TWSyncStoreLite::folderForMacPath(const QString &macPath)
{
    return perform([&] {
        // Without an ORDER BY, SQLite does not promise which row comes back when several share a
        // macPath.
        return single<FolderRow>(m_db,
            "SELECT folderID, macPath, displayPath, rootName, zoneName FROM folders WHERE macPath = ? LIMIT 1;",
            decodeFolderRow, [&](SyncStoreStatement &s) { s.bind(1, macPath); });
    });
}

StoreResult<QList<FolderRow>> TWSyncStoreLite::allFolders()
{
    return perform([&] {
        // This sorts whole paths as text, which is not tree order. In SQLite's default byte order
        // "A B" comes before "A/B", because a space sorts below a slash, and so lands between "A"
        // and its child. subfolders() sorts through TWFolderTree instead.
        return list<FolderRow>(m_db,
            "SELECT folderID, macPath, displayPath, rootName, zoneName FROM folders ORDER BY displayPath;",
            decodeFolderRow, noParameters);
    });
}

StoreResult<QList<FolderRow>> TWSyncStoreLite::foldersInZone(const QString &zoneName)
{
    // Rows stored with an empty zone read back as the main zone, so a query for that zone must
    // match them too; otherwise folder() would report a folder as being in the main zone while
    // this list left it out. The text is held in a local because list() gets only a pointer into
    // it.
    const QByteArray sql = QByteArray(folderColumns)
        + (zoneName == TWSchema::mainZoneName ? " WHERE zoneName = ? OR zoneName = '' " : " WHERE zoneName = ? ")
        + "ORDER BY displayPath;";
    return perform([&] {
        return list<FolderRow>(
            m_db, sql.constData(), decodeFolderRow, [&](SyncStoreStatement &s) { s.bind(1, zoneName); });
    });
}

// The rows come in no promised order: subfolders() sorts them afterwards, and
// enclosingSharedFolder() compares depths instead of relying on position.
StoreResult<QList<FolderRow>> TWSyncStoreLite::foldersWithRootName(const QString &rootName)
{
    return perform([&] {
        return list<FolderRow>(m_db,
            "SELECT folderID, macPath, displayPath, rootName, zoneName FROM folders WHERE rootName = ?;",
            decodeFolderRow, [&](SyncStoreStatement &s) { s.bind(1, rootName); });
    });
}

StoreResult<QList<FolderRow>> TWSyncStoreLite::subfolders(const FolderRow &folder, bool includeSelf)
{
    // Only this read goes through perform(). The filter and sort below work on the returned list,
    // so the result shows the folders as they were at the read, and another thread may change them
    // meanwhile unless the caller has a transaction open.
    auto rows = foldersWithRootName(folder.rootName);
    if (!rows)
        return rows;
    // SQL narrows the rows by root name alone; whether a row lies inside the folder is decided
    // here by TWFolderTree.
    rows->removeIf([&](const FolderRow &row) { return !TWFolderTree::isInside(row, folder, includeSelf); });
    TWFolderTree::sortRows(*rows);
    return rows;
}

StoreResult<std::optional<FolderRow>> TWSyncStoreLite::enclosingSharedFolder(const FolderRow &folder)
{
    const auto rows = foldersWithRootName(folder.rootName);
    // The error is wrapped anew because the list result and the single-folder result are different
    // types.
    if (!rows)
        return makeUnexpected(rows.error());
    const QStringList components = TWFolderTree::pathComponents(folder.displayPath);
    std::optional<FolderRow> nearest;
    qsizetype nearestDepth = 0;
    for (const FolderRow &row : *rows) {
        // The zone comes from the rows just read, not from the folder passed in. The folder's own
        // row is skipped by ID, so a folder that is itself shared still gets the one above it.
        if (row.folderID == folder.folderID || !TWSchema::isSharedZoneName(row.zoneName))
            continue;
        const QStringList rowComponents = TWFolderTree::pathComponents(row.displayPath);
        // The order of arguments matters: the folder's path comes first, the possible ancestor
        // second.
        if (!TWFolderTree::isStrictDescendant(components, rowComponents))
            continue;
        // More components means closer to the folder. For "A/B/C" with shared folders "A" and
        // "A/B", "A" is taken at depth 1 and "A/B" replaces it at depth 2, whichever order they
        // come in. Testing nearest as well lets a first candidate of depth 0 count, since
        // nearestDepth also starts at 0.
        if (!nearest || rowComponents.size() > nearestDepth) {
            nearest = row;
            nearestDepth = rowComponents.size();
        }
    }
    return nearest;
}

StoreResult<void> TWSyncStoreLite::setFolderZone(const QString &zoneName, const QUuid &folderID)
{
    return perform([&] {
        return write(m_db, "UPDATE folders SET zoneName = ? WHERE folderID = ?;", [&](SyncStoreStatement &s) {
            s.bind(1, zoneName);
            s.bind(2, folderID);
        });
    });
}

StoreResult<void> TWSyncStoreLite::deleteFolder(const QUuid &folderID)
{
    // Used for both deletes below, since each has the folder ID as its only parameter.
    const auto bindID = [&](SyncStoreStatement &s) { s.bind(1, folderID); };
    return perform([&] {
        // A savepoint, unlike BEGIN, may be opened inside a transaction in SQLite. The method
        // therefore works on its own and also within a caller's transaction, where a failure
        // undoes these deletes but not the caller's earlier work.
        return inSavepoint("deleteFolder", [&]() -> StoreResult<void> {
            // Returning the failure is what makes inSavepoint roll back; swallowing it here would
            // let a half-finished delete stand.
            if (auto done = write(m_db, "DELETE FROM assets WHERE folderID = ?;", bindID); !done)
                return done;
            return write(m_db, "DELETE FROM folders WHERE folderID = ?;", bindID);
        });
    });
}

// Assets

StoreResult<void> TWSyncStoreLite::upsertAsset(const AssetRow &row)
{
    return perform([&] {
        // Every column is overwritten, including pendingMask and recordChangeTag. A caller that
        // reads a row, edits it and writes it back should do so in one transaction, or changes
        // made by other threads in between are lost. The narrower updates further down touch only
        // their own columns.
        return write(m_db,
            "INSERT INTO assets (assetID, folderID, relativePath, rootPath, byteSize,\n"
            "                    fileModifiedAt, fingerprint, xmpDigest, xmpModifiedAt,\n"
            "                    thumbUploadedForMtime, proxyUploadedForMtime,\n"
            "                    thumbTiersUploaded, pendingMask, recordChangeTag,\n"
            "                    thumbBytes256, thumbBytes512, thumbBytes1024, thumbBytes2048)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
            "ON CONFLICT(assetID) DO UPDATE SET\n"
            "    folderID = excluded.folderID,\n"
            "    relativePath = excluded.relativePath,\n"
            "    rootPath = excluded.rootPath,\n"
            "    byteSize = excluded.byteSize,\n"
            "    fileModifiedAt = excluded.fileModifiedAt,\n"
            "    fingerprint = excluded.fingerprint,\n"
            "    xmpDigest = excluded.xmpDigest,\n"
            "    xmpModifiedAt = excluded.xmpModifiedAt,\n"
            "    thumbUploadedForMtime = excluded.thumbUploadedForMtime,\n"
            "    proxyUploadedForMtime = excluded.proxyUploadedForMtime,\n"
            "    thumbTiersUploaded = excluded.thumbTiersUploaded,\n"
            "    pendingMask = excluded.pendingMask,\n"
            "    recordChangeTag = excluded.recordChangeTag,\n"
            "    thumbBytes256 = excluded.thumbBytes256,\n"
            "    thumbBytes512 = excluded.thumbBytes512,\n"
            "    thumbBytes1024 = excluded.thumbBytes1024,\n"
            "    thumbBytes2048 = excluded.thumbBytes2048;",
            [&](SyncStoreStatement &s) {
                // The numbers follow the INSERT column list, 1 to 18. The update branch takes its
                // values from "excluded", the row that was to be inserted, and needs no parameters
                // of its own.
                s.bind(1, row.assetID);
                s.bind(2, row.folderID);
                s.bind(3, row.relativePath);
                s.bind(4, row.rootPath);
                s.bind(5, row.byteSize);
                s.bind(6, row.fileModifiedAt);
                s.bind(7, row.fingerprint);
                s.bind(8, row.xmpDigest);
                s.bind(9, row.xmpModifiedAt);
                s.bind(10, row.thumbUploadedForMtime);
                s.bind(11, row.proxyUploadedForMtime);
                s.bind(12, row.thumbTiersUploaded);
                s.bind(13, row.pendingMask);
                s.bind(14, row.recordChangeTag);
                // Tiers 0 to 3 go to parameters 15 to 18, smallest size first, in the order
                // decodeAssetRow reads them back.
                for (int tier = 0; tier < 4; ++tier)
                    s.bind(15 + tier, row.thumbTierBytes[std::size_t(tier)]);
            });
    });
}

StoreResult<std::optional<AssetRow>> TWSyncStoreLite::asset(const QUuid &assetID)
{
    return perform([&] {
        return single<AssetRow>(m_db, FQ_ASSET_SELECT " WHERE assetID = ?;", decodeAssetRow,
            [&](SyncStoreStatement &s) { s.bind(1, assetID); });
    });
}

StoreResult<std::optional<AssetRow>> TWSyncStoreLite::assetAtPath(const QString &rootPath, const QString &relativePath)
{
    return perform([&] {
        return single<AssetRow>(m_db, FQ_ASSET_SELECT " WHERE rootPath = ? AND relativePath = ? LIMIT 1;",
            decodeAssetRow, [&](SyncStoreStatement &s) {
                s.bind(1, rootPath);
                s.bind(2, relativePath);
            });
    });
}

StoreResult<QList<AssetRow>> TWSyncStoreLite::assetsWithFingerprint(const QString &fingerprint)
{
    // Several assets may share a fingerprint; they come in no promised order.
    return assetQuery(FQ_ASSET_SELECT " WHERE fingerprint = ?;", [&](SyncStoreStatement &s) { s.bind(1, fingerprint); });
}

StoreResult<QList<AssetRow>> TWSyncStoreLite::assetsInFolder(const QUuid &folderID)
{
    return assetQuery(FQ_ASSET_SELECT " WHERE folderID = ? ORDER BY relativePath;",
        [&](SyncStoreStatement &s) { s.bind(1, folderID); });
}

StoreResult<QList<AssetRow>> TWSyncStoreLite::pendingAssets(qint64 limit)
{
    // Any set bit makes a row pending, whichever part it stands for. SQLite applies the limit
    // before undecodable rows are dropped, so fewer rows than the limit do not prove that nothing
    // else is pending. A negative limit means no limit in SQLite, and 0 returns nothing.
    return assetQuery(FQ_ASSET_SELECT " WHERE pendingMask != 0 ORDER BY fileModifiedAt LIMIT ?;",
        [&](SyncStoreStatement &s) { s.bind(1, limit); });
}

StoreResult<TWSyncStoreLite::Counts> TWSyncStoreLite::counts()
{
    // The return type is spelled out because the two returns below have different types, which a
    // lambda cannot deduce.
    return perform([&]() -> StoreResult<Counts> {
        // One statement sees one state of the database, so the four numbers agree with each other.
        // The third counts assets with any stored upload date: it compares that date neither with
        // fileModifiedAt nor with thumbTiersUploaded, so a photo changed since its upload still
        // counts.
        const auto found = single<Counts>(m_db,
            "SELECT (SELECT count(*) FROM folders), (SELECT count(*) FROM assets),"
            " (SELECT count(*) FROM assets WHERE thumbUploadedForMtime IS NOT NULL),"
            " (SELECT count(*) FROM assets WHERE pendingMask != 0);",
            [](const SyncStoreStatement &s) {
                return std::optional(Counts { s.integer(0), s.integer(1), s.integer(2), s.integer(3) });
            },
            [](SyncStoreStatement &) { });
        if (!found)
            return makeUnexpected(found.error());
        return found->value_or(Counts {});
    });
}

StoreResult<QList<AssetRow>> TWSyncStoreLite::assetQuery(const char *sql, const std::function<void(SyncStoreStatement &)> &bind)
{
    return perform([&] { return list<AssetRow>(m_db, sql, decodeAssetRow, bind); });
}

StoreResult<void> TWSyncStoreLite::addPending(qint64 bits, const QUuid &assetID)
{
    return perform([&] {
        // SQLite combines the bits within the statement, so callers need not read the mask first
        // and other bits survive. A mask of 1 with 4 added becomes 5, and adding 4 again leaves 5.
        return write(m_db, "UPDATE assets SET pendingMask = pendingMask | ? WHERE assetID = ?;",
            [&](SyncStoreStatement &s) {
                s.bind(1, bits);
                s.bind(2, assetID);
            });
    });
}

StoreResult<void> TWSyncStoreLite::clearPending(qint64 bits, const QUuid &assetID)
{
    return perform([&] {
        // Keeps every bit that is not named: 5 with 4 cleared becomes 1, and clearing a bit that
        // is not set changes nothing. Once the mask reaches 0 the row no longer appears in
        // pendingAssets().
        return write(m_db, "UPDATE assets SET pendingMask = pendingMask & ~? WHERE assetID = ?;",
            [&](SyncStoreStatement &s) {
                s.bind(1, bits);
                s.bind(2, assetID);
            });
    });
}

StoreResult<void> TWSyncStoreLite::setXMPState(
    const QString &digest, const std::optional<QDateTime> &modifiedAt, const QUuid &assetID)
{
    return perform([&] {
        // Digest and date change in one statement, so they stay a matching pair. pendingMask is
        // left alone; marking the sidecar to be sent is a separate addPending call.
        return write(m_db, "UPDATE assets SET xmpDigest = ?, xmpModifiedAt = ? WHERE assetID = ?;",
            [&](SyncStoreStatement &s) {
                s.bind(1, digest);
                s.bind(2, modifiedAt);
                s.bind(3, assetID);
            });
    });
}

StoreResult<void> TWSyncStoreLite::setRecordChangeTag(const std::optional<QString> &tag, const QUuid &assetID)
{
    return perform([&] {
        // Changes the tag alone, leaving the pending bits and upload dates as they are.
        return write(m_db, "UPDATE assets SET recordChangeTag = ? WHERE assetID = ?;", [&](SyncStoreStatement &s) {
            s.bind(1, tag);
            s.bind(2, assetID);
        });
    });
}

StoreResult<void> TWSyncStoreLite::deleteAsset(const QUuid &assetID)
{
    return perform([&] {
        // A single statement is all or nothing by itself, so no savepoint is needed as in
        // deleteFolder. The folder row stays, even when this was its last asset.
        return write(m_db, "DELETE FROM assets WHERE assetID = ?;", [&](SyncStoreStatement &s) { s.bind(1, assetID); });
    });
}

} // namespace fq

#undef FQ_ASSET_SELECT
