// The participant side of folders other people share with this user: the catalog of shared
// folders and the read-only roots it hands to the sidecar write guard.
#pragma once

#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <mutex>
#include <optional>

namespace fq {

// One folder shared with this user.
struct SharedFolderEntry {
    QString localFolderURL; // the folder holding the local copy
    bool canEdit = false;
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
