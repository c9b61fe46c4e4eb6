// The level cache's refresh notifications ("CacheInvalidated", "ThumbnailReady"), posted with a
// userInfo of {"imageURL": path}.
#pragma once

#include <QtCore/QString>

namespace fq {

// On the calling thread.
void postCacheInvalidated(const QString &imagePath);
void postThumbnailReady(const QString &imagePath);
// Dispatched asynchronously to the main queue, where views expect them.
void postCacheInvalidatedOnMain(const QString &imagePath);
void postThumbnailReadyOnMain(const QString &imagePath);

} // namespace fq
