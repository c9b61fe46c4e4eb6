// The level source the thumbnail services use in the running program: the image level cache.
#pragma once

#include "thumbnails/ThumbnailLevelSource.h"

#include <memory>

namespace fq {

// Any thread. Paths are brought to the cache's one path form before they reach it; every request
// goes to the prefetch lane with no priority boost. A job the cache withdraws (the folder changed)
// is reported as withdrawn, not as a missing level.
class CacheLevelSource final : public ThumbnailLevelSource
{
public:
    explicit CacheLevelSource(std::shared_ptr<MultiResolutionCache> cache);

    bool isKnownUndecodable(const QString &url) override;
    bool shouldBypassCache(const QString &url) override;
    bool isCacheValid(const QString &url, Resolution resolution) override;
    void generateCaches(const QString &url, const QList<Resolution> &resolutions,
        std::function<void()> completion) override;
    void cancelQueuedPrefetch() override;
    bool isPriorityImageQueued() override;
    BusyState busyState() override;
    QImage cachedImage(const QString &url, Resolution resolution) override;
    void generateTinyLevel(const QString &url, const QList<Resolution> &resolutions,
        std::function<void(const QImage &tiny, bool withdrawn)> completion) override;
    void monitorImage(const QString &url) override;
    QImage decodeThumbnail(const QString &url, int pixelSize) override;

    MultiResolutionCache &cache() const { return *m_cache; }

private:
    const std::shared_ptr<MultiResolutionCache> m_cache;
};

} // namespace fq
