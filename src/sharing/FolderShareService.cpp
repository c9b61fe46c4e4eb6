/*
 * Shares a library folder by moving its records from the main zone into a zone named after the
 * folder, and adds people to the share afterwards. share() checks the folder, gathers its
 * subfolders, makes or reuses the zone and its share, and hands the rows to migrateRows(), which
 * marks each folder's row in the store as its records are moved. Those marks let an interrupted
 * move resume. The database, the store and the interface hooks come from the environment, so
 * installEnvironment() has to run before the shared service can do any of this. Failures come back
 * as errors, and the texts for FolderShareError are made here.
 */
#include "sharing/FolderShareService.h"

#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudEnvironment.h"
#include "platform/files/FilePath.h"
#include "sharing/FolderShareSyncPause.h"
#include "sharing/SharedRoots.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>

#include <mutex>

namespace fq {

namespace {

using FolderRow = TWSyncStoreLite::FolderRow;

// Held over both the flag and the replacing of the shared service's environment, so isAvailable()
// can't answer between the two.
std::mutex folderShareEnvironmentLock;
bool folderShareEnvironmentInstalled = false; // guarded by folderShareEnvironmentLock

QString folderNameOf(const QString &path)
{
    return path::lastComponent(path::standardized(path));
}

} // namespace

// What payload holds depends on the kind: the folder's name for notEnrolled and notOurs, the name
// of the enclosing share for insideExistingShare, and the cause for migrationFailed, repairFailed
// and cloudFailure. The other kinds ignore it. A new kind needs its text here, or the user gets an
// empty message.
QString FolderShareError::errorDescription() const
{
    switch (kind) {
    case Kind::notEnrolled:
        //: Folder sharing error: folder not in the synced library
        return QCoreApplication::translate("share",
            "“%1” hasn't been synced to the cloud library yet. Open it once with sync on, then try again.", "share.error.notEnrolled")
            .arg(payload);
    case Kind::notOurs:
        return fromDevice
            //: Folder sharing error: folder mirrored from another device of the same user
            ? QCoreApplication::translate("share",
                  "“%1” lives on another of your computers. Share it from that computer, where the photos are.",
                  "share.error.fromMyDevices")
                  .arg(payload)
            //: Folder sharing error: folder is someone else's share
            : QCoreApplication::translate("share", "“%1” was shared with you by someone else. Only the owner can share it.",
                  "share.error.sharedWithMe")
                  .arg(payload);
    case Kind::insideExistingShare:
        //: Folder sharing error: the folder is a descendant of an already shared folder
        return QCoreApplication::translate("share",
            "This folder is already part of the shared folder “%1”. Sharing a folder shares everything inside it, so it can't "
            "be shared again on its own.",
            "share.error.insideShare")
            .arg(payload);
    case Kind::migrationFailed:
        //: Folder sharing error: zone migration failed
        return QCoreApplication::translate("share",
            "The folder couldn't be moved to its shared zone (%1). Nothing was lost — it is still in your personal library.",
            "share.error.migration")
            .arg(payload);
    case Kind::repairFailed:
        //: Folder sharing error: the folder is flagged shared but its share is missing and could not be re-created
        return QCoreApplication::translate("share",
            "This folder is marked as shared, but the cloud library has no invitation for it, and creating one failed (%1). "
            "Your photos are untouched — try again once the cloud library is reachable.",
            "share.error.repair")
            .arg(payload);
    case Kind::syncUnavailable:
        //: Folder sharing error: library sync disabled
        return QCoreApplication::translate("share", "Cloud library sync is off, so there is nothing to share yet.",
            "share.error.syncUnavailable");
    case Kind::alreadyShared:
        //: Folder sharing error: already shared
        return QCoreApplication::translate("share", "This folder is already shared.", "share.error.alreadyShared");
    case Kind::notShared:
        //: Folder sharing error: not shared
        return QCoreApplication::translate("share", "This folder isn't shared.", "share.error.notShared");
    case Kind::shareWithoutURL:
        //: Folder sharing error: a share saved without a link
        return QCoreApplication::translate("share",
            "The cloud library saved the share but didn't return a link. Sharing may not be enabled for this library.",
            "share.error.noURL");
    case Kind::cloudFailure:
        //: Folder sharing error: the cloud library answered with an error of its own
        return QCoreApplication::translate("share", "The cloud library couldn't do this (%1).", "share.error.cloud").arg(payload);
    }
    return {};
}

// Made on first use with an empty environment, so until one is installed share() answers
// syncUnavailable.
FolderShareService &FolderShareService::shared()
{
    static FolderShareService service { FolderShareEnvironment() };
    return service;
}

void FolderShareService::installEnvironment(FolderShareEnvironment environment)
{
    std::lock_guard guard(folderShareEnvironmentLock);
    // Read before the move below, because a moved-from environment can't be relied on to still
    // hold its function.
    folderShareEnvironmentInstalled = bool(environment.privateDatabase);
    shared().m_environment = std::move(environment);
}

// Tells only that a database provider was installed. The provider may still return null, which is
// why share() and invite() check the database again.
bool FolderShareService::isAvailable()
{
    std::lock_guard guard(folderShareEnvironmentLock);
    return folderShareEnvironmentInstalled;
}

FolderShareService::FolderShareService(FolderShareEnvironment environment)
    : m_environment(std::move(environment))
    , m_moveQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.foldershares"), QoS::UserInitiated))
{ }

void FolderShareService::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

// No store, a store error and an unknown path all come back as no row, and share() reports each of
// them as notEnrolled.
std::optional<FolderRow> FolderShareService::folderRow(const QString &folderURL) const
{
    std::optional<FolderRow> row;
    if (!m_environment.withStore)
        return row;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        if (auto found = store.folderForMacPath(path::standardized(folderURL)))
            row = *found;
    });
    return row;
}

// The checks up to the enclosing share run before anything changes, locally or in the cloud. After
// them each step can be repeated: the zone name is the same on each attempt, an existing share is
// reused and subfolders already moved are left out. Calling it again after a failure therefore
// continues the earlier attempt.
FolderShareService::Result<CloudShare> FolderShareService::share(const QString &folderURL, const Progress &progress)
{
    using Kind = FolderShareError::Kind;
    CloudDatabase *database = m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
    if (!database)
        return makeUnexpected(FolderShareError::of(Kind::syncUnavailable));
    const QString base = m_environment.applicationFolder;
    if (isInsideSharedRoots(base, folderURL)) {
        const QString devices = path::standardized(path::appending(base, QStringLiteral("From My Devices")));
        const QString standardized = path::standardized(folderURL);
        // The slash keeps the match to whole folder names: “From My Devices/Mac” matches, while
        // “From My Devices 2” doesn't. The result only chooses which notOurs text the user sees.
        const bool fromDevice = standardized == devices || standardized.startsWith(devices + QLatin1Char('/'));
        return makeUnexpected(FolderShareError::of(Kind::notOurs, folderNameOf(folderURL), fromDevice));
    }
    const auto row = folderRow(folderURL);
    if (!row)
        return makeUnexpected(FolderShareError::of(Kind::notEnrolled, folderNameOf(folderURL)));
    // The folder's own row is marked at the end of a move, so a half-finished attempt still passes
    // this check and can be resumed.
    if (TWSchema::isSharedZoneName(row->zoneName))
        return makeUnexpected(FolderShareError::of(Kind::alreadyShared));

    // Catches a folder whose own row isn't in a shared zone while a folder above it is shared.
    // withStore is called unchecked from here on, because folderRow() gives no row without it.
    std::optional<FolderRow> enclosing;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        if (auto found = store.enclosingSharedFolder(*row))
            enclosing = *found;
    });
    if (enclosing)
        return makeUnexpected(FolderShareError::of(Kind::insideExistingShare, path::lastComponent(enclosing->macPath)));
    // Has to come before the subfolders are read, so that rows it adds are in the list. A
    // subfolder without a row would take no part in the move.
    if (m_environment.enrollSubfolders)
        m_environment.enrollSubfolders(row->macPath);

    const QString folderName = path::lastComponent(row->macPath);
    // Built from the folder's ID, so a new attempt arrives at the same zone as the one before.
    // TWSchema::shareFolderID() reads the ID back out of the name, which is how the folder a zone
    // was made for is told from its subfolders.
    const QString zoneName = TWSchema::makeSharedZoneName(row->folderID);
    const CloudRecordZoneID zoneID = TWFolderShareCore::privateZoneID(zoneName);
    QList<FolderRow> subfolders;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        if (auto rows = store.subfolders(*row, false))
            subfolders = *rows;
    });

    // Subfolders shared on their own keep their zone, and everything inside them stays with them.
    QList<FolderRow> innerShares;
    for (const FolderRow &sub : subfolders) {
        // A subfolder already in this folder's own zone was moved by an earlier attempt and isn't
        // a share of its own. When sharing A, a subfolder in B's zone is kept apart, while one in
        // A's zone goes on to the next lists.
        if (TWSchema::isSharedZoneName(sub.zoneName) && sub.zoneName != zoneName)
            innerShares.append(sub);
    }
    QList<FolderRow> toMove;
    // Tests the position in the tree as well as the zone, so a folder lying under an inner share
    // is held back even if its own row still names the main zone.
    for (const FolderRow &sub : subfolders) {
        const bool inside = std::any_of(innerShares.cbegin(), innerShares.cend(),
            [&](const FolderRow &inner) { return TWFolderTree::isInside(sub, inner, true); });
        if (!inside)
            toMove.append(sub);
    }
    // What an earlier attempt left undone. With five subfolders to move and three already naming
    // the target zone, two are pending and the log below reports three as moved.
    QList<FolderRow> pending;
    for (const FolderRow &sub : toMove) {
        if (sub.zoneName != zoneName)
            pending.append(sub);
    }
    if (!innerShares.isEmpty()) {
        QStringList roots;
        for (const FolderRow &inner : innerShares) {
            const QString name = path::lastComponent(inner.macPath);
            // Names only the folders the inner shares were made for. Their subfolders name the
            // same zone but have other IDs, so they would only pad the list.
            if (TWSchema::shareFolderID(inner.zoneName) == inner.folderID && !roots.contains(name))
                roots.append(name);
        }
        roots.sort();
        log(QStringLiteral("🤝 SHARE: %1 cartelle restano nella loro condivisione (%2) — non entrano in %3")
                .arg(subfolders.size() - toMove.size())
                .arg(roots.join(QStringLiteral(", ")), zoneName));
    }
    if (pending.size() < toMove.size()) {
        log(QStringLiteral("🤝 SHARE: riprendo una migrazione interrotta — %1 sottocartelle erano gia' passate")
                .arg(toMove.size() - pending.size()));
    }
    log(QStringLiteral("🤝 SHARE: condivido “%1” e %2 sottocartelle → zona %3").arg(folderName).arg(toMove.size()).arg(zoneName));

    const CloudRecordZoneID mainZone = TWFolderShareCore::privateZoneID(TWSchema::mainZoneName);
    // A named local, so it stays in scope until share() returns by whichever path. It covers the
    // zone records leave, that zone's proxies zone and the zone they enter.
    const FolderShareSyncPause pause(m_environment, { mainZone, TWFolderShareCore::proxiesZoneID(mainZone), zoneID });
    // Keeps shareWithoutURL as a kind of its own, because its text points to a different cause.
    // Any other failure becomes migrationFailed with the description as its payload, even when no
    // record has moved yet.
    const auto failed = [&](const TWFolderShareError &error) -> Unexpected<FolderShareError> {
        if (error.coreError() == TWFolderShareCoreError::shareWithoutURL)
            return makeUnexpected(FolderShareError::of(Kind::shareWithoutURL));
        log(QStringLiteral("⚠️ SHARE: “%1” non condivisa — %2").arg(folderName, error.description()));
        return makeUnexpected(FolderShareError::of(Kind::migrationFailed, error.description()));
    };

    // A zone left by an earlier attempt may hold the only copy of records it moved: it is taken
    // up as it stands, never thrown away.
    if (auto made = TWFolderShareCore::createZone(zoneID, *database); !made)
        return failed(made.error());
    // Looked up before creating, since an attempt that stopped during the move has already made
    // the share.
    auto existing = TWFolderShareCore::fetchZoneShare(zoneID, *database);
    if (!existing)
        return failed(existing.error());
    if (*existing) {
        log(QStringLiteral("🤝 SHARE: riuso la CKShare gia' creata per ") + zoneName);
    } else {
        const std::optional<QByteArray> thumbnail
            = m_environment.shareThumbnail ? m_environment.shareThumbnail(folderURL) : std::nullopt;
        if (auto url = TWFolderShareCore::createZoneShare(zoneID, folderName, thumbnail, *database); !url)
            return failed(url.error());
        // The caller needs the share record, so it is fetched once more after creation. If it
        // still isn't there, the attempt ends before any record moves.
        existing = TWFolderShareCore::fetchZoneShare(zoneID, *database);
        if (!existing)
            return failed(existing.error());
        if (!*existing)
            return failed(TWFolderShareError(TWFolderShareCoreError::shareMissing));
    }
    // The folder's own row goes last: until it is marked, a new attempt resumes the move.
    QList<FolderRow> rows = pending;
    // With A holding B and C, the list is B, C, A. If the move stops once B is marked, the next
    // call finds A unmarked and only C pending, and goes on with C and A.
    rows.append(*row);
    if (auto moved = migrateRows(rows, mainZone, zoneID, *database, progress); !moved)
        return makeUnexpected(moved.error());
    // Both dereferences hold: each branch above has returned unless the fetch succeeded and found
    // a share. The record was read before the move began.
    const CloudShare share = **existing;
    const CloudEnvironment &environment = CloudEnvironment::current();
    log(QStringLiteral("🤝 SHARE: “%1” condivisa — %2 [%3: %4]")
            .arg(folderName, share.url() ? environment.markedShareURL(share.url()->toString()) : QStringLiteral("senza URL"),
                environment.name(), environment.source));
    return share;
}

// Adds the person to the share and returns the share as the server stored it, not the local copy.
// The caller's own object isn't changed.
Expected<CloudShare, CloudError> FolderShareService::invite(const CloudShare &share, const CloudShareParticipant &person)
{
    CloudDatabase *database = m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
    if (!database)
        return cloudFailure(CloudErrorCode::NotAuthenticated, QStringLiteral("the cloud library is not available"));
    CloudShare updated = share;
    // Once more over the stored share when someone accepted meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        updated.addParticipant(person);
        // This policy makes the server refuse the save when its record is newer, so a change made
        // meanwhile isn't overwritten. A failure of the whole request shows in saved, while a
        // refusal of this one record shows in its save result.
        const auto saved = database->modifyRecords({ updated }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        if (!saved)
            return makeUnexpected(saved.error());
        const auto *result = saved->saveResult(updated.recordID());
        if (result && *result) {
            if (auto stored = CloudShare::fromRecord(result->value()))
                return *stored;
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("the saved share is no share"));
        }
        // Only a conflict that brings the server's record along is worth another round, because
        // the next save has to build on that record. Other errors go back unchanged, and a missing
        // answer becomes InternalError.
        if (!result || result->error().code != CloudErrorCode::ServerRecordChanged || !result->error().serverRecord)
            return makeUnexpected(result ? result->error() : CloudError { CloudErrorCode::InternalError, QStringLiteral("no answer"), {}, {}, {} });
        const auto current = CloudShare::fromRecord(*result->error().serverRecord);
        if (!current)
            return makeUnexpected(result->error());
        // The next round adds the person to the server's copy. If the caller's share lists O and A
        // and the server's now lists O, A and B, inviting C saves O, A, B and C. A second conflict
        // ends the loop with the error below.
        updated = *current;
    }
    return cloudFailure(CloudErrorCode::ServerRecordChanged, QStringLiteral("the share keeps changing"));
}

// Collects each folder's asset IDs from the store, lets TWFolderShareCore move them in the order
// of rows, then clears the assets' change tags. The caller chooses the order, and share() relies
// on it to have its own folder come last.
FolderShareService::Result<TWFolderShareMigrationReport> FolderShareService::migrateRows(const QList<FolderRow> &rows, const CloudRecordZoneID &source,
    const CloudRecordZoneID &target, CloudDatabase &database, const Progress &progress)
{
    QList<TWFolderShareUnit> units;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        for (const FolderRow &row : rows) {
            TWFolderShareUnit unit { row.folderID, {} };
            if (auto assets = store.assetsInFolder(row.folderID)) {
                for (const TWSyncStoreLite::AssetRow &asset : *assets)
                    unit.assetIDs.append(asset.assetID);
            }
            units.append(unit);
        }
    });
    const bool toSharedZone = TWSchema::isSharedZoneName(target.zoneName);
    const auto report = TWFolderShareCore::migrateUnits(units, source, target, database, !toSharedZone,
        [this](const QString &line) { log(line); }, progress, [&](const TWFolderShareUnit &unit) {
            // Marks a folder when the move reports its unit, not all of them at the end. A later
            // attempt reads these marks to know which folders are left.
            m_environment.withStore([&](TWSyncStoreLite &store) { (void)store.setFolderZone(target.zoneName, unit.folderID); });
        });
    if (!report) {
        // Needed on failure too, because some folders may already have been marked with the new
        // zone before the move stopped.
        if (m_environment.refreshSharedZoneFolders)
            m_environment.refreshSharedZoneFolders();
        if (report.error().coreError() == TWFolderShareCoreError::shareWithoutURL)
            return makeUnexpected(FolderShareError::of(FolderShareError::Kind::shareWithoutURL));
        log(QStringLiteral("⚠️ SHARE: the move failed — ") + report.error().description());
        return makeUnexpected(FolderShareError::of(FolderShareError::Kind::migrationFailed, report.error().description()));
    }
    // The records live under new identities now: their old change tags mean nothing there.
    m_environment.withStore([&](TWSyncStoreLite &store) {
        // Goes by the asset IDs collected before the move, so exactly the assets handed to it lose
        // their tags.
        for (const TWFolderShareUnit &unit : units) {
            for (const QUuid &asset : unit.assetIDs)
                (void)store.setRecordChangeTag(std::nullopt, asset);
        }
    });
    if (m_environment.refreshSharedZoneFolders)
        m_environment.refreshSharedZoneFolders();
    return *report;
}

} // namespace fq
