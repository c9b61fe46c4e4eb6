#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWDevicePath.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QCollator>

#include <algorithm>

namespace fq {

qsizetype SharedFolderEntry::downloadedAssetCount() const
{
    return std::count(assets.cbegin(), assets.cend(), true);
}

QString SharedFolderEntry::treeKey() const
{
    if (devicePath) {
        if (const auto parsed = TWDevicePath::parse(*devicePath))
            return QStringLiteral("vorlaine:") + parsed->rootID.toString(QUuid::WithoutBraces).toUpper();
    }
    if (deviceID)
        return QStringLiteral("device:") + *deviceID;
    return zoneName;
}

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

QList<SharedFolderEntry> SharedFolderParticipantService::sidebarEntries(bool ownDevices) const
{
    QList<SharedFolderEntry> chosen;
    QHash<QString, qsizetype> byTree;
    for (const SharedFolderEntry &entry : entries()) {
        if (entry.dismissed || entry.isFromOwnDevice() != ownDevices)
            continue;
        const QString key = entry.treeKey();
        const auto found = byTree.constFind(key);
        if (found == byTree.constEnd()) {
            byTree.insert(key, chosen.size());
            chosen.append(entry);
            continue;
        }
        // The tree's root entry (the shortest local folder) stands for the tree.
        if (entry.localFolderURL.size() < chosen[*found].localFolderURL.size())
            chosen[*found] = entry;
    }
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(chosen.begin(), chosen.end(), [&](const auto &a, const auto &b) {
        return collator.compare(a.displayName, b.displayName) < 0;
    });
    return chosen;
}

std::optional<SharedFolderEntry> SharedFolderParticipantService::entryContaining(
    const QString &fileURL) const
{
    const QString file = path::standardized(fileURL);
    std::optional<SharedFolderEntry> best;
    for (const SharedFolderEntry &entry : entries()) {
        const QString root = path::standardized(entry.localFolderURL);
        if (root.isEmpty() || !(file == root || file.startsWith(root + QLatin1Char('/'))))
            continue;
        if (!best || entry.directoryName.size() > best->directoryName.size())
            best = entry;
    }
    return best;
}

void SharedFolderParticipantService::leave(
    const SharedFolderEntry &entry, std::function<void(std::optional<QString>)> done)
{
    BufferedLogger::shared().log(
        QStringLiteral("🤝 leave: nessun servizio cloud, condivisione non lasciata — ")
        + entry.displayName);
    if (done)
        done(QStringLiteral("The cloud library is not available on this computer."));
}

void SharedFolderParticipantService::setTreeHidden(bool hidden, const QSet<QString> &treeKeys)
{
    if (treeKeys.isEmpty())
        return;
    QStringList names;
    {
        std::lock_guard guard(m_snapshotLock);
        for (SharedFolderEntry &entry : m_entries) {
            if (treeKeys.contains(entry.treeKey()) && entry.dismissed != hidden) {
                entry.dismissed = hidden;
                names.append(entry.displayName);
            }
        }
    }
    BufferedLogger::shared().log(QStringLiteral("🤝 %1 %2 cartelle dalla barra laterale: %3 — "
                                                "niente e' stato cancellato")
                                     .arg(hidden ? QStringLiteral("tolte") : QStringLiteral("rimesse"))
                                     .arg(names.size())
                                     .arg(names.join(QStringLiteral(", "))));
    NotificationCenter::defaultCenter().post(QStringLiteral("TWSharedFoldersChanged"));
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
