// Reconciling edits made while a disk was away with the disk's own sidecars; see
// OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/Volumes.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

namespace fq {

using namespace offline_shadow;

namespace {

std::optional<QDateTime> modifyDateOf(const QString &text)
{
    XMPParser parser;
    const std::optional<XMPMetadata> metadata = parser.parse(text);
    if (!metadata || !metadata->basic || !metadata->basic->modifyDate || !metadata->basic->modifyDate->isValid())
        return std::nullopt;
    return metadata->basic->modifyDate;
}

enum class Resolution { Identical, KeepLocal, TakeRemote };

// Newest wins: the offline text is local, the disk's remote. An undated disk packet and a tie go to
// the offline edit.
Resolution resolve(const QString &local, const QString &remote)
{
    if (local == remote)
        return Resolution::Identical;
    const std::optional<QDateTime> remoteDate = modifyDateOf(remote);
    if (!remoteDate)
        return Resolution::KeepLocal;
    const std::optional<QDateTime> localDate = modifyDateOf(local);
    if (!localDate)
        return Resolution::TakeRemote;
    return *remoteDate > *localDate ? Resolution::TakeRemote : Resolution::KeepLocal;
}

// Beside the image: "<stem>.xmp.conflict-<UTC time>", never over an earlier conflict copy.
bool writeConflictCopy(const QString &text, const QString &imagePath)
{
    const QString folder = path::deletingLastComponent(imagePath);
    const QString base = path::deletingExtension(path::lastComponent(imagePath))
        + QStringLiteral(".xmp.conflict-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ssZ"));
    QString target = path::appending(folder, base);
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path::appending(folder, base + QStringLiteral("-%1").arg(n));
    return AtomicFile::write(target, text.toUtf8()).has_value();
}

} // namespace

void OfflineDiskShadow::reconcile(const QString &mountPath)
{
    if (!volumes::isVolumeRootPath(mountPath))
        return;
    QString identity;
    QStringList pending;
    {
        const std::lock_guard guard(m_lock);
        for (const VolumeIndex &index : std::as_const(m_volumes)) {
            if (index.mountPath == mountPath && !index.missing) {
                identity = index.identity;
                pending = index.pendingOfflineEdits;
                break;
            }
        }
    }
    if (identity.isEmpty() || pending.isEmpty())
        return;

    int written = 0;
    int conflicts = 0;
    QStringList handled;
    for (const QString &relative : std::as_const(pending)) {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const Location location { identity, mountPath, slash < 0 ? QString() : relative.left(slash),
            slash < 0 ? relative : relative.mid(slash + 1) };
        std::optional<FileRecord> entry;
        {
            const std::lock_guard guard(m_lock);
            if (const FileRecord *file = recordAt(identity, location.folderKey, location.name))
                entry = *file;
        }
        if (!entry || !entry->sidecarName) {
            handled.append(relative);
            continue;
        }
        const QString folder = location.folderKey.isEmpty() ? mountPath : mountPath + QLatin1Char('/') + location.folderKey;
        const QString image = folder + QLatin1Char('/') + location.name;
        const QString diskSidecar = folder + QLatin1Char('/') + *entry->sidecarName;
        const QString copy = sidecarFolder(identity, location.folderKey) + QLatin1Char('/') + *entry->sidecarName;

        const std::optional<QByteArray> copyBytes = readSmallFile(copy);
        const std::optional<QString> offlineText = copyBytes ? decodeText(*copyBytes) : std::nullopt;
        if (!offlineText) {
            handled.append(relative);
            continue;
        }
        const QString offlineDigest = digestOf(*copyBytes);
        if (entry->sidecarDigest && offlineDigest == *entry->sidecarDigest) {
            // The offline copy is unchanged: the disk's sidecar stands, and the copy follows it.
            refreshShadowCopy(location, image);
            handled.append(relative);
            continue;
        }
        const auto writeBack = [&] {
            ++written;
            const XMPWriteResult result = XMPWriter::writeSidecarText(*offlineText, diskSidecar, image);
            if (!result) {
                // The shadow copy holds the only copy of this edit: it stays pending for the next
                // reconcile instead of being replaced from the disk.
                log(QStringLiteral("⚠️ offline: ") + location.name
                    + QStringLiteral(" — sidecar non riscritto sul disco: ") + result.error().description());
                return false;
            }
            return true;
        };

        const bool diskExists = QFileInfo::exists(diskSidecar);
        const std::optional<QByteArray> diskBytes = diskExists ? readSmallFile(diskSidecar) : std::nullopt;
        if (diskExists && !diskBytes) {
            // A sidecar on the disk that cannot be read is never written over.
            log(QStringLiteral("⚠️ offline: ") + location.name
                + QStringLiteral(" — sidecar sul disco illeggibile, l'edit offline resta in sospeso"));
            continue;
        }
        if (!diskBytes || (entry->sidecarDigest && digestOf(*diskBytes) == *entry->sidecarDigest)) {
            // Only the offline side changed.
            if (writeBack()) {
                refreshShadowCopy(location, image);
                handled.append(relative);
            }
            continue;
        }
        const std::optional<QString> diskText = decodeText(*diskBytes);
        if (!diskText) {
            // Not UTF-8: neither side can be merged or rewritten safely; the disk's file stays and
            // the offline edit is kept beside it.
            ++conflicts;
            writeConflictCopy(*offlineText, image);
            log(QStringLiteral("💾 offline: ") + location.name
                + QStringLiteral(" — sidecar sul disco non UTF-8; l'edit offline e' in .xmp.conflict-…"));
            handled.append(relative);
            continue;
        }
        // Both sides changed (or the base is unknown): the newer packet wins and the other is kept.
        ++conflicts;
        switch (resolve(*offlineText, *diskText)) {
        case Resolution::KeepLocal:
            // The disk's text is written over only once it is safe beside the image.
            if (!writeConflictCopy(*diskText, image)) {
                log(QStringLiteral("⚠️ offline: ") + location.name
                    + QStringLiteral(" — copia di conflitto non scritta, l'edit offline resta in sospeso"));
                continue;
            }
            if (!writeBack())
                continue;
            log(QStringLiteral("💾 offline: ") + location.name
                + QStringLiteral(" — vince l'edit fatto a disco staccato; ")
                + QStringLiteral("quello che era sul disco e' in .xmp.conflict-…"));
            break;
        case Resolution::TakeRemote:
            if (!writeConflictCopy(*offlineText, image)) {
                log(QStringLiteral("⚠️ offline: ") + location.name
                    + QStringLiteral(" — copia di conflitto non scritta, l'edit offline resta in sospeso"));
                continue;
            }
            recordOfflineVersion(image, *offlineText);
            log(QStringLiteral("💾 offline: ") + location.name
                + QStringLiteral(" — sul disco c'e' un documento piu' recente; ")
                + QStringLiteral("l'edit offline e' in .xmp.conflict-… e nella cronologia"));
            break;
        case Resolution::Identical:
            break;
        }
        refreshShadowCopy(location, image);
        handled.append(relative);
    }
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_volumes.find(identity);
        if (index != m_volumes.end())
            index->pendingOfflineEdits.removeIf([&](const QString &path) { return handled.contains(path); });
    }
    log(QStringLiteral("💾 offline: riconciliati %1 sidecar su %2 (%3 conflitti, %4 modifiche offline in sospeso)")
            .arg(QString::number(written), mountPath, QString::number(conflicts),
                QString::number(pending.size())));
    scheduleSave(identity);
    if (written > 0 || conflicts > 0) {
        DispatchQueue::main().async(
            [] { NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidReconcile); });
    }
}

void OfflineDiskShadow::refreshShadowCopy(const Location &location, const QString &imagePath)
{
    XMPSidecarManager::invalidateMemo(imagePath);
    const std::optional<QString> sidecar = XMPSidecarManager().findSidecar(imagePath);
    if (!sidecar || path::extension(*sidecar).toLower() != u"xmp")
        return;
    const std::optional<SidecarCopy> copy = copySidecar(location.identity, location.folderKey, *sidecar);
    if (!copy)
        return;
    const std::lock_guard guard(m_lock);
    if (FileRecord *file = recordAt(location.identity, location.folderKey, location.name)) {
        file->sidecarName = copy->name;
        file->sidecarDigest = copy->digest;
        file->sidecarMtime = copy->mtime;
        file->sidecarSize = copy->size;
    }
}

} // namespace fq
