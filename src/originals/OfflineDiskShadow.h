// The offline shadow of unplugged disks: what other modules ask about files on disks that are not
// mounted. It keeps no volumes yet, so every answer is "not on a missing disk".
#pragma once

#include "cache/XMPTransformState.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

#include <mutex>
#include <optional>

namespace fq {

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
    OfflineDiskShadow();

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
    DispatchQueue m_queue;
    std::mutex m_warnedLock;
    QSet<QString> m_warnedPaths; // guarded by m_warnedLock
};

} // namespace fq
