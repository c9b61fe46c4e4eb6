// The share state the participants window shows, and the repair of a shared folder whose zone lost
// its share or whose zone is gone; see FolderShareService.h.
#include "sharing/FolderShareService.h"

#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudEnvironment.h"
#include "platform/files/FilePath.h"

namespace fq {

// Null both when the environment has no privateDatabase provider and when the provider has no
// database to give; shareState() handles the two alike.
CloudDatabase *FolderShareService::database() const
{
    return m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
}

// Keeps three outcomes apart: the zone exists, the zone is missing, or the question stays open and
// comes back as the error. existingShare() removes the share mark only on missing, so an error
// added to that group would make it withdraw shares.
Expected<FolderShareService::ZoneFound, CloudError> FolderShareService::findZone(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    const auto zone = database.fetchRecordZone(zoneID);
    if (zone)
        return ZoneFound::exists;
    // Anything else (no network, a busy server) says nothing about the zone: a live share must not
    // be withdrawn for it.
    if (zone.error().code == CloudErrorCode::ZoneNotFound || zone.error().code == CloudErrorCode::UserDeletedZone)
        return ZoneFound::missing;
    return makeUnexpected(zone.error());
}

// Only a folder without a row is an error here. A share that can't be read is logged, and the
// state goes back with the folder's names filled in and isShared left unset. Asking for the state
// can also change things, because existingShare() may create a missing share or clear the mark.
FolderShareService::Result<TWFolderShareState> FolderShareService::shareState(const QString &folderURL)
{
    const auto row = folderRow(folderURL);
    if (!row)
        return makeUnexpected(FolderShareError::of(FolderShareError::Kind::notEnrolled, path::lastComponent(path::standardized(folderURL))));
    TWFolderShareState state;
    state.folderID = row->folderID;
    state.displayName = path::lastComponent(row->macPath);
    state.zoneName = row->zoneName;
    CloudDatabase *private_ = database();
    // A folder outside the shared zones is answered from its row alone, without a cloud request.
    if (!TWSchema::isSharedZoneName(row->zoneName) || !private_)
        return state;
    const auto share = existingShare(*row, *private_);
    if (!share) {
        log(QStringLiteral("⚠️ 🤝 SHARE: stato di “") + state.displayName + QStringLiteral("” non leggibile — ")
            + share.error().errorDescription());
        return state;
    }
    // Reached when the zone has no share and belongs to another folder, or when the mark has just
    // been cleared because the zone is gone.
    if (!*share)
        return state;
    state.isShared = true;
    state.url = (*share)->url();
    for (const CloudShareParticipant &participant : (*share)->participants())
        state.participants.append(TWSharePerson(participant));
    return state;
}

// Gives the zone's share, nothing when there is none to show, or an error. A zone found without a
// share is repaired on the way, but only through the folder the zone was made for.
FolderShareService::Result<std::optional<CloudShare>> FolderShareService::existingShare(
    const TWSyncStoreLite::FolderRow &row, CloudDatabase &database)
{
    using Kind = FolderShareError::Kind;
    const CloudRecordZoneID zoneID = TWFolderShareCore::privateZoneID(row.zoneName);
    const auto found = TWFolderShareCore::fetchZoneShare(zoneID, database);
    if (!found)
        return makeUnexpected(FolderShareError::of(Kind::cloudFailure, found.error().description()));
    if (*found)
        return *found;
    // Subfolders carry the zone of the folder they were shared with. If A was shared and B lies
    // inside it, B's row names A's zone, whose folder ID is A's and not B's, so B stops here.
    // Otherwise the new share would get B's name and thumbnail.
    if (TWSchema::shareFolderID(row.zoneName) != row.folderID)
        return std::optional<CloudShare>();

    const QString folderName = path::lastComponent(row.macPath);
    const auto notRepaired = [&](const QString &cause) {
        log(QStringLiteral("⚠️ 🤝 SHARE: “") + folderName + QStringLiteral("” non riparata — ") + cause);
        return makeUnexpected(FolderShareError::of(Kind::repairFailed, cause));
    };
    const auto zone = findZone(zoneID, database);
    if (!zone)
        return notRepaired(zone.error().localizedDescription());
    // The zone is known to be gone here, not merely out of reach, so the local mark has nothing
    // left to point to.
    if (*zone == ZoneFound::missing) {
        log(QStringLiteral("⚠️ 🤝 SHARE: “") + folderName + QStringLiteral("” risulta condivisa ma la zona ") + row.zoneName
            + QStringLiteral(" non esiste sul cloud — tolgo il contrassegno"));
        clearShareMark(row);
        return std::optional<CloudShare>();
    }
    log(QStringLiteral("🤝 SHARE: la zona ") + row.zoneName + QStringLiteral(" di “") + folderName
        + QStringLiteral("” esiste ma non ha nessuna condivisione — la creo adesso"));
    const std::optional<QByteArray> thumbnail = m_environment.shareThumbnail ? m_environment.shareThumbnail(row.macPath) : std::nullopt;
    if (auto made = TWFolderShareCore::createZoneShare(zoneID, folderName, thumbnail, database); !made) {
        if (made.error().coreError() == TWFolderShareCoreError::shareWithoutURL)
            return makeUnexpected(FolderShareError::of(Kind::shareWithoutURL));
        return notRepaired(made.error().description());
    }
    // The share is read back because the caller needs the whole record, with its participants, and
    // not just word that it was created.
    const auto created = TWFolderShareCore::fetchZoneShare(zoneID, database);
    if (!created)
        return notRepaired(created.error().description());
    if (!*created)
        return makeUnexpected(FolderShareError::of(Kind::shareWithoutURL));
    const std::optional<QUrl> &url = (*created)->url();
    log(QStringLiteral("🤝 SHARE: condivisione di “") + folderName + QStringLiteral("” riparata — ")
        + (url ? CloudEnvironment::current().markedShareURL(url->toString()) : QStringLiteral("senza URL")));
    if (m_environment.reloadBadges)
        m_environment.reloadBadges();
    return *created;
}

// Sends every folder recorded in the row's zone back to the main zone, not just the one asked
// about, since subfolders shared along with it name the same zone. If A, B and C name the missing
// zone, all three rows change. When the list can't be read, no row is touched.
void FolderShareService::clearShareMark(const TWSyncStoreLite::FolderRow &row)
{
    if (m_environment.withStore) {
        m_environment.withStore([&](TWSyncStoreLite &store) {
            const auto rows = store.foldersInZone(row.zoneName);
            if (!rows)
                return;
            for (const TWSyncStoreLite::FolderRow &folder : *rows) {
                (void)store.setFolderZone(TWSchema::mainZoneName, folder.folderID);
                // The next upload makes a fresh record in the main zone.
                if (const auto assets = store.assetsInFolder(folder.folderID)) {
                    for (const TWSyncStoreLite::AssetRow &asset : *assets) {
                        if (const auto cleared = store.setRecordChangeTag(std::nullopt, asset.assetID); !cleared)
                            log(QStringLiteral("🗄️ SyncStore: operazione fallita — ") + cleared.error().description());
                    }
                }
            }
        });
    }
    // Both hooks run after the store block has finished, so they find the new zones in the rows.
    if (m_environment.refreshSharedZoneFolders)
        m_environment.refreshSharedZoneFolders();
    if (m_environment.reloadBadges)
        m_environment.reloadBadges();
}

} // namespace fq
