#include "sharing/SharedFolderParticipantService.h"

#include "xmp/XMPWriteGuard.h"

namespace fq {

SharedFolderParticipantService &SharedFolderParticipantService::shared()
{
    static SharedFolderParticipantService instance;
    return instance;
}

QList<SharedFolderEntry> SharedFolderParticipantService::entries() const
{
    std::lock_guard guard(m_snapshotLock);
    return m_entries;
}

void SharedFolderParticipantService::replaceCatalog(QList<SharedFolderEntry> entries)
{
    {
        std::lock_guard guard(m_snapshotLock);
        m_entries = std::move(entries);
    }
    publishReadOnlyRoots();
}

void SharedFolderParticipantService::publishReadOnlyRoots()
{
    const QList<SharedFolderEntry> snapshot = entries();
    QStringList roots;
    for (const SharedFolderEntry &entry : snapshot) {
        if (!entry.canEdit)
            roots.append(entry.localFolderURL);
    }
    XMPWriteGuard::setReadOnlyRoots(roots);
}

void SharedFolderParticipantService::refetchZone(
    const CloudRecordZoneID &zoneID, const std::optional<QString> &ownerName)
{
    if (ownerName && !ownerName->isEmpty()) {
        std::lock_guard guard(m_snapshotLock);
        m_ownerNames.insert(zoneID.zoneName, *ownerName);
    }
    // The zone is re-read here once the cloud layer can fetch it.
}

std::optional<QString> SharedFolderParticipantService::ownerName(const QString &zoneName) const
{
    std::lock_guard guard(m_snapshotLock);
    const auto it = m_ownerNames.constFind(zoneName);
    if (it == m_ownerNames.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace fq
