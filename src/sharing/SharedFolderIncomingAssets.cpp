// An arriving photo record in its local copy: its asset entry, its sidecar under the newest-wins
// rule, and the received thumbnail or proxy as its preview file.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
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
        m_awaitingFolder.insert(record.id, incoming);
        return AssetOutcome::notCounted;
    }
    m_awaitingFolder.remove(record.id);
    SharedFolderEntry &entry = m_catalog.folders[entryIndex];
    if (entry.zoneName != incoming.zoneID.zoneName)
        return AssetOutcome::notCounted;
    const QString key = assetKeyOf(record.id);
    SharedFolderAssetEntry asset;
    if (const auto found = entry.assets.constFind(key); found != entry.assets.cend()) {
        asset = *found;
    } else {
        const QString folder = sharedcopies::localFolderURL(m_base, entry);
        asset.localName = localFileName(record.fileName, record.id, entry, [&](const QString &localName) {
            const QString preview = path::appending(folder, localName);
            return QFileInfo::exists(preview) || QFileInfo::exists(XMPWriter::sidecarURL(preview));
        });
    }
    asset.fileName = record.fileName;
    asset.hasProxy = record.hasProxy;
    // A record saved after this computer's own edit: its owner has read the edit.
    if (asset.changeTag != incoming.changeTag)
        m_lastSentHere.remove(record.id);
    asset.changeTag = incoming.changeTag;
    if (record.byteSize > 0)
        asset.byteSize = record.byteSize;
    entry.assets.insert(key, asset);

    applyIncomingSidecar(incoming, entryIndex);
    if (applyStagedBytes(record))
        return AssetOutcome::written;
    const auto now = m_catalog.folders[entryIndex].assets.constFind(key);
    if (now == m_catalog.folders[entryIndex].assets.cend() || !now->proxyDownloaded)
        return AssetOutcome::waitingForBytes;
    return AssetOutcome::notCounted;
}

QList<SharedFolderParticipantService::IncomingAsset> SharedFolderParticipantService::takeAssetsWhoseFolderCame(
    const IncomingBatch &batch)
{
    if (m_awaitingFolder.isEmpty())
        return {};
    QSet<QUuid> folders;
    for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders))
        folders.insert(entry.folderID);
    QSet<QUuid> arriving;
    for (const IncomingAsset &asset : batch.assets)
        arriving.insert(asset.record.id);
    const QSet<QString> gone = goneZones();
    QList<IncomingAsset> taken;
    for (auto it = m_awaitingFolder.begin(); it != m_awaitingFolder.end();) {
        if (gone.contains(it->zoneID.zoneName) || arriving.contains(it.key())) {
            it = m_awaitingFolder.erase(it);
        } else if (folders.contains(it->record.folderID)) {
            taken.append(*it);
            it = m_awaitingFolder.erase(it);
        } else {
            ++it;
        }
    }
    if (!taken.isEmpty())
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 foto arrivate prima della loro cartella ora vanno al loro posto").arg(taken.size()));
    return taken;
}

void SharedFolderParticipantService::forgetAwaitingFolder(const CloudRecordID &deleted)
{
    const QString &zone = deleted.zoneID.zoneName;
    if (const auto assetID = TWAssetID::parseAssetRecordName(deleted.recordName)) {
        if (const auto found = m_awaitingFolder.constFind(*assetID); found != m_awaitingFolder.cend() && found->zoneID.zoneName == zone) {
            m_awaitingFolder.erase(found);
            sharedcopies::removeInsideCopyRoots(m_base, sharedcopies::stagedBytesURL(m_base, *assetID, false));
        }
    } else if (const auto folderID = TWAssetID::parseFolderRecordName(deleted.recordName)) {
        m_awaitingFolder.removeIf([&](const auto &waiting) {
            return waiting.value().record.folderID == *folderID && waiting.value().zoneID.zoneName == zone;
        });
    }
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
    const QString folder = sharedcopies::localFolderURL(m_base, entry);
    const QString photo = path::appending(folder, asset.localName);
    const std::optional<QString> &setAside = incoming.record.xmpSetAside;
    // A text the arriving one won over on another computer is kept here too, unless this computer
    // sent it along itself.
    const auto keepSetAsideCopy = [&](const QString &text, const QString &why) {
        if (const auto copy = writeConflictCopy(text, incoming.record.id))
            BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 — %2 %3").arg(asset.fileName, why, path::lastComponent(*copy)));
    };
    const auto sentFromHere = [&] {
        const auto device = editCloud().deviceUUID ? editCloud().deviceUUID() : std::nullopt;
        return device && incoming.record.xmpWriterDevice
            && incoming.record.xmpWriterDevice->compare(device->toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0;
    };
    if (arrivingDigest == asset.xmpDigest) {
        if (setAside && !sentFromHere()) {
            const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(photo), photo);
            const auto sidecar = XMPSidecarManager().findSidecar(photo);
            const auto localText = sidecar ? sharedcopies::readInsideCopyRoots(m_base, *sidecar) : std::nullopt;
            if (localText && TWXMPDocument(*localText).digest() != TWXMPDocument(*setAside).digest())
                keepSetAsideCopy(*setAside, QStringLiteral("l'edit che ha perso su un altro computer e' salvo anche qui in"));
        }
        return;
    }
    // The local text is read, judged and replaced as one step, so that an edit made meanwhile is
    // judged too.
    const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(photo), photo);

    // The local sidecar is read even when no text was ever recorded in step with the record: a
    // catalog started afresh (a damaged one) knows no digests, and an edit there is still an edit.
    std::optional<QString> localText;
    if (const auto sidecar = XMPSidecarManager().findSidecar(photo); sidecar && path::extension(*sidecar).toLower() == u"xmp")
        localText = sharedcopies::readInsideCopyRoots(m_base, *sidecar);
    if (!localText || TWXMPDocument(*localText).digest() == asset.xmpDigest) {
        // The arriving edit won over this computer's text elsewhere: that text stays beside it.
        if (localText && setAside && !sentFromHere()) {
            if (TWXMPDocument(*setAside).digest() == asset.xmpDigest)
                keepSetAsideCopy(*localText, QStringLiteral("la versione arrivata ha vinto sulla mia, che e' salva in"));
            else
                keepSetAsideCopy(*setAside, QStringLiteral("l'edit che ha perso su un altro computer e' salvo anche qui in"));
        }
        applyOwnerText(incoming.xml, incoming.record.id, incoming.changeTag);
        return;
    }
    SharedFolderAssetEntry &held = m_catalog.folders[entryIndex].assets[key];
    switch (TWXMPDocument::resolve(TWXMPDocument(*localText), arriving)) {
    case TWXMPDocument::Resolution::keepLocal:
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 — la mia versione e' piu' recente della "
                                                    "copia arrivata: tengo la mia")
                                         .arg(asset.fileName));
        // Made without knowledge of the local edit (when this copy knows what the edit was made
        // over), the arriving text is kept beside it; the newer edit is the record's due and goes,
        // with that text, when the library next answers.
        if (!asset.xmpDigest.isEmpty())
            keepSetAsideCopy(incoming.xml, QStringLiteral("la copia arrivata e' salva in"));
        held.editOwed = true;
        return;
    case TWXMPDocument::Resolution::identical:
        held.editOwed = false;
        markInSync(incoming.record.id, arrivingDigest, incoming.changeTag);
        return;
    case TWXMPDocument::Resolution::takeRemote:
        break;
    }
    // The arriving text wins over a local edit: the edit is set aside, never lost. When it cannot
    // be set aside the local one stays, and the arriving text is judged again when it comes again.
    if (!writeConflictCopy(*localText, incoming.record.id))
        return;
    sendSetAsideBack(entry, incoming.record.id, *localText, arrivingDigest);
    recordSupersededEdit(*localText, incoming.xml, incoming.record.id);
    if (applyOwnerText(incoming.xml, incoming.record.id, incoming.changeTag))
        m_catalog.folders[entryIndex].assets[key].editOwed = false;
}

bool SharedFolderParticipantService::applyStagedBytes(const TWAssetRecord &record)
{
    const auto found = locateAsset(record.id);
    if (!found)
        return false;
    // A proxy an earlier version set aside is not the copy's preview.
    sharedcopies::removeInsideCopyRoots(m_base, sharedcopies::stagedBytesURL(m_base, record.id, true));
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
        sharedcopies::removeInsideCopyRoots(m_base, stagedFile);
        return false;
    }
    SharedFolderAssetEntry &asset = entry.assets[found->second];
    const QString folder = sharedcopies::localFolderURL(m_base, entry);
    const QString target = path::appending(folder, asset.localName);
    const QString kindName = kind == BytesKind::proxy ? QStringLiteral("proxy") : QStringLiteral("thumb");
    std::optional<QString> failure = sharedcopies::makeFoldersInsideCopyRoots(m_base, folder);
    if (!failure)
        failure = sharedcopies::moveInsideCopyRoots(m_base, stagedFile, target);
    if (failure) {
        BufferedLogger::shared().log(
            QStringLiteral("🤝 Condivise: byte di %1 (%2) non scritti — %3").arg(asset.fileName, kindName, *failure));
        sharedcopies::removeInsideCopyRoots(m_base, stagedFile);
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
    sharedcopies::removeInsideCopyRoots(m_base, stagedFile);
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
