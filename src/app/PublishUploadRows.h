// The photos of the current or last web publication with each one's phase, as the Publish tab
// lists them: a publication that begins while none runs starts a new list, each photo keeps one
// row (looked up by its standardized path), and rows stay after their photo ends.
#pragma once

#include "inspector/PublishQueueView.h"
#include "publishing/PublishTypes.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

// Main thread.
struct PublishUploadRows {
    QList<PublishUploadRow> rows;
    QSet<QString> running; // standardized paths whose publication has begun and not ended

    void begin(const QStringList &urls);
    void update(const QString &url, const PublishPhase &phase);
    // Rows not done or failed end as done, or as failed with the reason when the publication failed.
    void finish(const QStringList &urls, const std::optional<QString> &failure);

    // The row's phase as the tab shows it.
    static PublishUploadRow::Phase shownPhase(PublishPhase::Kind kind);
};

} // namespace fq
