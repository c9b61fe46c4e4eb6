// Keeps the open folder's two smallest cached levels decoded in memory, ready for the full-screen
// viewer to upload as textures, so it shows an image at once before it reads a level file.
#pragma once

#include "cache/ThumbnailMemoryBudget.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "thumbnails/ThumbnailLevelSource.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <memory>
#include <mutex>
#include <optional>

namespace fq {

// A "texture" here is an RGBA8888 image (premultiplied, no mipmaps) that the viewer hands to
// glTexImage2D unchanged; the GL upload belongs to the viewer's context. The two caches, the
// visible range and the folder index live on the serial queue "com.fenquill.texturepreloader"
// (the viewer reads through cachedTexture inside a sync block there); generation and running
// flags under their own lock; the published counts change on the main queue.
//
// An invalidation (a changed or rotated image) removes the image's textures, and a texture whose
// load began before the latest invalidation of its image is dropped when it arrives, so the viewer
// never shows pre-edit pixels.
//
// Besides their count limits, the two caches together keep within what the memory budget leaves
// them after the grid: beyond it the textures farthest from the visible anchor go first, down to
// 90 % of the allowance, after an insertion and whenever the grid's share grows.
class TexturePreloader : public QObject
{
    Q_OBJECT
public:
    using Resolution = MultiResolutionCache::Resolution;
    static constexpr int Limit256 = 2000;

    static TexturePreloader &shared();
    explicit TexturePreloader(std::shared_ptr<ThumbnailLevelSource> levels, QObject *parent = nullptr);
    ~TexturePreloader() override;

    void setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels);
    // The budget the textures count against (the shared one by default); main thread, before use.
    void setMemoryBudget(ThumbnailMemoryBudget *budget);

    // Main thread.
    void warmRAM(const QStringList &urls, const QString &folder);
    void clearCache();
    // Any thread; return at once.
    void noteVisibleTiles(int count, int anchor);
    void invalidate(const QString &url);
    // On cacheQueue() only.
    std::optional<QImage> cachedTexture(const QString &url, Resolution resolution) const;

    DispatchQueue cacheQueue() const { return m_cacheQueue; }
    // The queue the passes run on (a global background queue by default).
    void setPassQueueForTesting(const DispatchQueue &queue) { m_passQueue = queue; }

    static QStringList centredWindow(const QStringList &urls, int anchor, int size);

    // Published on the main thread.
    int preloadedCount256() const { return m_preloaded256; }
    int preloadedCount512() const { return m_preloaded512; }
    int totalToPreload() const { return m_total; }
    bool isPreloading() const { return m_isPreloading; }
    // Textures and their bytes now resident (synchronous on cacheQueue).
    QPair<int, qint64> residentTextures(Resolution resolution) const;

Q_SIGNALS:
    void progressChanged();

private:
    struct Pass;
    struct StepGate;
    std::shared_ptr<ThumbnailLevelSource> levels() const;
    // Runs the step on the pass queue, after `delay` seconds if given, unless this preloader is
    // being destroyed by then.
    void scheduleStep(std::shared_ptr<Pass> pass, int index, std::optional<double> delay = std::nullopt);
    void runStep(std::shared_ptr<Pass> pass, int index);
    void endPass(const std::shared_ptr<Pass> &pass, bool dropped);
    bool isCurrent(qint64 generation) const;
    int ceiling512() const;
    void evictIfNeeded(QHash<QString, QImage> &cache, int limit, const QString &label);
    // cacheQueue: removes the farthest textures of both caches while their bytes exceed the
    // allowance, then reports what is kept.
    void keepWithinBudget();
    qint64 distanceFromAnchor(const QString &url) const;
    void insertTexture(QHash<QString, QImage> &cache, const QString &url, const QImage &texture);
    void removeTexture(QHash<QString, QImage> &cache, const QString &url);
    void noteEvicted(const QString &label, int evicted, int resident, int limit);
    void installShrinkHandler();
    void bumpPublished(Resolution resolution);

    // cacheQueue
    QHash<QString, QImage> m_cache256;
    QHash<QString, QImage> m_cache512;
    int m_visibleTileCount = 0;
    int m_visibleAnchor = 0;
    QHash<QString, int> m_folderIndex;
    QHash<QString, qint64> m_invalidatedAt;
    qint64 m_invalidationSerial = 0;
    QHash<QString, int> m_evictionTally;
    double m_lastEvictionLog = 0;
    qint64 m_bytes = 0;
    ThumbnailMemoryBudget *m_budget = &ThumbnailMemoryBudget::shared();

    mutable std::mutex m_generationLock;
    qint64 m_generation = 0;
    bool m_preloadRunning = false;
    std::shared_ptr<ThumbnailLevelSource> m_levels;

    QString m_currentFolder;
    bool m_hasFolder = false;
    int m_preloaded256 = 0;
    int m_preloaded512 = 0;
    int m_total = 0;
    bool m_isPreloading = false;

    DispatchQueue m_cacheQueue;
    DispatchQueue m_passQueue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<StepGate> m_stepGate;
    QList<NotificationCenter::ObserverToken> m_observers;
};

} // namespace fq
