// What the sync status item and its popover show for a sync state, the account texts, the
// upload-queue peak and the "Last sync" value. Pure functions, shared with the settings pane.
#pragma once

#include "sync/LibrarySyncManager.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace fq {

enum class ChromeTint { Secondary, Accent, Orange, Green };

struct SyncStatusPresentation
{
    QString symbol;
    ChromeTint tint = ChromeTint::Secondary;
    QString title;
    QString detail;
    bool isBusy = false;
    // Something the person must read (the library away, a sync error): its title is shown even
    // where the item is compact, since a symbol alone goes unnoticed.
    bool isProblem = false;

    static SyncStatusPresentation forStatus(const SyncStatus &status);
    bool showsTitle(bool compact) const { return !compact || isProblem; }
};

// "Checking…" while the account has not answered.
QString accountStatusText(const std::optional<CloudAccountStatus> &status);

// The largest upload queue seen since it last emptied, after a change to `next`.
qint64 nextQueuePeak(qint64 peak, const SyncStatus &next);

// The popover's upload progress for `uploading(waiting)` with the item's peak.
struct UploadProgress
{
    double value = 0; // photos sent
    double total = 1; // never below 1
    QString caption;
};
UploadProgress uploadProgress(qint64 queuePeak, qint64 waiting);

// "Last sync": the relative time, "—" with sync off and no date, else "Not yet in this session".
QString lastSyncText(const std::optional<QDateTime> &lastSync, bool syncEnabled,
    const QDateTime &now);

// The item's tooltip: "Cloud Sync: " and the detail.
QString syncStatusTooltip(const SyncStatusPresentation &presentation);

} // namespace fq
