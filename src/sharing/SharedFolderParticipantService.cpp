#include "sharing/SharedFolderParticipantService.h"

#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/paths/AppPaths.h"
#include "platform/text/FinderOrder.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedRoots.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QDir>

#include <algorithm>

namespace fq {

SharedFolderParticipantService &SharedFolderParticipantService::shared()
{
    static SharedFolderParticipantService instance;
    return instance;
}

SharedFolderParticipantService::SharedFolderParticipantService()
    : SharedFolderParticipantService(AppPaths::applicationSupport())
{ }

SharedFolderParticipantService::SharedFolderParticipantService(QString base)
    : m_base(std::move(base))
    , m_work(DispatchQueue::serial(QStringLiteral("com.tarnwick.sharedfolders"), QoS::Utility))
    , m_snapshot(std::make_shared<const QList<SharedFolderEntry>>())
{ }

SharedFolderParticipantService::Snapshot SharedFolderParticipantService::snapshot() const
{
    std::lock_guard guard(m_snapshotLock);
    return m_snapshot;
}

SharedFolderCatalogFile &SharedFolderParticipantService::catalog()
{
    return m_catalog;
}

void SharedFolderParticipantService::loadCatalog()
{
    if (m_didLoad)
        return;
    // Set first: a file that failed to read is not tried again in this process.
    m_didLoad = true;
    sharedcopies::migrateLegacyFolders(m_base);
    QDir().mkpath(sharedcopies::rootURL(m_base, false));
    sharedcopies::purgeStaleIncoming(m_base);
    if (!QFile::exists(sharedcopies::catalogFileURL(m_base)))
        return;
    m_catalog = sharedcopies::readCatalog(m_base);
    publishSnapshot();
    BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 cartelle nel catalogo locale").arg(m_catalog.folders.size()));
}

void SharedFolderParticipantService::publishSnapshot()
{
    QList<SharedFolderEntry> published = m_catalog.folders;
    for (SharedFolderEntry &entry : published)
        entry.localFolderURL = sharedcopies::localFolderURL(m_base, entry);
    std::lock_guard guard(m_snapshotLock);
    m_snapshot = std::make_shared<const QList<SharedFolderEntry>>(std::move(published));
    m_ownerNames = m_catalog.ownerNames.value_or(QMap<QString, QString>());
}

void SharedFolderParticipantService::saveCatalog()
{
    // First, so that readers see the change even when writing fails.
    publishSnapshot();
    if (const auto failure = sharedcopies::writeCatalog(m_base, m_catalog))
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: catalogo non salvato — ") + *failure);
}

void SharedFolderParticipantService::finishChange()
{
    saveCatalog();
    publishReadOnlyRoots();
    postSharedFoldersChanged();
}

void SharedFolderParticipantService::replaceCatalog(QList<SharedFolderEntry> entries)
{
    m_work.sync([&] {
        loadCatalog();
        m_catalog.folders = std::move(entries);
        finishChange();
    });
}

void SharedFolderParticipantService::publishReadOnlyRoots()
{
    const Snapshot entries = snapshot();
    QStringList roots;
    for (const SharedFolderEntry &entry : *entries) {
        if (!entry.canEdit)
            roots.append(entry.localFolderURL);
    }
    XMPWriteGuard::setReadOnlyRoots(roots);
}

void postSharedFoldersChanged()
{
    DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(QStringLiteral("TWSharedFoldersChanged")); });
}

void sortEntriesByDisplayName(QList<SharedFolderEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
        [](const SharedFolderEntry &a, const SharedFolderEntry &b) { return finderCompare(a.displayName, b.displayName) < 0; });
}

QList<SharedFolderEntry> SharedFolderParticipantService::sidebarEntries(bool ownDevices) const
{
    const Snapshot entries = snapshot();
    QList<SharedFolderEntry> chosen;
    QHash<QString, qsizetype> byTree;
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.dismissed() || entry.isFromOwnDevice() != ownDevices)
            continue;
        const QString key = entry.treeKey();
        const auto found = byTree.constFind(key);
        if (found == byTree.constEnd()) {
            byTree.insert(key, chosen.size());
            chosen.append(entry);
            continue;
        }
        SharedFolderEntry &current = chosen[*found];
        const bool candidateRoot = entry.isTreeRoot();
        const qsizetype candidateDepth = pathDepth(entry.displayPath);
        const qsizetype currentDepth = pathDepth(current.displayPath);
        bool replaces = false;
        if (candidateRoot != current.isTreeRoot())
            replaces = candidateRoot;
        else if (candidateDepth != currentDepth)
            replaces = candidateDepth < currentDepth;
        else
            replaces = entry.displayPath.normalized(QString::NormalizationForm_C) < current.displayPath.normalized(QString::NormalizationForm_C);
        if (replaces)
            current = entry;
    }
    sortEntriesByDisplayName(chosen);
    return chosen;
}

std::optional<SharedFolderEntry> SharedFolderParticipantService::entryContaining(const QString &fileURL) const
{
    if (!isInsideSharedRoots(m_base, fileURL))
        return std::nullopt;
    const QString target = path::standardized(fileURL);
    const Snapshot entries = snapshot();
    const SharedFolderEntry *best = nullptr;
    for (const SharedFolderEntry &entry : *entries) {
        const QString root = path::standardized(entry.localFolderURL);
        if (root.isEmpty() || !(target == root || target.startsWith(root + QLatin1Char('/'))))
            continue;
        if (!best || entry.directoryName.size() > best->directoryName.size())
            best = &entry;
    }
    return best ? std::optional(*best) : std::nullopt;
}

std::optional<QUuid> SharedFolderParticipantService::assetIDForLocalFile(const QString &fileURL) const
{
    if (!isInsideSharedRoots(m_base, fileURL))
        return std::nullopt;
    const QString standardized = path::standardized(fileURL);
    const QString folder = path::deletingLastComponent(standardized);
    const QString name = path::lastComponent(standardized);
    const Snapshot entries = snapshot();
    for (const SharedFolderEntry &entry : *entries) {
        if (path::standardized(entry.localFolderURL) != folder)
            continue;
        for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it) {
            if (it->localName != name)
                continue;
            const QUuid id = QUuid::fromString(it.key());
            return id.isNull() ? std::nullopt : std::optional(id);
        }
    }
    return std::nullopt;
}

std::optional<SharedFolderEntry> SharedFolderParticipantService::entryForAssetID(const QUuid &assetID) const
{
    const QString key = assetID.toString(QUuid::WithoutBraces).toUpper();
    const Snapshot entries = snapshot();
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.assets.contains(key))
            return entry;
    }
    return std::nullopt;
}

bool SharedFolderParticipantService::snapshotContainsAsset(const QUuid &assetID) const
{
    return entryForAssetID(assetID).has_value();
}

std::optional<QString> SharedFolderParticipantService::entryForZoneName(const QString &zoneName) const
{
    const Snapshot entries = snapshot();
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.zoneName == zoneName)
            return entry.displayName;
    }
    return std::nullopt;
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
