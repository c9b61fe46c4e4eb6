// Deleted records take out of the local copies what they brought: a folder with the folders of its
// tree below it, a photo with its preview and sidecar, a proxy with the preview it became.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriter.h"

#include <algorithm>

namespace fq {

namespace {

QString shortDeletedID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

QStringList displayComponents(const QString &displayPath)
{
    return displayPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

void SharedFolderParticipantService::handleDeletions(const QList<CloudRecordID> &recordIDs)
{
    if (recordIDs.isEmpty())
        return;
    m_work.async([this, recordIDs] { applyDeletions(recordIDs); });
}

void SharedFolderParticipantService::applyDeletions(const QList<CloudRecordID> &recordIDs)
{
    loadCatalog();
    bool changed = false;
    for (const CloudRecordID &id : recordIDs) {
        const QString &zone = id.zoneID.zoneName;
        if (const auto folderID = TWAssetID::parseFolderRecordName(id.recordName)) {
            const auto entry = std::find_if(m_catalog.folders.cbegin(), m_catalog.folders.cend(),
                [&](const SharedFolderEntry &candidate) { return candidate.folderID == *folderID; });
            if (entry == m_catalog.folders.cend())
                continue;
            if (entry->zoneName != zone) {
                BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: cancellazione di %1 da %2 ignorata — quella cartella vive in %3")
                                                 .arg(shortDeletedID(*folderID), zone, entry->zoneName));
                continue;
            }
            removeFolderEntry(entry - m_catalog.folders.cbegin());
            changed = true;
        } else if (const auto assetID = TWAssetID::parseAssetRecordName(id.recordName)) {
            const auto found = locateAsset(*assetID);
            if (!found)
                continue;
            const QString &entryZone = m_catalog.folders[found->first].zoneName;
            if (entryZone != zone) {
                BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: cancellazione di %1 da %2 ignorata — la sua cartella vive in %3")
                                                 .arg(shortDeletedID(*assetID), zone, entryZone));
                continue;
            }
            removeAssetEntry(found->second, found->first);
            changed = true;
        } else if (const auto proxyID = TWAssetID::parseProxyRecordName(id.recordName)) {
            const auto found = locateAsset(*proxyID);
            if (!found)
                continue;
            SharedFolderEntry &entry = m_catalog.folders[found->first];
            if (zone != TWSchema::proxiesZoneName(entry.zoneName))
                continue;
            SharedFolderAssetEntry &asset = entry.assets[found->second];
            sharedcopies::removeInsideCopyRoots(m_base, path::appending(sharedcopies::localFolderURL(m_base, entry), asset.localName));
            asset.proxyDownloaded = false;
            changed = true;
        }
    }
    if (changed)
        finishChange();
}

void SharedFolderParticipantService::removeFolderEntry(qsizetype index)
{
    const SharedFolderEntry target = m_catalog.folders[index];
    const QString tree = target.treeKey();
    const QStringList components = displayComponents(target.displayPath);
    QList<qsizetype> doomed;
    for (qsizetype other = 0; other < m_catalog.folders.size(); ++other) {
        const SharedFolderEntry &entry = m_catalog.folders[other];
        if (other == index
            || (entry.treeKey() == tree && TWFolderTree::isStrictDescendant(displayComponents(entry.displayPath), components)))
            doomed.append(other);
    }
    std::sort(doomed.rbegin(), doomed.rend());
    for (const qsizetype gone : doomed) {
        sharedcopies::removeInsideCopyRoots(m_base, sharedcopies::localFolderURL(m_base, m_catalog.folders[gone]));
        m_catalog.folders.removeAt(gone);
    }
}

void SharedFolderParticipantService::removeAssetEntry(const QString &assetKey, qsizetype index)
{
    SharedFolderEntry &entry = m_catalog.folders[index];
    const auto found = entry.assets.constFind(assetKey);
    if (found == entry.assets.cend())
        return;
    const QString preview = path::appending(sharedcopies::localFolderURL(m_base, entry), found->localName);
    const QString sidecar = XMPWriter::sidecarURL(preview);
    sharedcopies::removeInsideCopyRoots(m_base, preview);
    sharedcopies::removeInsideCopyRoots(m_base, sidecar);
    entry.assets.remove(assetKey);
}

} // namespace fq
