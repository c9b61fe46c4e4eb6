// What the Cloud tab says about library sync: the status line, the upload queue's entries and
// overflow, the selected photo's flags, the byte counts. Pure functions, so the rules are tested
// without a view.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq {

// What library sync publishes on the main thread.
struct CloudSyncStatus {
    enum class Kind { Scanning, Uploading, Error, Disabled, Idle, Paused };
    Kind kind = Kind::Disabled;
    QString text; // Scanning: the scan's detail; Error: the message
    bool accountAvailable = false;
    std::optional<QDateTime> lastSyncDate;
    std::optional<QString> lastError;
    // The last records received from the library in this run that changed something here.
    struct Received {
        QString folder;
        QString summary;
        QDateTime date;
    };
    std::optional<Received> lastReceived;
};

// One photo row of the sync store that still has something to send.
struct CloudPendingRow {
    QString rootPath;
    QString relativePath;
    qint64 pendingMask = 0;
};

// One line of the upload list: the file's name and what of it waits.
struct CloudPendingEntry {
    QString name;
    QString parts; // "metadata+thumb+preview", or empty
    bool operator==(const CloudPendingEntry &) const = default;
};

// Where the selected photo stands in the sync store.
struct CloudPhotoState {
    bool known = false;
    bool metaPending = false; // the record or the sidecar waits
    bool proxyPending = false; // thumbnails or the preview wait
    // Why this computer cannot make the photo's thumbnails or preview, when it cannot.
    std::optional<QString> renderProblem;
    bool operator==(const CloudPhotoState &) const = default;
};

namespace cloudFormat {

inline constexpr qint64 pendingReadLimit = 500;
inline constexpr int listedAfterHead = 150;

CloudPendingEntry pendingEntry(const CloudPendingRow &row);
// The photo's state from its row's pending bits (the search bit does not count).
CloudPhotoState photoState(qint64 pendingMask);
// "Scanning", "Uploading · 12 photos", "Error: …", "Sync off", "Idle", "Paused".
QString statusText(const CloudSyncStatus &status, qint64 pendingCount);
// "…and 3 more" for a queue of `queueLength` photos of which `shown` are on screen, the head
// included; nothing while all are shown.
std::optional<QString> overflowText(qint64 queueLength, qint64 shown);
// "1 photo to upload", "12 photos to upload" (the count stands apart in its own label).
QString queueNoun(qint64 count);
// "5.2 MB": decimal units, as file sizes are shown; below zero reads as zero.
QString byteCount(qint64 bytes);
// "HH:mm" in local time, or "—".
QString clockText(const std::optional<QDateTime> &date);
// "1 pending request", "2 pending requests".
QString pendingRequestsText(qsizetype count);

} // namespace cloudFormat
} // namespace fq
