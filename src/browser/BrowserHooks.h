// What the browsing model asks of the modules above it (the image level cache, thumbnails and
// previews, library sync, the offline-disk shadow, the search index, the browser commands). Each is a slot those modules
// fill at launch; an empty slot means the service is absent and the model goes on without it.
#pragma once

#include "browser/ImageFile.h"
#include "platform/hooks/HookSlots.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

// A folder of a missing disk as the offline-disk shadow recorded it.
struct OfflineListing {
    struct File {
        QString url;
        QDateTime modificationDate;
        bool hasSidecar = false;
    };
    QStringList subfolders; // urls, in the recorded order
    QList<File> files;
};

struct BrowserHooks {
    BrowserHooks() = delete;

    // ---- image level cache ----
    // The folder whose images the cache serves first (standardized), or none.
    static inline LaunchHook<void(const std::optional<QString> &folder)> setPriorityDirectory;
    // Drops prefetch work still queued for the folder left behind.
    static inline LaunchHook<void()> cancelQueuedPrefetch;
    // Registers the image and its sidecars for change monitoring. Any thread.
    static inline LaunchHook<void(const QString &imageURL)> monitorSidecars;
    // Drops the cached levels of an image whose source changed since they were made. Background.
    static inline LaunchHook<void(const QString &imageURL)> invalidateIfSourceChanged;
    // Makes the grid-tier level of each image at once, outside the cache's work queue.
    static inline LaunchHook<void(const QStringList &imageURLs)> primeLeadingImages;

    // ---- thumbnails and previews ----
    // Starts the scheduler's background walk of the folder's levels.
    static inline LaunchHook<void(const QString &folder, const QStringList &imageURLs)> startFolder;
    // Warms in-memory textures of the images.
    static inline LaunchHook<void(const QList<ImageFile> &images, const QString &folder)>
        preloadImages;
    // Prepares subfolder preview composites, breadth first, after the preview cache's delay.
    static inline LaunchHook<void(const QString &folder, int depth, int limit)> scheduleCrawl;
    static inline LaunchHook<void(const QString &favoriteURL, bool force)> refreshFavoritePreview;
    static inline LaunchHook<void(const QString &favoriteURL)> removeFavoritePreview;

    // ---- library sync ----
    static inline LaunchHook<void(const QString &folder, const QList<ImageFile> &images)>
        enrollFolder;

    // ---- search index ----
    static inline LaunchHook<void(const QString &folder, const QList<BrowserItem> &entries)>
        ingestFolder;
    static inline LaunchHook<void(const QString &mountPath, bool available)> setVolumeAvailability;
    static inline LaunchHook<void(const QList<ImageFile> &images, const QStringList &favoriteURLs)>
        reconcileCatalog;

    // ---- offline-disk shadow ----
    static inline LaunchHook<void(const QString &folder, const QList<BrowserItem> &entries)>
        recordListing;
    static inline LaunchHook<void(const QString &folder)> rekeyFolderIfMoved;
    // The previous mount path when the disk was last seen elsewhere.
    static inline LaunchHook<std::optional<QString>(const QString &mountPath)> volumeDidMount;
    // Reconciles offline sidecar edits; calls the completion on the main queue.
    static inline LaunchHook<void(const QString &mountPath, std::function<void()> completion)>
        scheduleReconcile;
    static inline LaunchHook<void(const QStringList &urls)> refreshVolumes;
    static inline LaunchHook<bool(const QString &mountPath)> volumeDidUnmount;
    // The recorded listing of a folder on a missing disk, or none. Main thread.
    static inline LaunchHook<std::optional<OfflineListing>(const QString &folder)> offlineListing;

    // ---- shared folders ----
    // The preview files of a folder whose photo's original lies beside them: the listing shows the
    // original alone. Background, for every folder listed.
    static inline LaunchHook<QStringList(const QString &folder)> previewsBesideOriginals;

    // ---- browser commands ----
    // Finishes (or undoes) the renames and image turns in the folder that were killed halfway;
    // before the listing sweeps the staging copies they left, which finishing one may still need.
    // Background.
    static inline LaunchHook<void(const QString &folder)> finishInterruptedTurns;

    // Calls the slot when it is filled.
    template <class R, class... Args, class... Given>
    static void call(const LaunchHook<R(Args...)> &hook, Given &&...args)
    {
        if (const auto *function = hook.get())
            (*function)(std::forward<Given>(args)...);
    }

    // Every slot by name, filled or not.
    static HookSlots hookSlots();
    // Empties every slot (tests).
    static void resetForTesting();
};

} // namespace fq
