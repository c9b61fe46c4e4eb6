// The viewer wiring of the running application; see ViewerWiring.h.
#include "app/ViewerWiring.h"

#include "app/CachedLevelSource.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "commands/PresetHoverPreview.h"
#include "platform/files/FilePath.h"
#include "thumbnails/TexturePreloader.h"
#include "window/NewContentView.h"

namespace fq {

void installViewerWiring(NewContentView &content)
{
    content.setFullscreenLevelSource(
        std::make_shared<CachedLevelSource>(MultiResolutionCache::shared(), TexturePreloader::shared()));

    PresetHoverPreviewCenter &hover = PresetHoverPreviewCenter::shared();
    // The listed image, else the selection's URL: an image chosen before its folder's listing
    // arrives (a search result, an open request) is previewed all the same.
    hover.setSelectedImageProvider([]() -> std::optional<QString> {
        const auto image = SelectionManager::shared().selectedImage();
        return image ? std::optional(image->url) : SelectionManager::shared().selectedImageURL();
    });
    hover.setRenderer([](const QString &imageURL, const RawDevelopClipboard::Payload &payload,
                          int pixels) -> std::optional<QImage> {
        QImage picture = MultiResolutionCache::shared().renderDevelopThumbnail(imageURL, payload, pixels);
        return picture.isNull() ? std::nullopt : std::optional(std::move(picture));
    });
}

void prefetchNeighbourLevels(const QString &imageURL, const QStringList &images)
{
    const qsizetype index = images.indexOf(imageURL);
    if (index < 0)
        return;
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    const auto &levels = MultiResolutionCache::allResolutions();
    cache.generateCachesForCurrentImage(path::canonicalImagePath(imageURL), levels, 1000);
    if (index > 0)
        cache.generateCachesForPreviousImage(path::canonicalImagePath(images[index - 1]), levels, 500);
    if (index + 1 < images.size())
        cache.generateCachesForNextImage(path::canonicalImagePath(images[index + 1]), levels, 500);
}

} // namespace fq
