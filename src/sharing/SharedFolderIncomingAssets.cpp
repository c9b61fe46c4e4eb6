// An arriving photo record in its local copy: its asset entry, its sidecar under the newest-wins
// rule, and the received thumbnail or proxy as its preview file.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fq {

namespace {

QString assetKeyOf(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A peer's image is decoded only when its pixel count is plausible for a preview.
constexpr qint64 peerImagePixelLimit = 100'000'000;

} // namespace

std::optional<std::pair<qsizetype, QString>> SharedFolderParticipantService::locateAsset(const QUuid &assetID) const
{
    const QString key = assetKeyOf(assetID);
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        if (m_catalog.folders[index].assets.contains(key))
            return std::pair(index, key);
    }
    return std::nullopt;
}

SharedFolderParticipantService::AssetOutcome SharedFolderParticipantService::applyIncomingAsset(const IncomingAsset &incoming)
{
    const TWAssetRecord &record = incoming.record;
    qsizetype entryIndex = -1;
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        if (m_catalog.folders[index].folderID == record.folderID) {
            entryIndex = index;
            break;
        }
    }
    if (entryIndex < 0) {
        BufferedLogger::shared().log(
            QStringLiteral("🤝 Condivise: %1 arriva prima della sua cartella — la aspetto").arg(record.fileName));
        return AssetOutcome::notCounted;
    }
    SharedFolderEntry &entry = m_catalog.folders[entryIndex];
    if (entry.zoneName != incoming.zoneID.zoneName)
        return AssetOutcome::notCounted;
    const QString key = assetKeyOf(record.id);
    SharedFolderAssetEntry asset;
    if (const auto found = entry.assets.constFind(key); found != entry.assets.cend()) {
        asset = *found;
    } else {
        asset.localName = localFileName(record.fileName, record.id, entry);
    }
    asset.fileName = record.fileName;
    asset.hasProxy = record.hasProxy;
    asset.changeTag = incoming.changeTag;
    entry.assets.insert(key, asset);

    applyIncomingSidecar(incoming, entryIndex);
    if (applyStagedBytes(record))
        return AssetOutcome::written;
    const auto now = m_catalog.folders[entryIndex].assets.constFind(key);
    if (now == m_catalog.folders[entryIndex].assets.cend() || !now->proxyDownloaded)
        return AssetOutcome::waitingForBytes;
    return AssetOutcome::notCounted;
}

void SharedFolderParticipantService::applyIncomingSidecar(const IncomingAsset &incoming, qsizetype entryIndex)
{
    const QString key = assetKeyOf(incoming.record.id);
    const SharedFolderEntry entry = m_catalog.folders[entryIndex];
    const auto found = entry.assets.constFind(key);
    if (found == entry.assets.cend() || incoming.xml.isEmpty())
        return;
    const SharedFolderAssetEntry asset = *found;
    const TWXMPDocument arriving(incoming.xml);
    const QString arrivingDigest = arriving.digest();
    if (arrivingDigest == asset.xmpDigest)
        return;
    const QString folder = sharedcopies::localFolderURL(m_base, entry);
    const QString photo = path::appending(folder, asset.localName);
    // The local text is read, judged and replaced as one step, so that an edit made meanwhile is
    // judged too.
    const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(photo), photo);

    std::optional<QString> localText;
    if (!asset.xmpDigest.isEmpty()) {
        const auto sidecar = XMPSidecarManager().findSidecar(photo);
        if (sidecar && path::extension(*sidecar).toLower() == u"xmp") {
            if (auto text = TWXMPDocument::readText(*sidecar))
                localText = *text;
        }
    }
    if (!localText || TWXMPDocument(*localText).digest() == asset.xmpDigest) {
        applyOwnerText(incoming.xml, incoming.record.id, incoming.changeTag);
        return;
    }
    switch (TWXMPDocument::resolve(TWXMPDocument(*localText), arriving)) {
    case TWXMPDocument::Resolution::keepLocal:
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 — la mia versione e' piu' recente della "
                                                    "copia arrivata: tengo la mia")
                                         .arg(asset.fileName));
        return;
    case TWXMPDocument::Resolution::identical:
        markInSync(incoming.record.id, arrivingDigest, incoming.changeTag);
        return;
    case TWXMPDocument::Resolution::takeRemote:
        break;
    }
    // The arriving text wins over a local edit: the edit is set aside, never lost.
    writeConflictCopy(*localText, incoming.record.id);
    recordSupersededEdit(*localText, incoming.xml, incoming.record.id);
    applyOwnerText(incoming.xml, incoming.record.id, incoming.changeTag);
}

bool SharedFolderParticipantService::applyStagedBytes(const TWAssetRecord &record)
{
    const auto found = locateAsset(record.id);
    if (!found)
        return false;
    const SharedFolderEntry &entry = m_catalog.folders[found->first];
    const QString proxy = sharedcopies::stagedBytesURL(m_base, record.id, true);
    if (QFileInfo::exists(proxy)) {
        const CloudRecordZoneID zone { TWSchema::proxiesZoneName(entry.zoneName), entry.ownerName };
        if (placeBytes(record.id, proxy, BytesKind::proxy, zone))
            return true;
    }
    const QString thumb = sharedcopies::stagedBytesURL(m_base, record.id, false);
    if (QFileInfo::exists(thumb))
        return placeBytes(record.id, thumb, BytesKind::thumbnail, std::nullopt);
    return false;
}

bool SharedFolderParticipantService::placeBytes(
    const QUuid &assetID, const QString &stagedFile, BytesKind kind, const std::optional<CloudRecordZoneID> &zoneID)
{
    const auto found = locateAsset(assetID);
    if (!found)
        return false;
    SharedFolderEntry &entry = m_catalog.folders[found->first];
    if (zoneID && zoneID->zoneName != TWSchema::proxiesZoneName(entry.zoneName)) {
        QFile::remove(stagedFile);
        return false;
    }
    SharedFolderAssetEntry &asset = entry.assets[found->second];
    const QString folder = sharedcopies::localFolderURL(m_base, entry);
    const QString target = path::appending(folder, asset.localName);
    const bool existed = QFileInfo::exists(target);
    if (kind == BytesKind::thumbnail && existed && asset.proxyDownloaded && asset.localSource == u"proxy") {
        QFile::remove(stagedFile);
        return false;
    }
    const QString kindName = kind == BytesKind::proxy ? QStringLiteral("proxy") : QStringLiteral("thumb");
    QString failure;
    if (!QDir().mkpath(folder))
        failure = QStringLiteral("cannot create ") + folder;
    else if (!sharedcopies::isInsideCopyRoots(m_base, target))
        failure = QStringLiteral("outside the local copies: ") + target;
    else if (::rename(QFile::encodeName(stagedFile).constData(), QFile::encodeName(target).constData()) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (!failure.isEmpty()) {
        BufferedLogger::shared().log(
            QStringLiteral("🤝 Condivise: byte di %1 (%2) non scritti — %3").arg(asset.fileName, kindName, failure));
        QFile::remove(stagedFile);
        return false;
    }
    const bool hadBytes = asset.proxyDownloaded;
    asset.proxyDownloaded = true;
    asset.localSource = kindName;
    const auto services = this->incoming();
    if (services->invalidateLevels)
        services->invalidateLevels(target, false);
    if (kind == BytesKind::thumbnail)
        adoptThumbnailAsLevels(target);
    QFile::remove(stagedFile);
    return !hadBytes;
}

void SharedFolderParticipantService::adoptThumbnailAsLevels(const QString &previewFile)
{
    const auto services = this->incoming();
    if (!services->adoptLevels)
        return;
    QImageReader reader(previewFile);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > peerImagePixelLimit)
        return;
    const QImage image = reader.read();
    if (image.isNull() || std::max(image.width(), image.height()) < 256)
        return;
    services->adoptLevels(previewFile, image);
}

} // namespace fq
