// The full-screen viewer's levels from the preloader and the level cache; see CachedLevelSource.h.
#include "app/CachedLevelSource.h"

#include "cache/LevelImage.h"
#include "cache/MultiResolutionCache.h"
#include "cache/VectorDocumentRenderer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "thumbnails/TexturePreloader.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>

namespace fq {

namespace {

// The viewer's own image goes ahead of the grid's work.
constexpr int viewerPriority = 100;

} // namespace

// Both objects are held by reference and not owned, so they must outlive this source and also any
// rotation it has queued.
CachedLevelSource::CachedLevelSource(MultiResolutionCache &cache, TexturePreloader &preloader)
    : m_cache(cache)
    , m_preloader(preloader)
{ }

// Blocks the caller until the preloader's queue has run the lookup, so it must not be called from
// that queue. A pixel size without a matching level is a miss and never reaches the queue.
std::optional<QImage> CachedLevelSource::preloaded(const QString &imageURL, int pixels)
{
    const auto resolution = MultiResolutionCache::resolutionForPixelSize(pixels);
    if (!resolution)
        return std::nullopt;
    // The preloader's caches live on its own queue.
    std::optional<QImage> image
        = m_preloader.cacheQueue().sync([&] { return m_preloader.cachedTexture(imageURL, *resolution); });
    // A stored null image counts as a miss, so a caller that gets a value can draw it.
    if (image && image->isNull())
        return std::nullopt;
    return image;
}

void CachedLevelSource::setPriorityImage(const std::optional<QString> &imageURL)
{
    m_cache.setPriorityImage(imageURL);
}

bool CachedLevelSource::shouldBypassCache(const QString &imageURL)
{
    return m_cache.shouldBypassCache(imageURL);
}

bool CachedLevelSource::isLevelValid(const QString &imageURL, int pixels)
{
    const auto resolution = MultiResolutionCache::resolutionForPixelSize(pixels);
    // The test on `resolution` comes first, which makes the dereference valid and answers false
    // for a size without a level. The file's transform is looked up anew each time, so validity is
    // judged against its present state.
    return resolution && m_cache.isCacheValid(imageURL, *resolution, m_cache.xmpTransform(imageURL));
}

void CachedLevelSource::requestLevel(
    const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion)
{
    const auto resolution = MultiResolutionCache::resolutionForPixelSize(pixels);
    if (!resolution) {
        // Here the completion runs at once on the caller's thread, while a real request answers on
        // the cache's thread. Callers must cope with both.
        completion(std::nullopt);
        return;
    }
    m_cache.requestLevel(imageURL, *resolution, MultiResolutionCache::Lane::Visible, viewerPriority,
        [completion = std::move(completion)](const LevelImage &level) {
            // Decoded here, on the cache's thread, never on the main thread.
            QImage image = level ? level.image() : QImage();
            // A failed level and one that decodes to a null image both arrive as nullopt.
            completion(image.isNull() ? std::nullopt : std::optional(std::move(image)));
        });
}

void CachedLevelSource::generateLevels(const QString &imageURL, const QList<int> &pixels, std::function<void()> completion)
{
    QList<MultiResolutionCache::Resolution> levels;
    // Sizes without a level are dropped: of three sizes with one unknown, two levels are
    // generated. Duplicates are passed on as they are.
    for (int each : pixels) {
        if (const auto resolution = MultiResolutionCache::resolutionForPixelSize(each))
            levels.append(*resolution);
    }
    // With nothing left to generate the completion still runs, directly, so a waiting caller is
    // not left hanging.
    if (levels.isEmpty()) {
        completion();
        return;
    }
    // The resulting URLs are discarded, so completion means the work has ended and not that each
    // level exists. isLevelValid() gives that answer.
    m_cache.generateCaches(imageURL, levels, MultiResolutionCache::Lane::Visible, viewerPriority, false,
        [completion = std::move(completion)](const LevelURLs &) { completion(); });
}

void CachedLevelSource::applyRotation(
    const QString &imageURL, int step, std::function<void(std::optional<int>, QString)> completion)
{
    // The undo transaction is made on the calling thread, before the work is queued, and may be
    // null.
    auto transaction = SidecarUndoHook::makeTransaction(QCoreApplication::translate("BrowserUndo", "Rotate"));
    // The block captures the cache and not `this`, so this source may be destroyed before the
    // rotation runs.
    MultiResolutionCache *cache = &m_cache;
    MultiResolutionCache::rotationQueue().async([cache, imageURL, step, transaction, completion = std::move(completion)] {
        cache->applyRotation(imageURL, transaction, step,
            [completion](const Expected<XMPOrientation, XMPWriteError> &rotated) {
                // Success gives the new EXIF orientation with an empty text, for example 6 and "".
                // Failure gives nullopt with the error's description.
                if (rotated)
                    completion(rotated.value().exifValue(), QString());
                else
                    completion(std::nullopt, rotated.error().description());
            });
        // Finished only after applyRotation() has returned, whether or not the rotation succeeded,
        // so the transaction is not left open.
        if (transaction)
            transaction->finish();
    });
}

QImage CachedLevelSource::placeholder(const QString &imageURL, int pixels)
{
    // Made from the URL and size alone, without asking the cache or the preloader.
    return makeVectorPlaceholder(imageURL, pixels);
}

} // namespace fq
