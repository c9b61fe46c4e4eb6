// The offline shadow of unplugged disks: a record of the folders browsed on external disks, so
// that they can still be browsed, and their files answered for, while the disk is unplugged.
#pragma once

#include "browser/BrowserHooks.h"
#include "cache/XMPTransformState.h"
#include "originals/OfflineDiskShadowIndex.h"
#include "originals/VolumeProbe.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>

namespace fq {

// Any thread. One index per disk, keyed by its volume key (the filesystem UUID, else "name-" and
// the mount folder's name), lives in memory under one lock and is saved as
// "OfflineDisks/<volume key>/index.json" in the application support folder, 2 s after a change, on
// the serial queue "com.tarnwick.offline-shadow"; beside it, "sidecars" holds copies of the disk's
// sidecars. Edits made while the disk is away go into those copies and are written back when it
// returns. Loading, recording, re-keying and reconciling run on the same queue; favourite folders
// are walked on a background thread, and neutral renders are made on "com.tarnwick.offline-neutral"
// while the level cache is idle.
class OfflineDiskShadow
{
public:
    using FileEntry = OfflineDiskShadowFileEntry;
    using FolderEntry = OfflineDiskShadowFolderEntry;
    using Index = OfflineDiskShadowIndex;

    // The develop state and cache-name suffix served for a file on a missing disk.
    struct SidecarState {
        std::optional<XMPTransformState> transform;
        std::optional<QString> suffix;
    };

    // What the neutral renders need of the level cache (tests replace it; by default the shared
    // level cache).
    struct NeutralRenderCache {
        std::function<bool()> isIdle;
        // Both the large neutral level and its validity record are cached.
        std::function<bool(const QString &imagePath)> hasNeutralRender;
        // Renders the large and medium neutral levels, synchronously.
        std::function<void(const QString &imagePath)> renderNeutralLevels;
    };

    static OfflineDiskShadow &shared();
    // A shadow keeping its files in `supportFolder` (the shared one: the application support folder)
    // and asking `probe` about disks (by default the platform's volume helper).
    explicit OfflineDiskShadow(const QString &supportFolder = {}, std::shared_ptr<VolumeProbe> probe = {});
    // Stops the walk and the neutral renders and waits for queued work; unsaved changes are lost
    // unless flushDirtyIndexes ran.
    ~OfflineDiskShadow();
    OfflineDiskShadow(const OfflineDiskShadow &) = delete;
    OfflineDiskShadow &operator=(const OfflineDiskShadow &) = delete;

    // ---- Replaceable services (set before use; tests replace them)
    // Renames an image's cached levels after its disk moved.
    std::function<void(const QString &oldPath, const QString &newPath)> rekeyCache;
    // The cached variants of an image, (cache suffix, develop state) in the cache's order.
    std::function<QList<std::pair<QString, XMPTransformState>>(const QString &imagePath)> cachedVariants;
    // Keeps an offline edit that lost to the disk in the image's edit history.
    std::function<void(const QString &imagePath, const QString &packetText)> recordOfflineVersion;
    // The image file's own EXIF orientation, 1 to 8.
    std::function<std::optional<int>(const QString &imagePath)> readEXIFOrientation;
    // Hands a sidecar changed by an offline edit or a write-back to shared folders or library sync
    // (main queue). Unset: nobody is told.
    std::function<void(const QString &imagePath)> routeSidecarChangeToSync;
    // Blocks the calling thread: the walk's and the neutral renders' pauses.
    std::function<void(Clock::Duration)> sleep;
    NeutralRenderCache neutralCache;

    // ---- Index, files and loading
    // Queues the loading of every index (and, once, the move of the earlier format's files) on the
    // shadow's queue; posts "OfflineDiskShadowDidLoad" on the main queue when done.
    void loadAll();
    // The disk's volume key, from its mount point.
    QString volumeKey(const QString &mountPoint) const;
    // Saves the changed indexes 2.0 s from now, unless a save is already waiting.
    void scheduleSave();
    // Writes every changed index now and waits for it (termination).
    void flushDirtyIndexes();
    // The recorded files of one folder by name (the first of a name wins); empty when unknown.
    QHash<QString, FileEntry> fileEntriesByName(const QString &key, const QString &folderKey) const;
    std::optional<FileEntry> indexedFileEntry(const QString &key, const QString &folderKey, const QString &name) const;
    bool isPendingOfflineEdit(const QString &key, const QString &folderKey, const QString &name) const;
    // A copy of the disk's index (tests, benchmarks).
    std::optional<Index> index(const QString &key) const;
    // Where the disk's index and sidecar copies live.
    std::optional<QString> diskFolder(const QString &key) const;

    // ---- Volumes, walks and listings
    // Answers the browsing model's calls (BrowserHooks) from this shadow; called once at launch.
    void installBrowserHooks();
    // The disk is back: no longer missing; when it was recorded at another mount point, the index
    // follows it and the previous mount point is answered.
    std::optional<QString> volumeDidMount(const QString &mountPath);
    // The disk went away: when it is shadowed it becomes missing (answered true).
    bool volumeDidUnmount(const QString &mountPath);
    // Reconciles the offline edits of the disk mounted there on the shadow's queue, then calls
    // `completion` (when given) on the main queue.
    void scheduleReconcile(const QString &mountPath, std::function<void()> completion);
    // Walks those folders that lie on mounted external disks, breadth first, in the background,
    // once the indexes are loaded; a later call stops an earlier walk at its next folder.
    void refreshVolumes(const QStringList &urls);
    // Records a browsed folder of a mounted external disk. Returns at once.
    void recordListing(const QString &folder, const QList<BrowserItem> &items);
    // Records one folder now, on the calling thread (the walk's, the shadow's queue).
    void recordFolder(const QString &key, const QString &mountPoint, const QString &folderKey,
        const QStringList &subfolderNames, const QStringList &imageURLs);
    // The recorded listing of a folder of a missing disk; none for anything else.
    std::optional<OfflineListing> listing(const QString &folder) const;
    // Once per folder after its disk moved: re-keys the cached levels of its recorded images from
    // the old mount points to the current one. Returns at once.
    void rekeyFolderIfMoved(const QString &folder);

    // ---- Answers for files on missing disks
    bool isOnMissingDisk(const QString &path) const;
    std::optional<QString> missingMountPoint(const QString &path) const;
    std::optional<QString> volumeKeyForMountPoint(const QString &mountPoint) const;
    std::optional<FileEntry> fileEntry(const QString &imagePath) const;
    // Logs once per path that a shadowed file has no recorded EXIF orientation.
    void warnUnknownOrientation(const QString &imagePath);
    std::optional<QString> shadowSidecarURL(const QString &imagePath, bool createFolders) const;
    // The name of an image's sidecar copy: the recorded one, else the name the sidecar writer
    // would choose.
    QString shadowSidecarName(const QString &key, const QString &folderKey, const QString &imagePath) const;
    SidecarState sidecarState(const QString &imagePath);
    void forgetServedState(const QString &imagePath);

    // ---- Offline edits
    // Records a sidecar written for an image on a missing disk as a pending offline edit.
    void noteSidecarEdited(const QString &imagePath);
    // Relative paths of the disk's offline edits waiting for a reconcile.
    QStringList pendingOfflineEdits(const QString &mountPath) const;

    // ---- Neutral renders
    // Queues those images of a recorded folder that need a neutral render (at most 2000 wait).
    void queueNeutralRenders(const QStringList &imageURLs, const QString &folderKey);
    QStringList pendingNeutralRenders() const;

    DispatchQueue queue() const { return m_io; }
    // Waits for queued loading, recording, saving and reconciling (tests).
    void flushForTesting() const;
    // Waits for the walk and the neutral renders to finish (tests).
    void waitForBackgroundWorkForTesting() const;

private:
    // A file of a shadowed disk: its disk's key and mount point, folder key and name.
    struct Location {
        QString key;
        QString mountPoint;
        QString folderKey;
        QString name;
    };

    std::optional<Location> locateOnMissingDisk(const QString &imagePath) const;
    static std::optional<QString> folderKeyFor(const QString &folder, const QString &mountPoint);
    static QString relativeFile(const QString &folderKey, const QString &name);
    QString sidecarFolder(const QString &key, const QString &folderKey) const;
    void ensureDirectory(const QString &folder) const;
    void markDirty(const QString &key);
    void loadIndexes();
    void moveEarlierIndexes();
    void saveDirtyIndexes();
    void recomputeMissing();
    void walkVolumes(const QStringList &roots, qint64 generation);
    void rekeyFolder(const QStringList &previousMountPoints, const QString &folderKey, const QStringList &names,
        const QString &folder, const QString &key);
    void updateFileEntry(const Location &location, const std::function<void(FileEntry &)> &change);
    void addPendingOfflineEdit(const Location &location);
    void recordOfflineEdit(const Location &location, const QString &imagePath);
    void reconcile(const QString &mountPath);
    void refreshShadowCopy(const Location &location, const QString &imagePath);
    bool writeConflictCopy(const QString &text, const QString &imagePath) const;
    void startNeutralPump();
    void runNeutralPump();
    bool isNeutralTargetGone(const QString &imagePath) const;
    void announce(const QString &imagePath) const;

    QString m_supportFolder;
    std::shared_ptr<VolumeProbe> m_probe;
    DispatchQueue m_io;
    DispatchQueue m_neutralQueue;
    DispatchGroup m_background;

    // Shared by the per-image answers (read from many threads at once), exclusive for changes.
    mutable std::shared_mutex m_lock;
    QHash<QString, Index> m_indexes; // by volume key
    QSet<QString> m_missing; // mount points
    std::atomic<int> m_missingCount { 0 }; // spares the lock when nothing is missing
    QSet<QString> m_dirty;
    mutable QSet<QString> m_createdDirectories;
    QHash<QString, XMPTransformState> m_servedStates; // by standardized path
    QHash<QString, std::optional<QString>> m_servedSuffixes;
    // Sidecar redirects already answered, by standardized image path; forgotten whenever an index or
    // a disk changes.
    mutable QHash<QString, QString> m_sidecarLocations;
    QStringList m_neutralPending;
    QSet<QString> m_neutralQueued;
    bool m_neutralPumpRunning = false;
    qint64 m_walkGeneration = 0;
    QSet<QString> m_loggedUnknownOrientation;
    bool m_saveScheduled = false;
    bool m_stopping = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace fq
