// What the files of FolderManager share: the records carried by its background work and small
// helpers. Private to the browser module.
#pragma once

#include "browser/FolderManager.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <cmath>

namespace fq {

struct FolderManager::ScanRequest {
    QString folder;
    GridSortOrder order;
    quint64 navigationGeneration = 0;
    quint64 number = 0;
    std::optional<Clock::TimePoint> navigationStartedAt;
    Clock::TimePoint requestedAt;
};

struct FolderManager::ScanResult {
    ScanRequest request;
    ScanTally tally;
    QList<BrowserItem> items;
    Clock::TimePoint startedAt;
    Clock::TimePoint listedAt;
};

struct FolderManager::FilterPass {
    quint64 generation = 0;
    quint64 navigationGeneration = 0;
    std::optional<Clock::TimePoint> toggleStartedAt;
    Clock::TimePoint t0, t1, t2, t3, t4;
};

struct FolderManager::SidecarDelivery {
    quint64 generation = 0;
    QHash<QString, XMPMetadata> batch;
    bool final = false;
    QString folder;
    int urlCount = 0;
    int found = 0;
    Clock::TimePoint startedAt;
};

namespace browser_detail {

// Whole milliseconds between two times, halves away from zero.
inline qint64 millisecondsBetween(Clock::TimePoint from, Clock::TimePoint to)
{
    const double ms = std::chrono::duration<double, std::milli>(to - from).count();
    return qint64(std::llround(ms));
}

// The path lies at or below the folder (both standardized).
bool liesUnder(const QString &path, const QString &folder);

// The path's disk is known and not mounted now.
bool isOnUnmountedDisk(const QString &path);

// A folder shown or mounted has its subfolders' previews made one level down, 60 at most.
inline constexpr int kPreviewCrawlDepth = 1;
inline constexpr int kPreviewCrawlLimit = 60;

} // namespace browser_detail

} // namespace fq
