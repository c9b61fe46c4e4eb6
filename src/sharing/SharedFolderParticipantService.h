// The participant side of folders other people share with this user: the catalog of shared
// folders and the read-only roots it hands to the sidecar write guard.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sharing/SharedFolderCatalog.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>

#include <memory>
#include <mutex>
#include <optional>

namespace fq {

// Any thread may call every operation. The catalog is changed only on the service's serial work
// queue; other threads read the snapshot published by the last load or save.
class SharedFolderParticipantService
{
public:
    using Snapshot = std::shared_ptr<const QList<SharedFolderEntry>>;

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
    // On the work queue: publishes the snapshot, then writes the catalog file.
    void saveCatalog();
    // On the work queue: the catalog loaded and saved there.
    SharedFolderCatalogFile &catalog();

    // Hands the local folders of the entries the user may not edit, in catalog order, to
    // XMPWriteGuard::setReadOnlyRoots, replacing the previous list.
    void publishReadOnlyRoots();

    // The entries of the sidebar: the user's own device trees, or the trees other people share;
    // dismissed ones left out, one per tree key (its top folder, else its shallowest), by display
    // name (numbers by value, case ignored).
    QList<SharedFolderEntry> sidebarEntries(bool ownDevices) const;
    // The entry whose local copy holds the file; the longest directory name wins.
    std::optional<SharedFolderEntry> entryContaining(const QString &fileURL) const;
    // The asset a preview file in a local copy stands for.
    std::optional<QUuid> assetIDForLocalFile(const QString &fileURL) const;
    std::optional<SharedFolderEntry> entryForAssetID(const QUuid &assetID) const;
    bool snapshotContainsAsset(const QUuid &assetID) const;
    // The display name of the first entry of the zone.
    std::optional<QString> entryForZoneName(const QString &zoneName) const;

    // Leaves the share and removes its local copy; the error text when it fails. Without a cloud
    // layer there is no share to leave, so it always fails.
    void leave(const SharedFolderEntry &entry, std::function<void(std::optional<QString>)> done);
    // Hides or shows the trees with these keys in the sidebar (the flag is kept in the catalog);
    // posts "TWSharedFoldersChanged".
    void setTreeHidden(bool hidden, const QSet<QString> &treeKeys);

    // Records a present, non-empty owner name for the zone, then re-reads the whole shared zone
    // into its local copy (once the cloud layer exists).
    void refetchZone(const CloudRecordZoneID &zoneID, const std::optional<QString> &ownerName);
    // The owner name recorded for the zone.
    std::optional<QString> ownerName(const QString &zoneName) const;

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

private:
    struct HeldAsset {
        SharedFolderEntry *entry = nullptr;
        SharedFolderAssetEntry *asset = nullptr;
        QString photoPath;
    };
    // On the work queue: the first entry holding the asset.
    std::optional<HeldAsset> heldAsset(const QUuid &assetID);

    // Save, read-only roots, change notice.
    void finishChange();
    // The catalog's folders, with their local folders, become what other threads read.
    void publishSnapshot();

    const QString m_base;
    DispatchQueue m_work;
    SharedFolderCatalogFile m_catalog; // on m_work
    bool m_didLoad = false; // on m_work
    mutable std::mutex m_snapshotLock;
    Snapshot m_snapshot; // guarded by m_snapshotLock
    QMap<QString, QString> m_ownerNames; // the catalog's, as last published; guarded by m_snapshotLock
};

// Posts "TWSharedFoldersChanged" on the main queue.
void postSharedFoldersChanged();

// Sorts by display name as the file manager does: case ignored, numbers by value; stable.
void sortEntriesByDisplayName(QList<SharedFolderEntry> &entries);

} // namespace fq
