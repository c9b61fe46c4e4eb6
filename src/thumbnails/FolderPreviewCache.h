// Composite previews of folder cells: up to four images of the folder (or of its subfolders) as a
// 2 × 2 grid of rounded tiles, kept in memory and on disk, rebuilt when a source image changes.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/notifications/NotificationCenter.h"
#include "thumbnails/ThumbnailLevelSource.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <mutex>

namespace fq {

class ThumbnailScheduler;

// Any thread. Generations run on the concurrent "com.fenquill.folderpreview.composite", at most
// two at once; invalidations on the serial "fenquill.folderpreview.invalidation". Locks are never
// nested. A completion is called exactly once: at once on the caller's thread when the answer is
// known (in memory, or a folder known to be empty), else later on the main queue.
//
// A composite with fewer tiles than it had usable sources (a tile's level was withdrawn from the
// prefetch lane by a folder change, or not produced yet) is neither kept nor written: the folder
// is asked again later and gets its whole composite. A build whose tiles were withdrawn is not a
// failed attempt.
class FolderPreviewCache : public std::enable_shared_from_this<FolderPreviewCache>
{
public:
    using Completion = std::function<void(const QImage &)>;
    static constexpr int MaxCacheSize = 100;
    static constexpr int CompositeSide = 512;

    static FolderPreviewCache &shared();
    // A cache over `levels`, writing its files below `diskDirectory`; `scheduler` (not owned, may
    // be null) receives the pre-warm requests.
    static std::shared_ptr<FolderPreviewCache> create(std::shared_ptr<ThumbnailLevelSource> levels,
        const QString &diskDirectory, ThumbnailScheduler *scheduler);
    ~FolderPreviewCache();

    void setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels);

    void requestPreview(const QString &folder, bool prewarm, Completion completion);
    // Starts, 5 s later, a background walk of the folder's subfolders that builds missing
    // composites; a newer crawl stops an older one.
    void scheduleCrawl(const QString &folder, int maxDepth, int maxFolders);
    QImage cachedPreview(const QString &folder) const;
    bool isKnownEmpty(const QString &folder) const;
    // Drops the composites built from the image and builds them again (the "CacheInvalidated"
    // observer calls it); posts "TWFolderPreviewDidChange" for each rebuilt one.
    void invalidatePreviews(const QString &imageURL);

    QString diskURL(const QString &folder) const;
    int failedAttempts(const QString &folder) const;

    // Up to four image files, nearest first: the folder, then its subfolders, breadth first, two
    // levels deep; none when the folder cannot be listed.
    static std::optional<QStringList> collectSources(const QString &folder);
    static void sortURLsByName(QStringList &urls);
    static QImage drawComposite(const QList<QImage> &tiles);

    DispatchQueue invalidationQueue() const { return m_invalidationQueue; }

private:
    FolderPreviewCache(std::shared_ptr<ThumbnailLevelSource> levels, const QString &diskDirectory,
        ThumbnailScheduler *scheduler);
    void observe();

    struct Composite {
        QImage image;
        bool failed = false;
        bool incomplete = false;
        QStringList sources;
    };

    std::shared_ptr<ThumbnailLevelSource> levels() const;
    void generatePreview(const QString &folder, bool prewarm);
    Composite makeComposite(const QString &folder);
    QImage loadFromDisk(const QString &folder) const;
    bool loadDiskPreview(const QString &folder);
    void store(const QString &folder, const QImage &image, const QStringList &sources);
    void complete(const QString &folder, const QImage &image);
    void crawlStep(qint64 generation, QStringList folders, int index);
    bool crawlIsCurrent(qint64 generation) const;

    mutable std::mutex m_cacheLock;
    QHash<QString, QImage> m_cache;
    QHash<QString, QStringList> m_compositeSources;
    mutable std::mutex m_generatingLock;
    QHash<QString, QList<Completion>> m_pendingCompletions;
    mutable std::mutex m_emptyFoldersLock;
    QSet<QString> m_emptyFolders;
    QHash<QString, int> m_failedAttempts;
    mutable std::mutex m_crawlLock;
    qint64 m_crawlGeneration = 0;
    mutable std::mutex m_levelsLock;
    std::shared_ptr<ThumbnailLevelSource> m_levels;

    QString m_diskDirectory;
    ThumbnailScheduler *m_scheduler = nullptr;
    DispatchQueue m_compositeQueue;
    DispatchQueue m_invalidationQueue;
    DispatchSemaphore m_compositeSlots { 2 };
    NotificationCenter::ObserverToken m_observer;
};

} // namespace fq
