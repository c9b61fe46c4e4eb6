// The participant side of folders other people share with this user: the catalog of shared
// folders and the read-only roots it hands to the sidecar write guard.
#pragma once

#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>

#include <mutex>
#include <optional>

namespace fq {

// One folder tree shared with this user, or uploaded from one of the user's own devices.
struct SharedFolderEntry {
    QString localFolderURL; // the folder holding the local copy
    bool canEdit = false;
    QUuid folderID;
    QString zoneName;
    QString displayName;
    QString displayPath;
    QString rootName;
    QString directoryName;
    std::optional<QString> deviceDirectory;
    std::optional<QString> ownerDisplayName;
    std::optional<QString> devicePath;
    std::optional<QString> deviceID;
    std::optional<QString> deviceName;
    std::optional<qint64> declaredPhotoCount;
    std::optional<qint64> declaredTotalBytes;
    // Asset identifier -> whether its preview has been downloaded to this computer.
    QHash<QString, bool> assets;
    bool dismissed = false;

    bool isFromOwnDevice() const { return devicePath.has_value() || deviceID.has_value(); }
    qsizetype downloadedAssetCount() const;
    // The key under which trees are hidden and shown: "vorlaine:" and the root of a parsed device
    // path, else "device:" and the device id, else the zone name.
    QString treeKey() const;
};

// Any thread may call every operation.
class SharedFolderParticipantService
{
public:
    static SharedFolderParticipantService &shared();

    QList<SharedFolderEntry> entries() const;
    // Replaces the catalog and publishes its read-only roots.
    void replaceCatalog(QList<SharedFolderEntry> entries);

    // Hands the local folders of the entries the user may not edit, in catalog order, to
    // XMPWriteGuard::setReadOnlyRoots, replacing the previous list.
    void publishReadOnlyRoots();

    // The entries of the sidebar: the user's own device trees, or the trees other people share;
    // dismissed ones left out, one per tree key, by display name (numbers by value, case
    // ignored).
    QList<SharedFolderEntry> sidebarEntries(bool ownDevices) const;
    // The entry whose local copy holds the file; the longest local folder wins.
    std::optional<SharedFolderEntry> entryContaining(const QString &fileURL) const;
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

private:
    mutable std::mutex m_snapshotLock;
    QList<SharedFolderEntry> m_entries; // guarded by m_snapshotLock
    QHash<QString, QString> m_ownerNames; // zone name -> owner name; guarded by m_snapshotLock
};

} // namespace fq
