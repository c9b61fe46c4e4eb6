// The grid's preset hover preview; see GridHoverPreview.h.
#include "grid/GridHoverPreview.h"

#include "cache/MultiResolutionCache.h"
#include "grid/FQGridView.h"

namespace fq {

// Lends a cell the rendered preview and gives its thumbnail back afterwards. hoverPreviewPixelSize
// notes the image and size in m_tier, prepareHoverPreview keeps the cached level in m_original,
// showHoverPreview sends the picture to the view, and endHoverPreview empties both records and
// restores the cell. The calls build on each other in that order.
GridHoverPreview::GridHoverPreview(
    FQGridView *view, std::function<std::optional<qint64>(const QString &)> requestedSize)
    : cachedLevel([](const QString &url, int pixelSize) {
        const auto level = MultiResolutionCache::resolutionForPixelSize(pixelSize);
        const LevelImage image
            = level ? MultiResolutionCache::shared().cachedImage(url, *level) : LevelImage();
        return image ? image.image() : QImage();
    })
    , m_view(view)
    , m_requestedSize(std::move(requestedSize))
{ }

int GridHoverPreview::pixelSizeForCell(double thumbnailSize, double backingScale)
{
    const double x = backingScale * thumbnailSize;
    // Each limit lies above its level, so a slightly larger cell keeps the smaller one: 280 points
    // at scale 1 stay at 256, and at scale 2 the 560 pixels take 512.
    if (x <= 300)
        return 256;
    if (x <= 640)
        return 512;
    if (x <= 1280)
        return 1024;
    return 2048;
}

std::optional<int> GridHoverPreview::hoverPreviewPixelSize(const QString &imageURL)
{
    if (!m_view || !m_view->window())
        return std::nullopt;
    const auto &items = m_view->items();
    const bool listed = std::any_of(items.begin(), items.end(),
        [&](const FQGridItemPtr &item) { return item->url == imageURL; });
    if (!listed)
        return std::nullopt;
    int size = 0;
    if (const auto requested = m_requestedSize ? m_requestedSize(imageURL) : std::nullopt)
        size = int(*requested);
    else
        size = pixelSizeForCell(m_view->thumbnailSize(), m_view->backingScale());
    std::lock_guard lock(m_lock);
    m_tier = Tier { imageURL, size };
    return size;
}

void GridHoverPreview::prepareHoverPreview(const QString &imageURL)
{
    int pixelSize = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_tier || m_tier->url != imageURL)
            return;
        // The first thumbnail captured for an image is the one to put back, preset after preset.
        if (m_original && m_original->url == imageURL)
            return;
        pixelSize = m_tier->pixelSize;
    }
    // Levels go 256, 512, 1024, 2048: the one at or above the requested size.
    const int level = pixelSize <= 256 ? 256
        : pixelSize <= 512             ? 512
        : pixelSize <= 1024            ? 1024
                                       : 2048;
    // The lock is free during the lookup, so main-thread calls need not wait for the cache.
    const QImage image = cachedLevel ? cachedLevel(imageURL, level) : QImage();
    std::lock_guard lock(m_lock);
    // A null image is stored too: it tells endHoverPreview to invalidate the thumbnail instead of
    // restoring it.
    m_original = Original { imageURL, pixelSize, image };
}

void GridHoverPreview::showHoverPreview(const QImage &picture, const QString &imageURL)
{
    int pixelSize = 0;
    {
        std::lock_guard lock(m_lock);
        // The size kept with the original comes first; m_tier serves while no original is stored
        // for this image.
        if (m_original && m_original->url == imageURL)
            pixelSize = m_original->pixelSize;
        else if (m_tier && m_tier->url == imageURL)
            pixelSize = m_tier->pixelSize;
        else
            return;
    }
    if (m_view)
        m_view->setThumbnail(picture, imageURL, pixelSize);
}

void GridHoverPreview::endHoverPreview()
{
    std::optional<Original> original;
    {
        std::lock_guard lock(m_lock);
        // Taking the record out under the lock lets the view be called without it, and a second
        // call finds nothing to restore.
        original.swap(m_original);
        m_tier.reset();
    }
    if (!original || !m_view)
        return;
    if (!original->image.isNull())
        m_view->setThumbnail(original->image, original->url, original->pixelSize);
    else
        m_view->invalidateThumbnail(original->url);
}

} // namespace fq
