// What the inspector's Cache tab reads of the level cache and the thumbnail scheduler.
#pragma once

#include "window/CacheStateView.h"

#include <memory>

namespace fq {

// Any thread: the image's four levels and what the cache and the scheduler are about to make.
CacheStateSnapshot cacheStateSnapshot(const QString &imageURL);
// Off the main thread (it reads the cache's folder): "<n> images · <size> · no limit".
QString cacheSummaryText();
// Main thread: the toolbar's thumbnail-work pill, following the level cache's published status.
QWidget *makeCacheStatusPill(QWidget *parent);

class CloudSyncFigures;
class PublishedGallerySource;
// What the Cloud tab counts of library sync and the galleries the Publish tab lists; by default the
// sync store's sizes and the published-gallery list, which an empty argument restores.
void setCloudSyncFigures(std::shared_ptr<CloudSyncFigures> figures);
void setPublishedGallerySource(std::shared_ptr<PublishedGallerySource> source);
// Main thread: the Cloud tab over the originals' inbox and exchange, and the Publish tab.
QWidget *makeCloudTab(QWidget *parent);
QWidget *makePublishTab(QWidget *parent);
// Main thread, once at launch: the Publish tab's upload queue follows every web publication.
void followPublishActivity();

} // namespace fq
