// The offline shadow of unplugged disks: a record of the folders browsed on external disks, so
// that they can still be browsed, and their files answered for, while the disk is unplugged.
#pragma once

#include "browser/BrowserHooks.h"
#include "cache/XMPTransformState.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

#include <mutex>
#include <optional>

namespace fq {

// Any thread. The indexes (one per disk, keyed by the disk's identity: its filesystem UUID, else
// its name) live in memory under one lock and are saved as JSON files, one per disk, in the
// shadow's folder on its serial queue "com.fenquill.offlineshadow". A damaged index file is logged
// and left alone. Beside each index the shadow keeps copies of the disk's sidecars; edits made
// while the disk is away go into those copies and are written back when it returns.
class OfflineDiskShadow
{
public:
    // The shadow's record of a file on a missing volume.
    struct FileEntry {
        double mtime = 0; // seconds since 1970
        qint64 size = 0;
        std::optional<int> exifOrientation;
    };

    // The develop state and cache-name suffix of a file on a missing volume, from the shadow's
    // copy of its sidecar.
    struct SidecarState {
        std::optional<XMPTransformState> transform;
        std::optional<QString> suffix;
    };

    static OfflineDiskShadow &shared();
    // A shadow keeping its indexes in `indexDirectory` (the shared one: "OfflineShadow" in the
    // application support folder).
    explicit OfflineDiskShadow(const QString &indexDirectory = {});
    // Waits for the blocks queued on the shadow's queue.
    ~OfflineDiskShadow();

    // What identifies the disk mounted at the path across mounts (tests replace it).
    std::function<QString(const QString &mountPath)> volumeIdentity;
    // Renames an image's cached levels after its disk moved (tests replace it; by default the
    // shared level cache).
    std::function<void(const QString &oldPath, const QString &newPath)> rekeyCache;
    // The cached variants of an image, (cache suffix, develop state) in the cache's order (tests
    // replace it; by default the shared level cache).
    std::function<QList<std::pair<QString, XMPTransformState>>(const QString &imagePath)>
        cachedVariants;
    // Keeps a disk-side text that lost to an offline edit, or an offline edit that lost to the
    // disk, in the image's edit history (tests replace it; by default the edit history store).
    std::function<void(const QString &imagePath, const QString &packetText)> recordOfflineVersion;

    // Records a browsed folder of a mounted external disk: its subfolders and image files (size,
    // modification date, whether a sidecar sits beside it). Returns at once.
    void recordListing(const QString &folder, const QList<BrowserItem> &entries);
    // Once per folder of a disk seen at other mount points before: re-keys the cached levels of its
    // recorded images from the old mount paths to the current one. Returns at once.
    void rekeyFolderIfMoved(const QString &folder);
    // The disk is back: no longer missing; when it was recorded at another mount point, the index
    // follows it and the previous mount path is answered.
    std::optional<QString> volumeDidMount(const QString &mountPath);
    // The disk went away: when it is shadowed it becomes missing (answered true).
    bool volumeDidUnmount(const QString &mountPath);
    // The recorded listing of a folder of a missing disk; none when the folder is not on a missing
    // disk or was never recorded.
    std::optional<OfflineListing> listing(const QString &folder) const;
    // Waits for queued recording, saving and loading (tests).
    void flushForTesting() const { m_queue.sync([] { }); }

    // Queues the loading of every stored volume index on the shadow's queue and posts
    // "OfflineDiskShadowDidLoad" when done.
    void loadAll();
    // Answers the browsing model's calls (BrowserHooks) from this shadow; called once at launch.
    void installBrowserHooks();
    // Reconciles the offline sidecar edits of the disk mounted at the path and calls `completion`
    // (when given) on the main queue, also when there was nothing to reconcile. Posts
    // "OfflineDiskShadowDidReconcile" when a sidecar was written back or a conflict settled.
    void scheduleReconcile(const QString &mountPath, std::function<void()> completion);
    // Refreshes the shadow of those URLs that are external volumes' roots, in the background.
    void refreshVolumes(const QStringList &urls);
    // Logs once per path that a shadowed file has no recorded EXIF orientation.
    void warnUnknownOrientation(const QString &imagePath);
    SidecarState sidecarState(const QString &imagePath) const;
    DispatchQueue queue() const { return m_queue; }

    // The path is, or lies below, the mount point of a shadowed volume that is missing.
    bool isOnMissingDisk(const QString &path) const;
    // The shadow's entry of a file on a missing volume; none for any other file.
    std::optional<FileEntry> fileEntry(const QString &imagePath) const;
    // Where the shadow keeps the sidecar of an image on a missing volume; none for any other.
    std::optional<QString> shadowSidecarURL(const QString &imagePath, bool createFolders) const;
    // Records a sidecar written for an image on a missing volume as a pending offline edit;
    // nothing for any other.
    void noteSidecarEdited(const QString &imagePath);
    // Drops the develop state served for the image, so the next answer is read afresh.
    void forgetServedState(const QString &imagePath);
    // Paths (relative to the disk) of the offline edits of the disk at the mount path that wait
    // for a reconcile.
    QStringList pendingOfflineEdits(const QString &mountPath) const;

private:
    struct FileRecord {
        QString name;
        double mtime = 0; // seconds since 1970
        qint64 size = 0;
        // The ".xmp" sidecar on the disk when the shadow last copied it; all absent when the
        // image had none or the copy failed. The digest is the base both sides of a reconcile are
        // compared against.
        std::optional<QString> sidecarName;
        std::optional<QString> sidecarDigest;
        std::optional<double> sidecarMtime;
        std::optional<qint64> sidecarSize;
        std::optional<int> exifOrientation;
    };
    struct SidecarCopy {
        QString name;
        QString digest;
        std::optional<double> mtime;
        qint64 size = 0;
    };
    // A file of a shadowed disk: its index, folder key and name.
    struct Location {
        QString identity;
        QString mountPath;
        QString folderKey;
        QString name;
    };
    struct FolderRecord {
        QStringList subfolders; // names, in the listed order
        QList<FileRecord> files;
    };
    struct VolumeIndex {
        QString identity;
        QString mountPath;
        QStringList previousMountPaths;
        bool missing = false;
        QHash<QString, FolderRecord> folders; // by path relative to the mount point ("" the root)
        QSet<QString> rekeyedFolders;
        QStringList pendingOfflineEdits; // "folder key/name" (the name alone at the root)
    };

    // Under m_lock.
    VolumeIndex *indexForPath(const QString &path);
    const VolumeIndex *indexForPath(const QString &path) const;
    const FileRecord *fileRecord(const QString &imagePath) const;
    FileRecord *recordAt(const QString &identity, const QString &folderKey, const QString &name);
    // Under m_lock: the file, when it lies on a missing disk.
    std::optional<Location> locateOnMissingDisk(const QString &imagePath) const;
    QString shadowSidecarName(const Location &location, const QString &imagePath) const;
    static QString relativeFolder(const QString &folder, const QString &mountPath);
    static QString relativeFile(const QString &folderKey, const QString &name);
    QString indexFile(const QString &identity) const;
    QString sidecarFolder(const QString &identity, const QString &folderKey) const;
    // On m_queue.
    FolderRecord buildFolderRecord(const QString &identity, const QString &folder,
        const QString &folderKey, const QList<BrowserItem> &entries);
    std::optional<SidecarCopy> copySidecar(
        const QString &identity, const QString &folderKey, const QString &diskSidecar);
    void recordOfflineEdit(const Location &location, const QString &imagePath, const QString &copy);
    void reconcile(const QString &mountPath);
    void refreshShadowCopy(const Location &location, const QString &imagePath);
    void scheduleSave(const QString &identity);
    void saveNow(const QString &identity);
    void loadIndexFile(const QString &file);

    QString m_directory;
    DispatchQueue m_queue;
    mutable std::mutex m_lock;
    QHash<QString, VolumeIndex> m_volumes; // by identity
    QSet<QString> m_pendingSaves;
    std::mutex m_warnedLock;
    QSet<QString> m_warnedPaths; // guarded by m_warnedLock
    mutable QHash<QString, SidecarState> m_servedStates; // by standardized path, under m_lock
};

} // namespace fq
