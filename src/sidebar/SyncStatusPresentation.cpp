// Sync status texts; see SyncStatusPresentation.h.
#include "sidebar/SyncStatusPresentation.h"

#include "sidebar/ChromeText.h"

#include <algorithm>

namespace fq {

// Turns sync state into the symbols, texts and numbers shown for it. forStatus returns one
// complete value per status kind, filled by position in the struct's member order, so reordering
// members there means changing the returns here. nextQueuePeak folds statuses into a peak that the
// caller keeps and passes back, and uploadProgress sets that peak against the photos still
// waiting. Nothing is stored here.
SyncStatusPresentation SyncStatusPresentation::forStatus(const SyncStatus &status)
{
    // Large batches get the reassurance that uploads survive a restart.
    constexpr qint64 largeBatch = 200;
    switch (status.kind) {
    case SyncStatus::Kind::Scanning:
        return {QStringLiteral("icloud"), ChromeTint::Secondary,
            QStringLiteral("Scanning %1").arg(status.text),
            QStringLiteral("Comparing \u201C%1\u201D with the local library database.")
                .arg(status.text),
            true};
    case SyncStatus::Kind::Uploading: {
        const QString n = countText(status.count);
        QString detail = QStringLiteral("%1 photos to upload.").arg(n);
        // The limit is inclusive: 199 photos get the count alone, 200 get the second sentence too.
        if (status.count >= largeBatch)
            detail += QStringLiteral(" Large batches take a while \u2014 keep working; uploads run "
                                     "in the background and pick up where they left off after a "
                                     "restart.");
        return {QStringLiteral("icloud.and.arrow.up"), ChromeTint::Accent,
            QStringLiteral("%1 left").arg(n), detail, true};
    }
    case SyncStatus::Kind::Error:
        // Both error returns set isProblem, so showsTitle keeps the title in the compact item as
        // well; libraryUnreachable changes only symbol and title.
        if (status.libraryUnreachable)
            return {QStringLiteral("icloud.slash"), ChromeTint::Orange, QStringLiteral("Can't reach library"),
                status.text, false, true};
        return {QStringLiteral("exclamationmark.icloud"), ChromeTint::Orange,
            QStringLiteral("Sync error"), status.text, false, true};
    case SyncStatus::Kind::Disabled:
        return {QStringLiteral("icloud.slash"), ChromeTint::Secondary, QStringLiteral("Sync off"),
            QStringLiteral("Cloud Sync is off. Browsed folders stay on this computer; turn it on "
                           "in Settings."),
            false};
    case SyncStatus::Kind::Idle:
        return {QStringLiteral("checkmark.icloud"), ChromeTint::Green, QStringLiteral("Synced"),
            QStringLiteral("Nothing left to upload."), false};
    case SyncStatus::Kind::Paused:
        return {QStringLiteral("pause.circle"), ChromeTint::Secondary, QStringLiteral("Paused"),
            QStringLiteral("Uploads are paused. Folders are still scanned into the local "
                           "database, nothing goes on the network."),
            false};
    }
    // Reached by a kind with no case above: empty texts, neither busy nor a problem.
    return {};
}

// No value means that no answer has come yet, unlike CouldNotDetermine, which is an answer in
// itself.
QString accountStatusText(const std::optional<CloudAccountStatus> &status)
{
    if (!status)
        return QStringLiteral("Checking…");
    switch (*status) {
    case CloudAccountStatus::CouldNotDetermine:
        return QStringLiteral("Could not be determined");
    case CloudAccountStatus::Available:
        return QStringLiteral("Signed in");
    case CloudAccountStatus::Restricted:
        return QStringLiteral("Restricted (parental controls or a device profile)");
    case CloudAccountStatus::NoAccount:
        return QStringLiteral("Not signed in \u2014 sign in to the cloud library in Settings");
    case CloudAccountStatus::TemporarilyUnavailable:
        return QStringLiteral("Temporarily unavailable \u2014 check your account in Settings");
    }
    return QStringLiteral("Unknown");
}

// With a peak of 120, Uploading 80 keeps 120 and Uploading 150 raises it to 150. Scanning leaves
// it alone; any other kind, Paused and Error included, starts again from 0.
qint64 nextQueuePeak(qint64 peak, const SyncStatus &next)
{
    switch (next.kind) {
    case SyncStatus::Kind::Uploading:
        return std::max(peak, next.count);
    case SyncStatus::Kind::Scanning:
        return peak;
    default:
        return 0;
    }
}

UploadProgress uploadProgress(qint64 queuePeak, qint64 waiting)
{
    // The larger of the two keeps sent from going negative when the peak lags behind: peak 50 with
    // 80 waiting gives 0 of 80, peak 120 with 80 waiting gives 40 of 120.
    const qint64 peak = std::max(queuePeak, waiting);
    const qint64 sent = peak - waiting;
    UploadProgress progress;
    progress.value = double(sent);
    // With nothing queued the total is 1 while the caption counts 0, so a fraction made from the
    // two never divides by zero.
    progress.total = double(std::max<qint64>(peak, 1));
    progress.caption = QStringLiteral("%1 of %2 sent since the queue last emptied")
                           .arg(countText(sent), countText(peak));
    return progress;
}

QString lastSyncText(const std::optional<QDateTime> &lastSync, bool syncEnabled,
    const QDateTime &now)
{
    // A known date wins even with sync off.
    if (lastSync)
        return relativeTimeText(*lastSync, now);
    if (!syncEnabled)
        return QStringLiteral("\u2014");
    return QStringLiteral("Not yet in this session");
}

QString syncStatusTooltip(const SyncStatusPresentation &presentation)
{
    return QStringLiteral("Cloud Sync: %1").arg(presentation.detail);
}

} // namespace fq
