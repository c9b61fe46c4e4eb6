// The image level cache; see MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

namespace fq {

int MultiResolutionCache::pixelSize(Resolution resolution)
{
    switch (resolution) {
    case Resolution::Tiny:
        return 256;
    case Resolution::Small:
        return 512;
    case Resolution::Medium:
        return 1024;
    case Resolution::Large:
        return 2048;
    }
    return 0;
}

const QList<MultiResolutionCache::Resolution> &MultiResolutionCache::allResolutions()
{
    static const QList<Resolution> all { Resolution::Tiny, Resolution::Small, Resolution::Medium,
        Resolution::Large };
    return all;
}

MultiResolutionCache &MultiResolutionCache::shared()
{
    static MultiResolutionCache *cache = new MultiResolutionCache;
    return *cache;
}

QMap<MultiResolutionCache::Resolution, QString> MultiResolutionCache::validLevelURLs(
    const QString &, const QList<Resolution> &) const
{
    // No level is written yet, so none is valid.
    return {};
}

} // namespace fq
