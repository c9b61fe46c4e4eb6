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

    // The photo's edit history changed: when it lies in an editable shared folder or one of the
    // user's other computers' trees and no send of it is in flight, its versions are merged into
    // the history record of the owner's zone (SharedFolderHistorySend.cpp). Returns at once.
    void sendHistoryBack(const QUuid &assetID);
    // On the work queue: whether a send started; whether one is in flight.
    bool beginHistorySend(const QUuid &assetID);
    bool isSendingHistory(const QUuid &assetID) const { return m_uploadingHistory.contains(assetID); }

private:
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
    QSet<QUuid> m_uploadingHistory; // photos whose history send is in flight; on m_work
};

// Posts "TWSharedFoldersChanged" on the main queue.
void postSharedFoldersChanged();

// Sorts by display name as the file manager does: case ignored, numbers by value; stable.
void sortEntriesByDisplayName(QList<SharedFolderEntry> &entries);

} // namespace fq
