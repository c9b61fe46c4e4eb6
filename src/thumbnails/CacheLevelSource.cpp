// The cache-backed level source; see CacheLevelSource.h.
#include "thumbnails/CacheLevelSource.h"

#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "platform/files/FilePath.h"

namespace fq {

namespace {

// Adapts the shared level cache to the interface the thumbnail services call, turning its level
// files and state into plain images and flags. Most methods forward a single call;
// generateTinyLevel holds the real logic, choosing where the finished image comes from and telling
// a withdrawn job from a failed one. The cache pointer is the only state, and it is fixed at
// construction.
QString cachePath(const QString &url)
{
    return path::canonicalImagePath(url);
}

} // namespace

CacheLevelSource::CacheLevelSource(std::shared_ptr<MultiResolutionCache> cache)
    : m_cache(std::move(cache))
{
}

bool CacheLevelSource::isKnownUndecodable(const QString &url)
{
    return m_cache->isKnownUndecodable(cachePath(url));
}

bool CacheLevelSource::shouldBypassCache(const QString &url)
{
    return m_cache->shouldBypassCache(cachePath(url));
}

bool CacheLevelSource::isCacheValid(const QString &url, Resolution resolution)
{
    const QString path = cachePath(url);
    // The same converted path serves the transform lookup and the validity check, so both speak of
    // the same image.
    return m_cache->isCacheValid(path, resolution, m_cache->xmpTransform(path));
}

void CacheLevelSource::generateCaches(
    const QString &url, const QList<Resolution> &resolutions, std::function<void()> completion)
{
    m_cache->generateCaches(cachePath(url), resolutions, MultiResolutionCache::Lane::Prefetch, 0,
        /*force=*/false, [completion = std::move(completion)](const LevelURLs &) {
            if (completion)
                completion();
        });
}

void CacheLevelSource::cancelQueuedPrefetch()
{
    m_cache->cancelQueuedPrefetch();
}

bool CacheLevelSource::isPriorityImageQueued()
{
    return m_cache->isPriorityImageQueued();
}

ThumbnailLevelSource::BusyState CacheLevelSource::busyState()
{
    const MultiResolutionCache::BusyState state = m_cache->busyState();
    // Singles and batches fold into one flag: no singles and 2 batches still reads as queued.
    return { state.queuedSingles + state.queuedBatches > 0, state.inFlight };
}

QImage CacheLevelSource::cachedImage(const QString &url, Resolution resolution)
{
    return m_cache->cachedImage(cachePath(url), resolution).image();
}

void CacheLevelSource::generateTinyLevel(const QString &url, const QList<Resolution> &resolutions,
    std::function<void(const QImage &tiny, bool withdrawn)> completion)
{
    const QString path = cachePath(url);
    QList<Resolution> wanted = resolutions;
    // The completion looks for the tiny level, so it must be among those requested.
    if (!wanted.contains(Resolution::Tiny))
        wanted.prepend(Resolution::Tiny);
    // The cache holds this callback until the job ends; a strong pointer inside it would make the
    // cache keep itself alive.
    std::weak_ptr<MultiResolutionCache> weak = m_cache;
    m_cache->generateCaches(path, wanted, MultiResolutionCache::Lane::Prefetch, 0, /*force=*/false,
        [weak, path, completion = std::move(completion)](const LevelURLs &urls) {
            if (!completion)
                return;
            const bool withdrawn = MultiResolutionCache::isCompletingWithdrawnJobs();
            QImage tiny;
            // The generated file comes first. The cached image is the fallback only for images
            // that bypass the cache, and only while the cache exists and the job was not
            // withdrawn.
            if (const auto it = urls.constFind(Resolution::Tiny); it != urls.cend())
                tiny = LevelImage::fromFile(*it).image();
            else if (const auto cache = weak.lock(); cache && !withdrawn && cache->shouldBypassCache(path))
                tiny = cache->cachedImage(path, Resolution::Tiny).image();
            // A job that still delivered an image is not reported as withdrawn.
            completion(tiny, withdrawn && tiny.isNull());
        });
}

void CacheLevelSource::monitorImage(const QString &url)
{
    m_cache->monitorImage(cachePath(url));
}

QImage CacheLevelSource::decodeThumbnail(const QString &url, int pixelSize)
{
    // Decodes from the image itself at the requested size, without reading or filling cache
    // levels.
    return convertToSRGB(ImageIODecoder::decodeThumbnail(cachePath(url), pixelSize));
}

} // namespace fq
