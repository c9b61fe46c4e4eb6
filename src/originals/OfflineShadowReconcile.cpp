// Reconciling edits made while a disk was away with the disk's own sidecars; see
// OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>

namespace fq {

using namespace offline_shadow;

namespace {

// None when the text does not parse or carries no valid modify date; resolve treats these cases
// alike.
std::optional<QDateTime> modifyDateOf(const QString &text)
{
    XMPParser parser;
    const std::optional<XMPMetadata> metadata = parser.parse(text);
    if (!metadata || !metadata->basic || !metadata->basic->modifyDate || !metadata->basic->modifyDate->isValid())
        return std::nullopt;
    return metadata->basic->modifyDate;
}

// KeepLocal puts the offline text on the disk, TakeRemote leaves the disk's text there; the losing
// text goes to a conflict copy.
enum class Resolution { Identical, KeepLocal, TakeRemote };

// Newest wins: the offline text is local, the disk's remote. An undated disk packet and a tie go to
// the offline edit.
Resolution resolve(const QString &local, const QString &remote)
{
    if (local == remote)
        return Resolution::Identical;
    // The disk's date is looked at first, so when neither side is dated the offline edit wins;
    // when only the offline text is undated, the disk wins.
    const std::optional<QDateTime> remoteDate = modifyDateOf(remote);
    if (!remoteDate)
        return Resolution::KeepLocal;
    const std::optional<QDateTime> localDate = modifyDateOf(local);
    if (!localDate)
        return Resolution::TakeRemote;
    // Dates compare as instants, whatever their offset: 12:00+02:00 on the disk against 10:30Z
    // offline is 10:00Z against 10:30Z, so the offline text is kept.
    return *remoteDate > *localDate ? Resolution::TakeRemote : Resolution::KeepLocal;
}

} // namespace

// ---- Offline edits

void OfflineDiskShadow::noteSidecarEdited(const QString &imagePath)
{
    const QString path = path::standardized(imagePath);
    if (!isOnMissingDisk(path))
        return;
    // Located now, not when the queue gets to it: a disk plugged back in meanwhile must still
    // find this edit pending when its reconcile runs.
    const std::optional<Location> location = locateOnMissingDisk(path);
    if (!location)
        return;
    m_io.async([this, alive = std::weak_ptr<int>(m_alive), location = *location, path] {
        if (!alive.expired())
            recordOfflineEdit(location, path);
    });
}

// Runs on m_io after the sidecar was written into the shadow. The file entry is updated before the
// edit is listed as pending, so that a reconcile that finds the edit can also find the name of its
// copy.
void OfflineDiskShadow::recordOfflineEdit(const Location &location, const QString &imagePath)
{
    const QString copy = sidecarFolder(location.key, location.folderKey) + QLatin1Char('/')
        + shadowSidecarName(location.key, location.folderKey, imagePath);
    if (!QFileInfo::exists(copy))
        return; // the write went elsewhere
    updateFileEntry(location, [&](FileEntry &file) {
        // Only the name is filled in. The digest must go on describing the disk's version: if it
        // were renewed here, reconcile would take the edited copy for an unchanged one and replace
        // it with the disk's sidecar.
        if (!file.sidecarName)
            file.sidecarName = path::lastComponent(copy);
    });
    addPendingOfflineEdit(location);
    {
        const std::lock_guard guard(m_lock);
        // Dropped before the announcement, so that whoever reacts to it does not meet entries made
        // before the edit.
        m_servedStates.remove(imagePath);
        m_servedSuffixes.remove(imagePath);
    }
    log(QStringLiteral("💾 offline: sidecar di ") + location.name + QStringLiteral(" scritto nell'ombra ")
        + QStringLiteral("(il disco non e' collegato)"));
    announce(imagePath);
}

// Does nothing when the disk or the folder is not in the index, but adds a file missing from a
// known folder. The change runs with m_lock held, so it must not call methods that take the lock
// themselves.
void OfflineDiskShadow::updateFileEntry(const Location &location, const std::function<void(FileEntry &)> &change)
{
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_indexes.find(location.key);
        if (index == m_indexes.end())
            return;
        const auto folder = index->folders.find(location.folderKey);
        if (folder == index->folders.end())
            return;
        auto file = std::find_if(folder->files.begin(), folder->files.end(),
            [&](const FileEntry &entry) { return entry.name == location.name; });
        if (file == folder->files.end()) {
            FileEntry added;
            added.name = location.name;
            // The disk is away and the file's own date cannot be read, so the present time stands
            // in; size stays 0, the value for an unreadable size.
            added.mtime = double(Clock::wallNow().toMSecsSinceEpoch()) / 1000.0;
            folder->files.append(added);
            // append can move the list's storage, so the iterator is taken again; the new entry is
            // the last one.
            file = folder->files.end() - 1;
        }
        change(*file);
        markDirty(location.key);
    }
    scheduleSave();
}

// Lists the image once however often it is edited, as the shadow's copy holds the latest text: a
// second edit of "trip/a.cr3" finds that path already there and returns without a save.
void OfflineDiskShadow::addPendingOfflineEdit(const Location &location)
{
    const QString relative = relativeFile(location.folderKey, location.name);
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_indexes.find(location.key);
        if (index == m_indexes.end() || index->pendingOfflineEdits.contains(relative))
            return;
        index->pendingOfflineEdits.append(relative);
        markDirty(location.key);
    }
    scheduleSave();
}

// ---- Reconciling

// Beside the image: "<stem>.xmp.conflict-<UTC time>", never over an earlier conflict copy, and
// never in a folder the user made read-only.
bool OfflineDiskShadow::writeConflictCopy(const QString &text, const QString &imagePath) const
{
    const QString folder = path::deletingLastComponent(imagePath);
    if (!AtomicFile::isWritableDocument(folder))
        return false;
    // The time is written with "-" in place of ":", which some filesystems refuse in names:
    // "a.cr3" at 14:05:09 gives "a.xmp.conflict-" and a time ending in "14-05-09Z". A second copy
    // within that second gets "-1", the next "-2".
    const QString base = path::deletingExtension(path::lastComponent(imagePath)) + QStringLiteral(".xmp.conflict-")
        + Clock::wallNow().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss'Z'"));
    QString target = path::appending(folder, base);
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path::appending(folder, base + QStringLiteral("-%1").arg(n));
    // True only when the text was really written; reconcile relies on this before it lets either
    // version be replaced.
    return AtomicFile::write(target, text.toUtf8()).has_value();
}

// Settles each pending edit by comparing three versions: the shadow's copy, the disk's sidecar and
// the digest of their common base. With base A, copy A and disk B refresh the copy; copy B and
// disk A write the copy back; copy B and disk C are a conflict. Settled paths are collected in
// handled and leave the pending list at the end; the others wait for the next reconcile.
void OfflineDiskShadow::reconcile(const QString &mountPoint)
{
    // A path that is not a volume root now has no disk behind it, and writing there would put the
    // sidecars somewhere else.
    if (!m_probe->isVolumeRootPath(mountPoint))
        return;
    const std::optional<QString> found = volumeKeyForMountPoint(mountPoint);
    if (!found)
        return;
    const QString key = *found;
    QStringList pending;
    {
        const std::lock_guard guard(m_lock);
        // Copied so that the file work below runs without m_lock. An unknown key yields an empty
        // index and so nothing to do.
        pending = m_indexes.value(key).pendingOfflineEdits;
    }
    if (pending.isEmpty())
        return;

    int written = 0;
    int conflicts = 0;
    QStringList handled;
    for (const QString &relative : std::as_const(pending)) {
        // "trip/rome/a.cr3" splits into folder key "trip/rome" and name "a.cr3"; "a.cr3" has no
        // slash and gets the empty key of the root.
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const Location location { key, mountPoint, slash < 0 ? QString() : relative.left(slash),
            slash < 0 ? relative : relative.mid(slash + 1) };
        const QString folder
            = location.folderKey.isEmpty() ? mountPoint : mountPoint + QLatin1Char('/') + location.folderKey;
        const QString image = folder + QLatin1Char('/') + location.name;
        const std::optional<FileEntry> entry = indexedFileEntry(key, location.folderKey, location.name);
        // An edit of a file the index lost track of is still an edit: its copy is found under
        // the name the writer gave it, and with no base to compare it is settled as a conflict.
        const bool located = entry && entry->sidecarName;
        const QString sidecarName
            = located ? *entry->sidecarName : shadowSidecarName(key, location.folderKey, image);
        // With no base neither side can be shown to be unchanged, so both digest shortcuts below
        // are passed over.
        const std::optional<QString> base = located ? entry->sidecarDigest : std::nullopt;
        const QString diskSidecar = folder + QLatin1Char('/') + sidecarName;
        const QString copy = sidecarFolder(key, location.folderKey) + QLatin1Char('/') + sidecarName;
        // The disk's sidecar is read, judged and replaced as one step.
        const XMPWriter::SidecarLock lock(diskSidecar);

        const std::optional<QByteArray> copyBytes = readSmallFile(copy);
        const std::optional<QString> offlineText = copyBytes ? std::optional(decodeText(*copyBytes)) : std::nullopt;
        if (!offlineText) {
            if (located)
                handled.append(relative);
            continue;
        }
        if (base && digestOf(*copyBytes) == *base) {
            // The offline copy is unchanged: the disk's sidecar stands, and the copy follows it.
            refreshShadowCopy(location, image);
            handled.append(relative);
            continue;
        }
        // True only once the disk holds the offline text. After false the caller must not refresh
        // the shadow's copy, and must leave the path out of handled.
        const auto writeBack = [&] {
            ++written;
            // A sidecar is created on the disk only in a folder the user may write to.
            const bool refused = !QFileInfo::exists(diskSidecar) && !AtomicFile::isWritableDocument(folder);
            // The refusal is shaped like a failed write, with "permission denied" as its reason,
            // so both go through the same branch below.
            const XMPWriteResult result = refused
                ? XMPWriteResult(Unexpected(XMPWriteError {
                    XMPWriteError::Code::FileError, diskSidecar, QString::fromLocal8Bit(std::strerror(EACCES)) }))
                : XMPWriter::writeSidecarText(*offlineText, diskSidecar, image);
            if (!result) {
                // The shadow copy holds the only copy of this edit: it stays pending for the next
                // reconcile instead of being replaced from the disk.
                log(QStringLiteral("⚠️ offline: ") + location.name + QStringLiteral(" — sidecar non riscritto sul disco: ")
                    + result.error().description());
                return false;
            }
            announce(image);
            return true;
        };

        // readSmallFile gives none for a missing file and for an unreadable or oversized one
        // alike. Asking for existence first keeps the second kind from being taken for "no
        // sidecar" and written over.
        const bool diskExists = QFileInfo::exists(diskSidecar);
        const std::optional<QByteArray> diskBytes = diskExists ? readSmallFile(diskSidecar) : std::nullopt;
        if (diskExists && !diskBytes) {
            // A sidecar on the disk that cannot be read is never written over.
            log(QStringLiteral("⚠️ offline: ") + location.name
                + QStringLiteral(" — the sidecar on the disk cannot be read; the offline edit waits"));
            continue;
        }
        // Without bytes here the disk has no sidecar. One deleted since the last copy is therefore
        // created again from the offline edit, even when a base is known.
        if (!diskBytes || (base && digestOf(*diskBytes) == *base)) {
            // Only the offline side changed.
            if (writeBack()) {
                refreshShadowCopy(location, image);
                handled.append(relative);
            }
            continue;
        }
        const QString diskText = decodeText(*diskBytes);
        // Both sides changed (or the base is unknown): the newer packet wins and the other is kept.
        ++conflicts;
        // A continue inside the switch goes on to the next pending edit and leaves this one
        // pending; a break goes on to the refresh and marks it handled.
        switch (resolve(*offlineText, diskText)) {
        case Resolution::KeepLocal:
            // The disk's text is written over only once it is safe beside the image.
            if (!writeConflictCopy(diskText, image)) {
                log(QStringLiteral("⚠️ offline: ") + location.name
                    + QStringLiteral(" — the conflict copy was not written; the offline edit waits"));
                continue;
            }
            if (!writeBack())
                continue;
            log(QStringLiteral("💾 offline: ") + location.name + QStringLiteral(" — vince l'edit fatto a disco staccato; ")
                + QStringLiteral("quello che era sul disco e' in .xmp.conflict-…"));
            break;
        case Resolution::TakeRemote:
            // The refresh below replaces the shadow's copy with the disk's text, so the offline
            // text has to be stored beside the image first.
            if (!writeConflictCopy(*offlineText, image)) {
                log(QStringLiteral("⚠️ offline: ") + location.name
                    + QStringLiteral(" — the conflict copy was not written; the offline edit waits"));
                continue;
            }
            recordOfflineVersion(image, *offlineText);
            log(QStringLiteral("💾 offline: ") + location.name
                + QStringLiteral(" — sul disco c'e' un documento piu' recente; ")
                + QStringLiteral("l'edit offline e' in .xmp.conflict-… e nella cronologia"));
            break;
        // Neither text needs writing; the refresh below still renews the base digest, so the next
        // edit is compared with the right version.
        case Resolution::Identical:
            break;
        }
        // The disk now holds the settled version in each case that gets here. Copying it back
        // makes it the base for later edits.
        refreshShadowCopy(location, image);
        handled.append(relative);
    }
    {
        const std::lock_guard guard(m_lock);
        // Looked up again, because the lock was released during the file work and the index may
        // have changed since.
        const auto index = m_indexes.find(key);
        if (index != m_indexes.end()) {
            // Only settled paths are taken out, instead of clearing the list, so edits that failed
            // and other paths added since the snapshot stay pending.
            index->pendingOfflineEdits.removeIf([&](const QString &path) { return handled.contains(path); });
            markDirty(key);
        }
    }
    log(QStringLiteral("💾 offline: riconciliati ") + QString::number(written) + QStringLiteral(" sidecar su ")
        + mountPoint + QStringLiteral(" (") + QString::number(conflicts) + QStringLiteral(" conflitti, ")
        + QString::number(pending.size()) + QStringLiteral(" modifiche offline in sospeso)"));
    // refreshShadowCopy marks the index dirty but schedules no save, so this call covers its
    // changes too.
    scheduleSave();
    if (written > 0 || conflicts > 0) {
        DispatchQueue::main().async(
            [] { NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidReconcile); });
    }
}

// Overwrites the shadow's copy with the disk's sidecar and records it as the new base. Call it
// only when the offline edit is on the disk, is kept elsewhere or does not differ from the base.
// On a failed read or write it returns without touching the index.
void OfflineDiskShadow::refreshShadowCopy(const Location &location, const QString &imagePath)
{
    // The sidecar may have just been created or replaced, so a remembered lookup must not answer
    // the search below.
    XMPSidecarManager::invalidateMemo(imagePath);
    const std::optional<QString> sidecar = XMPSidecarManager().findSidecar(imagePath);
    // With no sidecar, or one of another kind than ".xmp", the copy and its entry stay as they
    // are.
    if (!sidecar || path::extension(*sidecar).toLower() != u"xmp")
        return;
    const QString folder = sidecarFolder(location.key, location.folderKey);
    ensureDirectory(folder);
    const QString copy = folder + QLatin1Char('/') + path::lastComponent(*sidecar);
    const std::optional<QByteArray> bytes = readSmallFile(*sidecar);
    if (!bytes || !AtomicFile::write(copy, *bytes))
        return;
    // The digest is taken from the copy as read back, the same way reconcile later reads it, so an
    // untouched copy matches its base.
    const std::optional<QByteArray> copied = readSmallFile(copy);
    if (!copied)
        return;
    const QFileInfo info(*sidecar);
    // Milliseconds become seconds with a fraction: 1500 gives 1.5. An invalid date is stored as
    // absent.
    const std::optional<double> mtime = info.lastModified().isValid()
        ? std::optional<double>(double(info.lastModified().toMSecsSinceEpoch()) / 1000.0)
        : std::nullopt;
    // Taken only now, after the file work, so that other users of the index do not wait for the
    // disk.
    const std::lock_guard guard(m_lock);
    const auto index = m_indexes.find(location.key);
    if (index == m_indexes.end())
        return;
    const auto folderEntry = index->folders.find(location.folderKey);
    if (folderEntry == index->folders.end())
        return;
    // Unlike updateFileEntry, this changes an existing entry only; a file the index does not list
    // gets its copy refreshed but no entry.
    for (FileEntry &file : folderEntry->files) {
        if (file.name == location.name) {
            file.sidecarName = path::lastComponent(*sidecar);
            file.sidecarDigest = digestOf(*copied);
            file.sidecarMtime = mtime;
            file.sidecarSize = info.exists() ? info.size() : 0;
            markDirty(location.key);
            return;
        }
    }
}

} // namespace fq
