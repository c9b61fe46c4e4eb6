/*
 * Keeps the list of tiles the view needs and sees that the missing ones are loaded. An update
 * recomputes the list, loadVisibleTiles passes the gaps to the loader, and each result returns
 * from the decode queue to this manager's queue, where it is stored and announced. Running these
 * steps on one serial queue lets the list and the set of loading keys go without a lock; only the
 * shared tile cache has its own.
 */
#include "viewers/TileManager.h"

namespace fq {

std::shared_ptr<TileManager> TileManager::create(const ImageDocument &document, std::shared_ptr<TileCache> cache)
{
    return std::shared_ptr<TileManager>(new TileManager(document, std::move(cache)));
}

TileManager::TileManager(const ImageDocument &document, std::shared_ptr<TileCache> cache)
    : m_imageDocument(document)
    , m_tileCache(std::move(cache))
    , m_tileLoader(TileLoader::create())
    , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.tilemanager")))
{ }

void TileManager::setTileStored(std::function<void()> tileStored)
{
    std::weak_ptr<TileManager> weak = weak_from_this();
    m_queue.async([weak, tileStored = std::move(tileStored)] {
        if (const auto self = weak.lock())
            self->m_tileStored = tileStored;
    });
}

// Only replaces the list; no load starts until loadVisibleTiles is called. Calls queued after this
// one see the new list.
void TileManager::update(QSizeF viewPoints, double backingScale, const ImageTransform &transform)
{
    std::weak_ptr<TileManager> weak = weak_from_this();
    m_queue.async([weak, viewPoints, backingScale, transform] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_viewPoints = viewPoints;
        self->m_backingScale = backingScale;
        self->m_currentTransform = transform;
        self->m_visibleTiles = tiles::visibleTiles(self->m_imageDocument, viewPoints, backingScale, transform);
    });
}

// Waits for the work queued before it, so an update just posted by the same thread is already
// counted in. It must not be called from the manager's own queue, which would wait for itself.
QList<TileInfo> TileManager::visibleTiles() const
{
    return m_queue.sync([this] { return m_visibleTiles; });
}

void TileManager::loadVisibleTiles()
{
    std::weak_ptr<TileManager> weak = weak_from_this();
    m_queue.async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        for (const TileInfo &tile : std::as_const(self->m_visibleTiles)) {
            {
                // Held for the lookup only, so that drawing, which takes the same lock, is not
                // held up by the request to the loader.
                std::lock_guard guard(self->m_tileCache->lock);
                if (self->m_tileCache->cache.contains(tile.key))
                    continue;
            }
            if (self->m_loadingTiles.contains(tile.key))
                continue;
            // Marked before the request and unmarked in tileLoaded, so repeated frames do not ask
            // twice for one tile.
            self->m_loadingTiles.insert(tile.key);
            self->m_tileLoader->loadTile(self->m_imageDocument, tile.key,
                [weak](const TileKey &key, TileLoader::Result result) {
                    if (const auto manager = weak.lock())
                        manager->tileLoaded(key, std::move(result));
                });
        }
    });
}

// Called on the decode queue, hence the hop before any queue-owned state is touched.
void TileManager::tileLoaded(const TileKey &key, TileLoader::Result result)
{
    std::weak_ptr<TileManager> weak = weak_from_this();
    m_queue.async([weak, key, result = std::move(result)] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Comes before the test for failure; otherwise a failed key would stay marked and be
        // skipped from then on.
        self->m_loadingTiles.remove(key);
        // A failed tile is asked for again by the next frame that still shows it.
        if (!result)
            return;
        // Stored before the callback, so a redraw it sets off can find the tile.
        self->m_tileCache->store(key, result.value());
        if (self->m_tileStored)
            self->m_tileStored();
    });
}

} // namespace fq
