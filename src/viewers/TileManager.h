// Decides which tiles the tiled viewer needs: from the view's size and transform it picks a
// pyramid level and the tiles that cover the view, nearest the centre first, asks the tile loader
// for those neither cached nor loading, and stores each finished tile in the tile cache. Its
// state lives on the serial queue "com.fenquill.tilemanager"; every call returns at once except
// visibleTiles(), which copies the list from the queue.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "viewers/ImageDocument.h"
#include "viewers/TileCache.h"
#include "viewers/TileGeometry.h"
#include "viewers/TileLoader.h"

#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace fq {

class TileManager : public std::enable_shared_from_this<TileManager>
{
public:
    static std::shared_ptr<TileManager> create(const ImageDocument &document, std::shared_ptr<TileCache> cache);

    // The view's size in points, the device pixels per point and the transform.
    void update(QSizeF viewPoints, double backingScale, const ImageTransform &transform);
    void loadVisibleTiles();
    QList<TileInfo> visibleTiles() const;
    // Runs on the manager's queue after a tile was stored; the view hops to the GUI thread to draw
    // again, since it draws on demand.
    void setTileStored(std::function<void()> tileStored);

    const ImageDocument &imageDocument() const { return m_imageDocument; }
    const std::shared_ptr<TileCache> &tileCache() const { return m_tileCache; }
    const std::shared_ptr<TileLoader> &tileLoader() const { return m_tileLoader; }
    DispatchQueue queue() const { return m_queue; }
    // Queue only.
    bool isLoading(const TileKey &key) const { return m_loadingTiles.contains(key); }

private:
    TileManager(const ImageDocument &document, std::shared_ptr<TileCache> cache);
    void tileLoaded(const TileKey &key, TileLoader::Result result);

    const ImageDocument m_imageDocument;
    const std::shared_ptr<TileCache> m_tileCache;
    const std::shared_ptr<TileLoader> m_tileLoader;
    DispatchQueue m_queue;
    // Queue-owned.
    QSizeF m_viewPoints;
    double m_backingScale = 1;
    ImageTransform m_currentTransform;
    QList<TileInfo> m_visibleTiles;
    QSet<TileKey> m_loadingTiles;
    std::function<void()> m_tileStored;
};

} // namespace fq
