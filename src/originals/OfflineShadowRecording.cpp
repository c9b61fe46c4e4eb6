// Mounts and unmounts, the walk of favourite folders, recording browsed folders, listings of
// missing disks and re-keying after a disk moved; see OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"

#include "browser/FileTypes.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QQueue>
#include <QtCore/QTimeZone>

#include <sys/stat.h>

namespace fq {

using namespace offline_shadow;

namespace {

// A walk sleeps 80 ms after each 20th recorded folder, so a tree of 1000 folders spends about 4
// seconds in 50 pauses.
constexpr int kFoldersBetweenPauses = 20;
constexpr auto kWalkPause = std::chrono::milliseconds(80);

// The same timespec converts to the same double, which is what lets recordFolder compare
// modification times with ==.
double secondsSince1970(const struct timespec &time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Same unit as secondsSince1970, but only millisecond precision, because the wall clock is read in
// milliseconds.
double nowSeconds()
{
    return double(Clock::wallNow().toMSecsSinceEpoch()) / 1000.0;
}

// The file's modification time and size in one query.
bool statFile(const QString &path, double &mtime, qint64 &size)
{
    struct stat info {
    };
    // stat follows links, so a linked picture yields the time and size of its target. On failure
    // mtime and size are left untouched, and the caller has to supply its own fallback.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    mtime = secondsSince1970(info.st_mtim);
    size = qint64(info.st_size);
    return true;
}

} // namespace

// The lambdas capture a bare this, so the hooks may run only while this object is alive.
void OfflineDiskShadow::installBrowserHooks()
{
    BrowserHooks::recordListing.set(
        [this](const QString &folder, const QList<BrowserItem> &entries) { recordListing(folder, entries); });
    BrowserHooks::rekeyFolderIfMoved.set([this](const QString &folder) { rekeyFolderIfMoved(folder); });
    BrowserHooks::volumeDidMount.set([this](const QString &mountPath) { return volumeDidMount(mountPath); });
    BrowserHooks::volumeDidUnmount.set([this](const QString &mountPath) { return volumeDidUnmount(mountPath); });
    BrowserHooks::offlineListing.set([this](const QString &folder) { return listing(folder); });
    BrowserHooks::refreshVolumes.set([this](const QStringList &urls) { refreshVolumes(urls); });
    BrowserHooks::scheduleReconcile.set([this](const QString &mountPath, std::function<void()> completion) {
        scheduleReconcile(mountPath, std::move(completion));
    });
}

// ---- Mounts

std::optional<QString> OfflineDiskShadow::volumeDidMount(const QString &mountPath)
{
    // The disk is recognised by its key and not by its path. If its index says /Volumes/Photos and
    // it now mounts at /Volumes/Photos 1, the function returns /Volumes/Photos; a disk without an
    // index, or one back in its old place, gives nullopt.
    const QString mountPoint = path::standardized(mountPath);
    const QString key = volumeKey(mountPoint);
    std::optional<QString> previous;
    {
        const std::lock_guard guard(m_lock);
        m_missing.remove(mountPoint);
        // These three caches are emptied at every mount and unmount, so no answer worked out under
        // one set of missing disks survives a change of that set.
        m_servedStates.clear();
        m_servedSuffixes.clear();
        m_sidecarLocations.clear();
        const auto index = m_indexes.find(key);
        if (index != m_indexes.end() && index->mountPoint != mountPoint) {
            previous = index->mountPoint;
            // The old mount points accumulate, since cached entries may still be keyed by any of
            // them. The list of re-keyed folders restarts: after moves from A to B to C, a folder
            // already carried over to B has to be carried on to C.
            index->previousMountPoints.append(*previous);
            index->rekeyedFolders.clear();
            index->mountPoint = mountPoint;
            markDirty(key);
            // Nothing is recorded at the old mount point any more, unless another disk was.
            const bool stillShadowed = std::any_of(m_indexes.cbegin(), m_indexes.cend(),
                [&](const Index &other) { return other.mountPoint == *previous; });
            // The moved disk's own index already holds the new mount point here, so the search
            // above finds only other disks recorded at the old one.
            if (!stillShadowed)
                m_missing.remove(*previous);
        }
        // Kept equal to the size of m_missing, so it is updated under the same lock as the set.
        m_missingCount = int(m_missing.size());
    }
    if (previous) {
        log(QStringLiteral("💾 offline: il disco ") + key.left(8) + QStringLiteral(" e' tornato su ") + mountPoint
            + QStringLiteral(" — prima era ") + *previous);
        // Called after the lock is released, as at the other places that mark an index dirty under
        // the lock and then schedule the save.
        scheduleSave();
    }
    // The disk's own sidecars answer again.
    XMPSidecarManager::invalidateAllMemos();
    return previous;
}

// Returns true when the shadow takes over for this mount point. A disk that was never recorded has
// no index, is not added to the missing ones and gives false.
bool OfflineDiskShadow::volumeDidUnmount(const QString &mountPath)
{
    const QString mountPoint = path::standardized(mountPath);
    bool shadowed = false;
    {
        const std::lock_guard guard(m_lock);
        // The match uses the mount point stored in the indexes, so nothing has to be asked of a
        // disk that is already gone.
        shadowed = std::any_of(m_indexes.cbegin(), m_indexes.cend(),
            [&](const Index &index) { return index.mountPoint == mountPoint; });
        if (shadowed)
            m_missing.insert(mountPoint);
        m_missingCount = int(m_missing.size());
        m_servedStates.clear();
        m_servedSuffixes.clear();
        m_sidecarLocations.clear();
    }
    if (shadowed) {
        // Sidecar reads of the disk's images now go to the shadow's copies.
        XMPSidecarManager::invalidateAllMemos();
        log(QStringLiteral("💾 offline: ") + mountPoint + QStringLiteral(" passa all'ombra"));
    }
    return shadowed;
}

// The reconciliation runs on the shadow's own queue and the completion on the main queue.
void OfflineDiskShadow::scheduleReconcile(const QString &mountPath, std::function<void()> completion)
{
    m_io.async([this, alive = std::weak_ptr<int>(m_alive), mountPoint = path::standardized(mountPath),
                   completion = std::move(completion)]() mutable {
        // The weak pointer expires when this object gives up its token, and then no member may be
        // touched. The completion uses none, so it is still delivered and a waiting caller is not
        // left hanging.
        if (!alive.expired())
            reconcile(mountPoint);
        if (completion)
            DispatchQueue::main().async(std::move(completion));
    });
}

// ---- The walk of favourite folders

void OfflineDiskShadow::refreshVolumes(const QStringList &urls)
{
    QStringList roots;
    for (const QString &url : urls) {
        const QString folder = path::standardized(url);
        const std::optional<QString> disk = m_probe->volumeMountPath(folder);
        // Only folders on a mounted disk that the probe accepts as a volume root are walked; other
        // favourites are dropped here.
        if (disk && m_probe->isVolumeRootPath(*disk))
            roots.append(folder);
    }
    if (roots.isEmpty())
        return;
    qint64 generation = 0;
    {
        const std::lock_guard guard(m_lock);
        // Raising the generation makes an older walk stop before its next folder, so the latest
        // request wins. A call that finds no usable root has returned above and leaves a running
        // walk alone.
        generation = ++m_walkGeneration;
    }
    // Started from the shadow's queue, so only once the indexes are loaded: a folder recorded
    // before would make its disk's index in memory win over the file, pending edits and all.
    m_io.async([this, alive = std::weak_ptr<int>(m_alive), roots, generation] {
        if (alive.expired())
            return;
        DispatchQueue::global(QoS::Background).async(m_background, [this, roots, generation] {
            walkVolumes(roots, generation);
        });
    });
}

// Goes through each root breadth first with a queue and records one folder at a time, so a walk
// cut short still leaves complete entries for the folders it reached.
void OfflineDiskShadow::walkVolumes(const QStringList &roots, qint64 generation)
{
    // Asked before each folder rather than once, because a large tree can take long enough for a
    // shutdown or a newer request to arrive.
    const auto superseded = [&] {
        const std::lock_guard guard(m_lock);
        return m_stopping || m_walkGeneration != generation;
    };
    for (const QString &root : roots) {
        const std::optional<QString> disk = m_probe->volumeMountPath(root);
        // Checked again because the disk may have gone since refreshVolumes queued the walk. Here
        // only this root is skipped, whereas losing the disk in the middle of a root ends the
        // whole walk.
        if (!disk || !m_probe->isVolumeRootPath(*disk))
            continue;
        const QString key = volumeKey(*disk);
        QQueue<QString> folders;
        folders.enqueue(root);
        int recorded = 0;
        while (!folders.isEmpty()) {
            const QString folder = folders.dequeue();
            if (superseded())
                return;
            const std::optional<QString> folderDisk = m_probe->volumeMountPath(folder);
            if (!folderDisk || !m_probe->isVolumeRootPath(*folderDisk))
                return; // unplugged meanwhile
            const std::optional<QString> folderKey = folderKeyFor(folder, *disk);
            // Skipped before its entries are read, so its subfolders are not queued either.
            if (!folderKey)
                continue;
            QStringList subfolders;
            QStringList images;
            const QFileInfoList entries
                = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo &entry : entries) {
                // Links are never followed into folders; a link to a picture is listed like the file.
                if (!entry.isSymLink() && entry.isDir()) {
                    // The index stores the bare name, while the queue needs the full path to
                    // descend. The link test has to come first, since isDir also answers true for
                    // a link to a folder and a link back to a parent would make the walk endless.
                    subfolders.append(entry.fileName());
                    folders.enqueue(entry.filePath());
                } else if ((entry.isSymLink() || entry.isFile()) && isImageFileURLCached(entry.filePath())) {
                    images.append(entry.filePath());
                }
            }
            recordFolder(key, *disk, *folderKey, subfolders, images);
            // The pause falls after folders 20, 40, 60 and so on of each root. The loop then asks
            // superseded again before it reads anything more.
            if (++recorded % kFoldersBetweenPauses == 0)
                sleep(kWalkPause);
        }
        log(QStringLiteral("💾 offline: ombra di ") + path::lastComponent(root) + QStringLiteral(" aggiornata (")
            + QString::number(recorded) + QStringLiteral(" cartelle)"));
    }
}

// ---- Recording

void OfflineDiskShadow::recordListing(const QString &folderURL, const QList<BrowserItem> &items)
{
    // Standardized in the same way as the item paths below, since the parent test compares plain
    // strings.
    const QString folder = path::standardized(folderURL);
    const std::optional<QString> disk = m_probe->volumeMountPath(folder);
    if (!disk || !m_probe->isVolumeRootPath(*disk))
        return;
    const std::optional<QString> folderKey = folderKeyFor(folder, *disk);
    if (!folderKey)
        return;
    QStringList subfolders;
    QStringList images;
    for (const BrowserItem &item : items) {
        const QString url = path::standardized(item.url());
        if (path::deletingLastComponent(url) != folder)
            continue; // a tree listing: only the folder's own entries
        // Every direct entry that is not a folder is taken as an image; unlike the walk, nothing
        // here tests the file type.
        if (item.isFolder())
            subfolders.append(path::lastComponent(url));
        else
            images.append(url);
    }
    // Only the sorting of names happens on the caller's thread. Reading files, copying sidecars
    // and looking up the volume key wait for the shadow's queue.
    m_io.async([this, alive = std::weak_ptr<int>(m_alive), disk = *disk, folderKey = *folderKey, subfolders, images] {
        if (alive.expired())
            return;
        recordFolder(volumeKey(disk), disk, folderKey, subfolders, images);
    });
}

// Builds a fresh entry for one folder and replaces the old one whole, so files gone from the disk
// also leave the index. The old entry serves to avoid reading unchanged files again. The
// background walk and the shadow's queue both call this, so shared state is touched only under the
// lock.
void OfflineDiskShadow::recordFolder(const QString &key, const QString &mountPoint, const QString &folderKey,
    const QStringList &subfolderNames, const QStringList &imageURLs)
{
    const QString copies = sidecarFolder(key, folderKey);
    if (copies.isEmpty())
        return; // a key that cannot name a folder
    const QHash<QString, FileEntry> previous = fileEntriesByName(key, folderKey);
    QSet<QString> pending;
    {
        const std::lock_guard guard(m_lock);
        // The pending edits are copied out so that the slow file reads below run without the lock.
        // A set keeps the test for each image cheap.
        if (const auto index = m_indexes.constFind(key); index != m_indexes.cend())
            pending = QSet<QString>(index->pendingOfflineEdits.cbegin(), index->pendingOfflineEdits.cend());
    }
    XMPSidecarManager sidecars;
    QList<FileEntry> files;
    files.reserve(imageURLs.size());
    for (const QString &url : imageURLs) {
        FileEntry file;
        file.name = path::lastComponent(url);
        if (!statFile(url, file.mtime, file.size)) {
            // The picture stays listed even if it cannot be queried. The current time will not
            // match at the next recording, so its orientation is then looked up afresh.
            file.mtime = nowSeconds();
            file.size = 0;
        }
        const auto before = previous.constFind(file.name);
        const bool known = before != previous.cend();
        // The orientation is read from the file only when it is new or changed.
        if (known && before->exifOrientation && before->mtime == file.mtime && before->size == file.size) {
            file.exifOrientation = before->exifOrientation;
        } else if (const std::optional<int> code = readEXIFOrientation(url); code && *code >= 1 && *code <= 8) {
            // EXIF defines the orientations 1 to 8; a value such as 0 or 9 leaves the field empty.
            // An empty field never satisfies the reuse test above, so such a picture is read again
            // at each recording.
            file.exifOrientation = code;
        }

        if (pending.contains(relativeFile(folderKey, file.name))) {
            // The copy holds an offline edit not reconciled yet: the base it is compared against
            // stays as it was, whatever the disk holds now.
            if (known) {
                file.sidecarName = before->sidecarName;
                file.sidecarDigest = before->sidecarDigest;
                file.sidecarMtime = before->sidecarMtime;
                file.sidecarSize = before->sidecarSize;
            }
        } else if (const std::optional<QString> sidecar = sidecars.findSidecar(url);
                   sidecar && path::extension(*sidecar).toLower() == u"xmp") {
            // The extension test ignores case, but the name is kept exactly as found on the disk.
            // Sidecars of other kinds leave the fields empty.
            const QString sidecarName = path::lastComponent(*sidecar);
            double sidecarMtime = 0;
            qint64 sidecarSize = -1;
            if (!statFile(*sidecar, sidecarMtime, sidecarSize)) {
                sidecarMtime = 0;
                // A size of -1 marks a failed query. It becomes an empty knownSize below, which
                // rules out reuse and forces a new copy.
                sidecarSize = -1;
            }
            const std::optional<qint64> knownSize = sidecarSize >= 0 ? std::optional<qint64>(sidecarSize) : std::nullopt;
            // With name, time and size unchanged and a digest at hand, the earlier record is taken
            // over without reading the sidecar.
            if (known && before->sidecarName == sidecarName && before->sidecarMtime == sidecarMtime
                && knownSize && before->sidecarSize == knownSize && before->sidecarDigest) {
                file.sidecarName = before->sidecarName;
                file.sidecarDigest = before->sidecarDigest;
                file.sidecarMtime = before->sidecarMtime;
                file.sidecarSize = knownSize;
            } else {
                // The folder for copies is created only once there is something to put in it.
                ensureDirectory(copies);
                const QString copy = copies + QLatin1Char('/') + sidecarName;
                const std::optional<QByteArray> bytes = readSmallFile(*sidecar);
                if (bytes && AtomicFile::write(copy, *bytes)) {
                    // The digest is taken from the copy read back, so it describes the bytes
                    // really stored here, while time and size are those on the disk. If reading,
                    // writing or reading back fails, the fields stay empty and the next recording
                    // tries again.
                    const std::optional<QByteArray> copied = readSmallFile(copy);
                    if (copied) {
                        file.sidecarName = sidecarName;
                        file.sidecarDigest = digestOf(*copied);
                        file.sidecarMtime = sidecarMtime;
                        file.sidecarSize = knownSize.value_or(0);
                    }
                }
            }
        }
        files.append(std::move(file));
    }
    QStringList subfolders = subfolderNames;
    // A name can arrive decomposed, for example é as e plus an accent. Composing it before the
    // sort gives one spelling and one order for the same folder.
    for (QString &name : subfolders)
        name = name.normalized(QString::NormalizationForm_C);
    subfolders.sort();
    {
        const std::lock_guard guard(m_lock);
        // The operator creates an empty index for a disk seen for the first time, and the empty
        // volumeUUID reveals it. The volume name is set only then, while the mount point is
        // refreshed at each recording.
        Index &index = m_indexes[key];
        if (index.volumeUUID.isEmpty()) {
            index.volumeUUID = key;
            index.volumeName = path::lastComponent(mountPoint);
        }
        index.mountPoint = mountPoint;
        index.folders.insert(folderKey, FolderEntry { subfolders, files, nowSeconds() });
        markDirty(key);
    }
    scheduleSave();
    queueNeutralRenders(imageURLs, folderKey);
}

// ---- Listings of missing disks

std::optional<OfflineListing> OfflineDiskShadow::listing(const QString &folderURL) const
{
    const QString folder = path::standardized(folderURL);
    const std::optional<QString> mountPoint = missingMountPoint(folder);
    // A folder that is not on a missing disk gets no listing from the shadow, so nullopt also
    // tells the caller to read the real folder.
    if (!mountPoint)
        return std::nullopt;
    const std::optional<QString> key = volumeKeyForMountPoint(*mountPoint);
    const std::optional<QString> folderKey = folderKeyFor(folder, *mountPoint);
    if (!key || !folderKey)
        return std::nullopt;
    FolderEntry entry;
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_indexes.constFind(*key);
        if (index == m_indexes.cend())
            return std::nullopt;
        const auto found = index->folders.constFind(*folderKey);
        if (found == index->folders.cend())
            return std::nullopt;
        // Copied so that the listing can be built after the lock is released.
        entry = *found;
    }
    OfflineListing listing;
    entry.subfolders.sort();
    for (const QString &name : std::as_const(entry.subfolders))
        listing.subfolders.append(folder + QLatin1Char('/') + name);
    for (const FileEntry &file : std::as_const(entry.files)) {
        OfflineListing::File record;
        // The paths start from the folder that was asked for, so they read as if the disk were
        // still mounted.
        record.url = folder + QLatin1Char('/') + file.name;
        // The index keeps seconds and Qt wants milliseconds: 1700000000.75 becomes 1700000000750,
        // and anything finer is cut off.
        record.modificationDate = QDateTime::fromMSecsSinceEpoch(qint64(file.mtime * 1000.0), QTimeZone::utc());
        // The name is set only after a sidecar copy succeeded, so this means that a copy was
        // stored, not merely that the disk had a sidecar.
        record.hasSidecar = file.sidecarName.has_value();
        listing.files.append(record);
    }
    return listing;
}

// ---- Re-keying after a move

void OfflineDiskShadow::rekeyFolderIfMoved(const QString &folderURL)
{
    const QString folder = path::standardized(folderURL);
    const std::optional<QString> disk = m_probe->volumeMountPath(folder);
    if (!disk || !m_probe->isVolumeRootPath(*disk))
        return;
    const std::optional<QString> folderKey = folderKeyFor(folder, *disk);
    const std::optional<QString> key = volumeKeyForMountPoint(*disk);
    if (!folderKey || !key)
        return;
    QStringList previous;
    QStringList names;
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_indexes.constFind(*key);
        // The usual way out for a folder already handled since the last move; volumeDidMount
        // empties that list when the disk moves again.
        if (index == m_indexes.cend() || index->rekeyedFolders.contains(*folderKey))
            return;
        previous = index->previousMountPoints;
        // For a folder not recorded yet, value gives an empty entry and therefore no names. The
        // function then returns without marking the folder, so a later visit can still re-key it.
        for (const FileEntry &file : index->folders.value(*folderKey).files)
            names.append(file.name);
    }
    if (previous.isEmpty() || names.isEmpty())
        return;
    m_io.async([this, alive = std::weak_ptr<int>(m_alive), previous, folderKey = *folderKey, names, folder, key = *key] {
        if (!alive.expired())
            rekeyFolder(previous, folderKey, names, folder, key);
    });
}

void OfflineDiskShadow::rekeyFolder(const QStringList &previousMountPoints, const QString &folderKey,
    const QStringList &names, const QString &folder, const QString &key)
{
    {
        // Browsed twice before the first re-key ran: once is enough.
        const std::lock_guard guard(m_lock);
        const auto index = m_indexes.constFind(key);
        if (index == m_indexes.cend() || index->rekeyedFolders.contains(folderKey))
            return;
    }
    for (const QString &oldMount : previousMountPoints) {
        // An empty folder key is the root of the disk. With old mount /Volumes/Photos, key
        // 2023/Alps and name a.jpg, the old path is /Volumes/Photos/2023/Alps/a.jpg.
        const QString oldFolder = folderKey.isEmpty() ? oldMount : oldMount + QLatin1Char('/') + folderKey;
        // Every earlier mount point is tried for every name, because the index does not say under
        // which of them an image was cached.
        for (const QString &name : names)
            rekeyCache(path::canonicalImagePath(oldFolder + QLatin1Char('/') + name),
                path::canonicalImagePath(folder + QLatin1Char('/') + name));
    }
    {
        const std::lock_guard guard(m_lock);
        // Looked up again because the lock was released during the re-keying and the earlier
        // iterator may no longer be valid.
        const auto index = m_indexes.find(key);
        if (index == m_indexes.end())
            return;
        // Marked only after all names are done, so a folder whose re-keying did not run to the end
        // is not taken as finished.
        index->rekeyedFolders.append(folderKey);
        markDirty(key);
    }
    scheduleSave();
    log(QStringLiteral("💾 offline: miniature ri-chiavate per ") + path::lastComponent(folder)
        + QStringLiteral(" (il disco ha cambiato percorso)"));
}

} // namespace fq
