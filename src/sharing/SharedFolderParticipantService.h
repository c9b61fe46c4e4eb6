// The participant side of folders other people share with this user: the catalog of shared
// folders and the read-only roots it hands to the sidecar write guard.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudRecord.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/hooks/HookSlots.h"
#include "sharing/SharedFolderCatalog.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class CloudContainer;

// Any thread may call every operation. The catalog is changed only on the service's serial work
// queue; other threads read the snapshot published by the last load or save.
class SharedFolderParticipantService
{
public:
    using Snapshot = std::shared_ptr<const QList<SharedFolderEntry>>;

    // Records that arrive for the local copies, gathered on library sync's thread.
    struct IncomingAsset {
        TWAssetRecord record;
        CloudRecordZoneID zoneID;
        std::optional<QString> changeTag;
        QString xml; // the record's sidecar text, empty when it carries none
        std::optional<QString> thumb; // the staged copy of its 512-pixel thumbnail (else the nearest)
    };
    struct IncomingFolder {
        TWFolderRecord record;
        CloudRecordZoneID zoneID;
        std::optional<QString> devicePath; // none for shared zones
    };
    // A photo's neutral proxy: counted, never put in a copy, which holds the owner's 512-pixel
    // previews.
    struct IncomingProxy {
        QUuid assetID;
        CloudRecordZoneID zoneID;
    };
    struct IncomingBatch {
        QList<IncomingFolder> folders;
        QList<IncomingAsset> assets;
        QList<IncomingProxy> proxies;
        QList<TWAssetHistoryRecord> histories;
        QSet<QString> zoneNames;
        // Zones whose share came in changed: a person's permission, or someone added or removed.
        QSet<QString> changedShares;
    };
    enum class AssetOutcome { written, waitingForBytes, notCounted };
    enum class BytesKind { thumbnail, proxy };

    // What the incoming side asks of the modules around it; src/app fills them, an empty one is
    // skipped.
    struct IncomingServices {
        std::function<std::optional<QString>()> deviceUUID; // upper-case text
        std::function<std::optional<QSet<QUuid>>()> localFolderIDs; // none when unreadable
        std::function<void(const QString &receivedFile, const QUuid &folderID)> storeMosaic;
        std::function<bool(const TWAssetHistoryRecord &)> mergeHistory;
        std::function<void(const QString &photo)> rerenderHistoryThumbnails;
        std::function<void(const QString &photo, bool developChange)> invalidateLevels;
        // Writes the decoded preview as the levels its long edge fills.
        std::function<void(const QString &photo, const QImage &image)> adoptLevels;
        // New zones seen in a batch: learn their owners and permissions.
        std::function<void(const QSet<QString> &zoneNames)> lookupZones;
    };
    void setIncomingServices(IncomingServices services);

    // What the sidebar work asks of the browsing model, on the main thread only; src/app fills
    // them, an empty one is skipped.
    struct SidebarServices {
        // The favourites in list order: identifier and folder.
        std::function<QList<std::pair<QUuid, QString>>()> folders;
        std::function<std::optional<QString>()> currentDirectory; // none when nothing is open
        std::function<bool(const QString &folder)> isMappedFolder;
        // Opens the new favourite when nothing is open.
        std::function<void(const QString &folder)> addMappedFolder;
        std::function<void(const QUuid &favorite)> removeMappedFolder;
        // Counts a favourite's photos and bytes again, and draws its preview again.
        std::function<void(const QString &folder)> refreshMappedFolder;
        std::function<void()> clearSearch;
        std::function<void()> clearCatalogSelection;
        std::function<void(const QString &folder)> navigateTo;
        std::function<void(const QString &oldFolder, const QString &newFolder)> followMovedOpenFolder;
        // A local copy's folder made anew: the browser, open there while it was gone, lists it.
        std::function<void(const QString &folder)> followReappearedFolder;

        HookSlots hookSlots() const;
    };
    void setSidebarServices(SidebarServices services);

    // A tree or a device offered to the sidebar once, the first time it has a preview on disk.
    struct TreeToSurface {
        QString open; // the tree's top folder, opened when nothing is open
        QString pin; // the root holding it, "Shared" or "From My Devices"
        QString name;
        bool fromDevice = false;
        bool operator==(const TreeToSurface &) const = default;
    };
    struct DeviceToSurface {
        QString pin; // the device folder
        QString name;
        bool operator==(const DeviceToSurface &) const = default;
    };
    // A device folder that took a new name: (old folder, new folder).
    using MovedFolder = std::pair<QString, QString>;
    struct DeviceRelayout {
        bool changed = false;
        QList<MovedFolder> movedDeviceFolders;
    };

    static SharedFolderParticipantService &shared();
    // A service keeping its copies and catalog below `base`, the application's folder by default.
    SharedFolderParticipantService();
    explicit SharedFolderParticipantService(QString base);

    const QString &base() const { return m_base; }
    const DispatchQueue &work() const { return m_work; }

    Snapshot snapshot() const;
    QList<SharedFolderEntry> entries() const { return *snapshot(); }
    // Replaces the catalog's folders and runs the change sequence; returns once done.
    void replaceCatalog(QList<SharedFolderEntry> entries);

    // On the work queue: reads the catalog file once per service.
    void loadCatalog();
    // On the work queue: publishes the snapshot (and to the write guard, the copies the user may
    // not edit), then writes the catalog file.
    void saveCatalog();
    // On the work queue: the catalog loaded and saved there.
    SharedFolderCatalogFile &catalog();

    // The entries of the sidebar: the user's own device trees, or the trees other people share;
    // dismissed ones left out, one per tree key (its top folder, else its shallowest), by display
    // name (numbers by value, case ignored).
    QList<SharedFolderEntry> sidebarEntries(bool ownDevices) const;
    // The entry whose local copy holds the file; the longest directory name wins.
    std::optional<SharedFolderEntry> entryContaining(const QString &fileURL) const;
    // The previews in a copy's folder whose photo's original lies beside them (it came on
    // request): the original stands for the photo there. Any thread.
    QStringList previewsBesideOriginals(const QString &folder) const;
    // The photos of the copies in the folder and below it, and the bytes of their originals as
    // their records give them (those not known left out): a copy's photos weigh what their
    // originals weigh wherever a size is shown. Nothing for a folder outside the copies.
    struct CopyFigures {
        qint64 photos = 0;
        std::optional<qint64> originalBytes;
    };
    std::optional<CopyFigures> copyFigures(const QString &folder) const;
    // The asset a preview file in a local copy stands for.
    std::optional<QUuid> assetIDForLocalFile(const QString &fileURL) const;
    std::optional<SharedFolderEntry> entryForAssetID(const QUuid &assetID) const;
    bool snapshotContainsAsset(const QUuid &assetID) const;
    // The display name of the first entry of the zone.
    std::optional<QString> entryForZoneName(const QString &zoneName) const;

    // Leaves the share and removes its local copy (SharedFolderLeave.cpp); `done` hears the error
    // text, or nothing once left. A folder of the user's own computers, one without a share and
    // no cloud library are refused at once; the cloud's answer comes on the main queue.
    void leave(const SharedFolderEntry &entry, std::function<void(std::optional<QString>)> done);
    // Hides or shows the trees with these keys in the sidebar (the flag is kept in the catalog);
    // when anything changed, saves and posts "TWSharedFoldersChanged".
    void setTreeHidden(bool hidden, const QSet<QString> &treeKeys);

    // The zones shared with this user, their shares and their whole contents read again
    // (SharedZoneDiscovery.cpp).

    // What one zone's share says.
    struct ZoneShareInfo {
        std::optional<QString> ownerName;
        bool canEdit = false;
        std::optional<QString> shareRecordName;
    };
    // What discovery asks of the modules around it; src/app installs it.
    struct DiscoveryCloud {
        // The library's container when this process may use it, else nothing.
        std::function<CloudContainer *()> container;
        std::function<bool()> syncEnabled;
    };
    void setDiscoveryCloud(DiscoveryCloud cloud);

    // Any thread, returns at once: reads the shares of the zones shared with this user in the
    // background, then gives the entries their permissions and owners and re-reads, once per run,
    // every zone none of whose photos arrived.
    void lookupZonesSharedWithUs();
    // After the user accepted the zone's invitation: records a present, non-empty owner name at
    // once, then discovers and re-reads the zone (once).
    void refetchZone(const CloudRecordZoneID &zoneID, const std::optional<QString> &ownerName);
    // Any thread: the zone is no longer shared with this user. Its participants' names go at once,
    // its local copies and entries on the work queue. Zones of other kinds are ignored.
    void zoneWasRemoved(const CloudRecordZoneID &zoneID);

    // Off the work queue, blocking on the cloud.
    void discoverSharedZones();
    void rereadWholeZone(const CloudRecordZoneID &zoneID, const QString &reason);
    // Every record of the zone from its beginning, as one batch.
    CloudResult<IncomingBatch> fetchWholeZone(const CloudRecordZoneID &zoneID, CloudDatabase &database);

    // On the work queue.
    // Zones back from being gone are read again from their beginning, even when read before in this run.
    void applyDiscoveredShares(const QList<CloudRecordZoneID> &zoneIDs, const QHash<QString, ZoneShareInfo> &shares,
        const QSet<QString> &returned);
    void rememberOwnerName(const QString &name, const QString &zoneName);
    void removeLocalCopy(const CloudRecordZoneID &zoneID);
    // The zones read again, or about to be, during this run.
    const QSet<QString> &resyncedZones() const { return m_resyncedZones; }
    // Queue their work.
    void learnOwnerName(const QString &name, const QString &zoneName);
    void markZoneReread(const CloudRecordZoneID &zoneID);
    // The owner name recorded for the zone.
    std::optional<QString> ownerName(const QString &zoneName) const;

    // Any thread: brings the local copies' bookkeeping in step (the catalog read, other computers'
    // trees laid out, the read-only folders handed to the sidecar write guard, observers told, new
    // devices offered to the sidebar, the shared zones looked up); returns at once.
    void refresh();
    // On the work queue.
    void runRefresh();

    // Other computers' trees, one folder per computer below "From My Devices"
    // (SharedDeviceLayout.cpp). On the work queue; the caller saves.

    // The device folder's name for every device key: its sanitized name, "Device <8 characters>"
    // without one, and the 8 characters appended when two devices share a name.
    QHash<QString, QString> deviceDirectoryNames() const;
    // Gives the entry's device name to every entry of its device, or the device's known name to it.
    void spreadDeviceName(qsizetype index);
    // Moves the copies whose device folder name changed; whether anything was committed, and the
    // device folders that took a new name.
    DeviceRelayout relayoutDeviceTrees();
    // The devices with a preview on disk not offered before, by device key; recorded as offered.
    QList<DeviceToSurface> devicesToSurface();
    // The trees with a preview on disk not offered before, by tree key; recorded as offered.
    QList<TreeToSurface> treesToSurface();

    // Any thread: the sidebar work runs later on the main queue (SharedSidebarSurfacing.cpp).
    void handToSidebar(const QList<DeviceToSurface> &devices, const QList<MovedFolder> &movedDeviceFolders);
    void handTreesToSidebar(const QList<TreeToSurface> &trees);
    // A copy of somebody's folder went: the "Shared" favourite goes with the last one, else it is
    // counted again.
    void handRemovedCopyToSidebar(bool othersRemain);
    // A local copy's folder moved: the browser follows it.
    void announceFolderMove(const QString &oldFolder, const QString &newFolder);
    void announceFolderMade(const QString &folder);
    // On the main thread: favourites added, re-pointed, the tree opened when nothing is open.
    void surfaceTrees(const QList<TreeToSurface> &trees);
    void surfaceDevices(const QList<MovedFolder> &movedDeviceFolders, const QList<DeviceToSurface> &devices);
    void followMovedFolder(const QString &oldFolder, const QString &newFolder);

    // Library sync's thread: the records of the user's other computers' trees among a delivery
    // from the private database.
    QSet<CloudRecordID> deviceTreeRecordIDs(const QList<CloudRecord> &records) const;
    // Library sync's thread: the records for the local copies, their files staged at once.
    IncomingBatch collectBatch(const QList<CloudRecord> &records) const;
    void enqueueBatch(const IncomingBatch &batch);
    // Library sync's thread: queues the removal of what the deleted records brought.
    void handleDeletions(const QList<CloudRecordID> &recordIDs);
    // Copies a delivered file into the staging folder; the staged path.
    std::optional<QString> setAsideBytes(const QString &deliveredFile, const QUuid &assetID, BytesKind kind) const;

    // On the work queue.
    void applyBatch(const IncomingBatch &batch);
    // The batch without the records of zones gone from this user.
    IncomingBatch withoutGoneZones(const IncomingBatch &batch) const;
    void applyHistories(const QList<TWAssetHistoryRecord> &histories);
    void applyFolderRecord(const TWFolderRecord &record, const CloudRecordZoneID &zoneID,
        const std::optional<QString> &devicePath);
    bool placeTreeFolders(const QString &treeKey);
    AssetOutcome applyIncomingAsset(const IncomingAsset &incoming);
    void applyIncomingSidecar(const IncomingAsset &incoming, qsizetype entryIndex);
    bool applyStagedBytes(const TWAssetRecord &record);
    bool placeBytes(const QUuid &assetID, const QString &stagedFile, BytesKind kind,
        const std::optional<CloudRecordZoneID> &zoneID);
    void adoptThumbnailAsLevels(const QString &previewFile);
    std::optional<std::pair<qsizetype, QString>> locateAsset(const QUuid &assetID) const;
    void applyDeletions(const QList<CloudRecordID> &recordIDs);
    // Deletions in a tree of the user's own computers are first asked of the cloud
    // (verifyOwnTrees): a record that lives on in another zone of the tree moved with it there.
    void applyDeletions(const QList<CloudRecordID> &recordIDs, bool verifyOwnTrees);
    // The zones a record of the own tree's entry may have moved to, the one it left excepted.
    QList<CloudRecordZoneID> placesOfOwnTree(const SharedFolderEntry &entry, const CloudRecordZoneID &deletedFrom, bool proxy) const;
    // Off the work queue, blocking on the cloud: each record looked for where it may have moved;
    // the ones found nowhere are deleted, those the cloud could not answer for are kept.
    void verifyOwnTreeDeletions(const QList<std::pair<CloudRecordID, QList<CloudRecordZoneID>>> &doubtful);
    void removeFolderEntry(qsizetype index);
    void removeAssetEntry(const QString &assetKey, qsizetype index);
    // An edit of the copy its record never took stays beside where the photo was when the photo
    // is deleted, and the feed says so.
    void keepEditOfDeletedPhoto(const QUuid &assetID);

    // Edits of the local copies and the owner's texts that meet them (SharedFolderEditOps.cpp).
    // Every one but markInSync runs on the work queue; an asset no entry holds changes nothing.

    // Queues the recording of the text's digest and the record's change tag as what the cloud
    // record holds, then saves the catalog.
    void markInSync(const QUuid &assetID, const QString &digest, const std::optional<QString> &changeTag);
    // The losing text beside the photo as "<stem>.xmp.conflict-<UTC time>", with "-2", "-3"… when
    // a copy of that second exists; the file written, or nothing.
    std::optional<QString> writeConflictCopy(const QString &text, const QUuid &assetID);
    // The local develop becomes a history version of the photo when it differs from the owner's;
    // the feed hears that the owner's version won.
    void recordSupersededEdit(const QString &localText, const QString &ownerText, const QUuid &assetID);
    // The text becomes the photo's sidecar, recorded as in sync first so that the file's change
    // notice sends nothing back; a failed write restores the digest and tag and answers false. The
    // caller saves the catalog.
    bool applyOwnerText(const QString &text, const QUuid &assetID, const std::optional<QString> &changeTag);
    // The local photo of an asset: the entry's local folder and the asset's local name.
    std::optional<QString> localPhotoPath(const QUuid &assetID);

    // Edits made in the local copies, sent back to the owner's or the device's record
    // (SharedFolderSendBack.cpp).

    // Where edits go; src/app installs it. Without a database nothing is sent.
    struct EditCloud {
        // The library container's private (true) or shared (false) database, or nothing.
        std::function<CloudDatabase *(bool privateDatabase)> database;
        // This installation's device identifier, or nothing when the sync store cannot give it.
        std::function<std::optional<QUuid>()> deviceUUID;
        // Reads the permissions of the shares with this user again, after the cloud refused a write.
        std::function<void()> rereadSharePermissions;
    };
    void setEditCloud(EditCloud cloud);

    // Any thread, returns at once: a changed sidecar or photo. One inside the shared roots has its
    // edit sent back; anything else is ignored.
    void localSidecarDidChange(const QString &fileURL);
    // On the work queue: sends the photo's sidecar when it differs from what the record holds.
    void sendLocalEdit(const QString &photoURL);
    // Any thread, returns at once: every edit still owed to its record that is not on its way is
    // sent again (the library answers again, or the program started). The first call in a run
    // also looks at every copy's sidecar that may be edited, so an edit whose notice the last run
    // ended before taking is sent too.
    void sendOwedEdits();
    // How many photos of the copies hold an edit their records have not taken yet (any thread).
    qint64 owedEditCount() const { return m_owedEditCount.load(); }
    // Told the new count on the work queue whenever it changes.
    void setOwedEditsObserver(std::function<void(qint64)> observer);
    // On the work queue: the index of the entry whose local copy is the folder, and the key of its
    // first asset whose local name has the stem.
    std::optional<std::pair<qsizetype, QString>> locateLocalFile(const QString &stem, const QString &folderURL);
    // Returns once every send and zone read started so far has ended and its catalog work has run.
    void waitForSends();

    ~SharedFolderParticipantService();

    // The photo's edit history changed: when it lies in an editable shared folder or one of the
    // user's other computers' trees and no send of it is in flight, its versions are merged into
    // the history record of the owner's zone (SharedFolderHistorySend.cpp). Returns at once.
    void sendHistoryBack(const QUuid &assetID);
    // On the work queue: whether a send started; whether one is in flight.
    bool beginHistorySend(const QUuid &assetID);
    bool isSendingHistory(const QUuid &assetID) const { return m_uploadingHistory.contains(assetID); }

private:
    std::shared_ptr<const IncomingServices> incoming() const;
    std::shared_ptr<const SidebarServices> sidebar() const;
    static void surfaceTreesWith(const SidebarServices &sidebar, const QList<TreeToSurface> &trees);
    static void surfaceDevicesWith(const SidebarServices &sidebar, const QList<MovedFolder> &movedDeviceFolders,
        const QList<DeviceToSurface> &devices);
    static void followRemovedCopy(const SidebarServices &sidebar, const QString &sharedRoot, bool othersRemain);
    struct HeldAsset {
        SharedFolderEntry *entry = nullptr;
        SharedFolderAssetEntry *asset = nullptr;
        QString photoPath;
    };
    // On the work queue: the first entry holding the asset.
    std::optional<HeldAsset> heldAsset(const QUuid &assetID);

    // Save, read-only roots, change notice.
    void finishChange();
    // The standardized local folder of each entry of a snapshot, in its order; the entries of each
    // folder in that order; and each entry's asset keys by local name (one of them where two
    // photos share a name, which the catalog never gives).
    struct FolderIndex {
        QStringList paths;
        QHash<QString, QList<qsizetype>> entriesOf;
        QList<QHash<QString, QString>> assetKeyOf;
    };
    // A snapshot and its folders, read together.
    struct PublishedFolders {
        Snapshot entries;
        std::shared_ptr<const FolderIndex> folders;
    };
    PublishedFolders publishedFolders() const;
    // The catalog's folders, with their local folders, become what other threads read.
    void publishSnapshot();

    struct EditSend {
        QUuid assetID;
        QString text;
        CloudRecordZoneID zoneID;
        bool fromDevice = false;
        // The digest of the text the edit was made over: what the record held when last in step.
        QString baseDigest;
        // A text the edit won over, carried with it so that the computer that made it keeps it too.
        std::optional<QString> setAside;
    };
    // How a send ended: the record holds the text (its digest and the record's tag), the owner's
    // newer text won (that text and tag), the cloud refused the write, or it could not be done now.
    struct EditOutcome {
        enum class Kind { inSync, ownerWins, refused, failed };
        Kind kind = Kind::failed;
        QString text;
        std::optional<QString> changeTag;
        // inSync: the record's text the edit won over, made without knowledge of it; kept here.
        std::optional<QString> setAside;

        static EditOutcome inSync(QString digest, std::optional<QString> tag) { return { Kind::inSync, std::move(digest), std::move(tag) }; }
        static EditOutcome ownerWins(QString ownerText, std::optional<QString> tag)
        {
            return { Kind::ownerWins, std::move(ownerText), std::move(tag) };
        }
        static EditOutcome refused() { return { Kind::refused, {}, {} }; }
        static EditOutcome failed() { return { Kind::failed, {}, {} }; }
    };
    EditCloud editCloud() const;
    // Off the work queue: fetch, decide, save.
    EditOutcome pushEdit(const EditSend &send);
    // The record changed underneath: the stored one decides.
    EditOutcome decideAgainstServerRecord(const EditSend &send, CloudDatabase &database, const CloudRecord &server);
    // The record as it stands decides: newest wins, and an edit made there meanwhile is set aside on
    // whichever side loses.
    EditOutcome decideOverRecord(const EditSend &send, CloudDatabase &database, CloudRecord record, bool retried);
    // The record's text won over a local edit it never knew of: the record takes the edit along, so
    // that the computer that wrote the record keeps it too. Nothing is retried when that fails. The
    // record as saved.
    std::optional<CloudRecord> carryLocalEditBack(const EditSend &send, CloudDatabase &database, CloudRecord record);
    // On the work queue: the same for an arriving text that won over a local edit here, while the
    // record still holds that text.
    void sendSetAsideBack(const SharedFolderEntry &entry, const QUuid &assetID, const QString &localText, const QString &recordDigest);
    EditOutcome saveEdit(const EditSend &send, CloudDatabase &database, CloudRecord record, bool retried);
    EditOutcome handleEditFailure(const EditSend &send, CloudDatabase &database, const CloudError &error, bool retried);
    // On the work queue: the send's outcome recorded; an edit made meanwhile is sent in turn.
    void finishEditSend(const EditSend &send, const QString &photo, const EditOutcome &outcome);
    // On the work queue: the owner's version won. False when the local edit could not be set
    // aside, or the owner's text not written: the local edit then stays as it is.
    bool setAsideLocalEdit(const QString &localText, const QUuid &assetID, const QString &ownerText,
        const std::optional<QString> &ownerChangeTag);
    // The text of the photo's sidecar in its copy; none when missing, unreadable or a link.
    std::optional<QString> localSidecarText(const QString &photo) const;
    // On the work queue: the asset's owed mark, saved when it changes.
    void setEditOwed(SharedFolderAssetEntry &asset, bool owed);
    // On the work queue: the "refused" event of the photo.
    void recordRefusedEdit(const QUuid &assetID);
    // On the work queue.
    void applyTreeHidden(bool hidden, const QSet<QString> &treeKeys);
    DiscoveryCloud discoveryCloud() const;
    // Starts cloud work in the background that waitForSends waits for.
    void startZoneTask(std::function<void()> task);
    // On the work queue, after a refresh: discovery when any folder is shared with this user or
    // library sync is on.
    void discoverAfterRefresh();

    const QString m_base;
    const QStringList m_copyRoots; // standardized
    DispatchQueue m_work;
    std::shared_ptr<const IncomingServices> m_incoming; // guarded by m_snapshotLock
    std::shared_ptr<const SidebarServices> m_sidebar; // guarded by m_snapshotLock
    QSet<QUuid> m_uploading; // on m_work
    // Photos whose record holds, as far as this computer knows, an edit it sent that no later
    // record has followed: its owner may not have seen it yet. On m_work.
    QSet<QUuid> m_lastSentHere;
    bool m_lookedForUnsentEdits = false; // on m_work
    DispatchGroup m_sends;
    mutable std::mutex m_editCloudLock;
    EditCloud m_editCloud; // guarded by m_editCloudLock
    DiscoveryCloud m_discoveryCloud; // guarded by m_editCloudLock
    std::atomic<quint64> m_zoneTasksStarted = 0;
    // The zones taken from this user during this run. Records read before a zone went may be
    // applied after it; they would bring back the copy its removal took away, so a gone zone's
    // records are dropped until the zone is found shared with the user again.
    struct ZoneRemovals {
        QHash<QString, quint64> times; // by zone name
        QSet<QString> gone;
    };
    ZoneRemovals m_zoneRemovals; // guarded by m_editCloudLock
    QHash<QString, quint64> zoneRemovalTimes() const;
    QSet<QString> goneZones() const;
    // The gone zones among the listed ones that were not removed again since the times given: they
    // are shared with the user again. Forgotten as gone; returned.
    QSet<QString> welcomeBack(const QList<CloudRecordZoneID> &listed, const QHash<QString, quint64> &timesBefore);
    QSet<QString> m_resyncedZones; // on m_work
    // Photos that came before their folder, by photo: applied when the folder comes, since their
    // record need not come again. On m_work.
    QHash<QUuid, IncomingAsset> m_awaitingFolder;
    // The waiting photos whose folder is now in the catalog, less those the batch brings anew.
    QList<IncomingAsset> takeAssetsWhoseFolderCame(const IncomingBatch &batch);
    // A deleted photo or folder takes the photos waiting for it along.
    void forgetAwaitingFolder(const CloudRecordID &deleted);
    SharedFolderCatalogFile m_catalog; // on m_work
    bool m_didLoad = false; // on m_work
    mutable std::mutex m_snapshotLock;
    Snapshot m_snapshot; // guarded by m_snapshotLock
    std::shared_ptr<const FolderIndex> m_snapshotFolders; // guarded by m_snapshotLock
    QMap<QString, QString> m_ownerNames; // the catalog's, as last published; guarded by m_snapshotLock
    QSet<QUuid> m_uploadingHistory; // photos whose history send is in flight; on m_work
    std::atomic<qint64> m_owedEditCount = 0; // of the last published snapshot
    std::function<void(qint64)> m_owedObserver; // guarded by m_snapshotLock
};

// Posts "TWSharedFoldersChanged" on the main queue.
void postSharedFoldersChanged();

// Sorts by display name as the file manager does: case ignored, numbers by value; stable.
void sortEntriesByDisplayName(QList<SharedFolderEntry> &entries);

} // namespace fq
