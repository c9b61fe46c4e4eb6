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
// and left alone.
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
    // on the main queue (also when there was nothing to reconcile).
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
    // Records a sidecar written for an image on a missing volume; nothing for any other.
    void noteSidecarEdited(const QString &imagePath);

private:
    struct FileRecord {
        QString name;
        double mtime = 0; // seconds since 1970
        qint64 size = 0;
        bool hasSidecar = false;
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
    };

    // Under m_lock.
    VolumeIndex *indexForPath(const QString &path);
    const VolumeIndex *indexForPath(const QString &path) const;
    const FileRecord *fileRecord(const QString &imagePath) const;
    static QString relativeFolder(const QString &folder, const QString &mountPath);
    QString indexFile(const QString &identity) const;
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
};

} // namespace fq
