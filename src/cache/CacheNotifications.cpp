// The refresh notifications; see CacheNotifications.h.
#include "cache/CacheNotifications.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"

namespace fq {

// Posts the two cache refresh notifications with the image path in their user info. The plain
// functions post on the caller's thread; the OnMain ones copy the path into a block for the main
// queue and return at once, so the post happens later.
void postCacheInvalidated(const QString &imagePath)
{
    NotificationCenter::defaultCenter().post(notification::CacheInvalidated, nullptr,
        { { QString(userInfoKey::imageURL), imagePath } });
}

void postThumbnailReady(const QString &imagePath)
{
    NotificationCenter::defaultCenter().post(notification::ThumbnailReady, nullptr,
        { { QString(userInfoKey::imageURL), imagePath } });
}

void postCacheInvalidatedOnMain(const QString &imagePath)
{
    DispatchQueue::main().async([imagePath] { postCacheInvalidated(imagePath); });
}

void postThumbnailReadyOnMain(const QString &imagePath)
{
    DispatchQueue::main().async([imagePath] { postThumbnailReady(imagePath); });
}

} // namespace fq
