// What the inspector's Cache tab reads of the level cache and the thumbnail scheduler.
#pragma once

#include "window/CacheStateView.h"

namespace fq {

// Any thread: the image's four levels and what the cache and the scheduler are about to make.
CacheStateSnapshot cacheStateSnapshot(const QString &imageURL);
// Off the main thread (it reads the cache's folder): "<n> images · <size> · no limit".
QString cacheSummaryText();
// Main thread: the toolbar's thumbnail-work pill, following the level cache's published status.
QWidget *makeCacheStatusPill(QWidget *parent);

} // namespace fq
