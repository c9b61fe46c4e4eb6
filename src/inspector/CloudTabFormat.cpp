// The Cloud tab's texts; see CloudTabFormat.h.
#include "inspector/CloudTabFormat.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QStringList>

namespace fq::cloudFormat {

namespace {

// The store's pending bits.
constexpr qint64 pendingRecord = 1;
constexpr qint64 pendingThumbnails = 2;
constexpr qint64 pendingProxy = 4;
constexpr qint64 pendingSidecar = 8;

QString cloudTr(const char *text)
{
    return QCoreApplication::translate("CloudTabView", text);
}

} // namespace

// The sidecar bit has no word here, so a row that waits only for its sidecar gives empty parts.
// Mask 5, the record and the preview, reads "metadata+preview".
CloudPendingEntry pendingEntry(const CloudPendingRow &row)
{
    QStringList parts;
    if (row.pendingMask & pendingRecord)
        parts.append(QStringLiteral("metadata"));
    if (row.pendingMask & pendingThumbnails)
        parts.append(QStringLiteral("thumb"));
    if (row.pendingMask & pendingProxy)
        parts.append(QStringLiteral("preview"));
    return { QFileInfo(row.relativePath).fileName(), parts.join(u'+') };
}

// The first flag is set for any mask, 0 included: a mask means the photo has a row. Mask 10,
// thumbnails and sidecar, sets both pending flags. renderProblem stays unset.
CloudPhotoState photoState(qint64 pendingMask)
{
    return { true, (pendingMask & (pendingRecord | pendingSidecar)) != 0,
        (pendingMask & (pendingThumbnails | pendingProxy)) != 0 };
}

QString statusText(const CloudSyncStatus &status, qint64 pendingCount)
{
    switch (status.kind) {
    case CloudSyncStatus::Kind::Scanning:
        return cloudTr("Scanning");
    case CloudSyncStatus::Kind::Uploading:
        return cloudTr("Uploading · ") + cloudTr("%1 photos").arg(pendingCount);
    case CloudSyncStatus::Kind::Error:
        return cloudTr("Error: ") + status.text;
    case CloudSyncStatus::Kind::Disabled:
        return cloudTr("Sync off");
    case CloudSyncStatus::Kind::Idle:
        return cloudTr("Idle");
    case CloudSyncStatus::Kind::Paused:
        return cloudTr("Paused");
    }
    // Reached only by a value outside the enumeration. Without a default label the compiler can
    // warn when a new kind is left out above.
    return {};
}

std::optional<QString> overflowText(qint64 queueLength, qint64 shown)
{
    // A queue of 1200 with 151 shown leaves 1049. The result can be zero or negative, and both
    // mean that nothing is hidden.
    const qint64 hidden = queueLength - shown;
    if (hidden <= 0)
        return std::nullopt;
    return QStringLiteral("…and %1 more").arg(hidden);
}

QString queueNoun(qint64 count)
{
    return count == 1 ? cloudTr("photo to upload") : cloudTr("photos to upload");
}

QString byteCount(qint64 bytes)
{
    // The C locale keeps the decimal point in every system language, and SI units count in
    // thousands: 5200000 gives "5.2 MB".
    return QLocale::c().formattedDataSize(std::max<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}

QString clockText(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QStringLiteral("—");
    return date->toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString pendingRequestsText(qsizetype count)
{
    return count == 1 ? cloudTr("1 pending request") : cloudTr("%1 pending requests").arg(count);
}

} // namespace fq::cloudFormat
