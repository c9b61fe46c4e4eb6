// The two notices about folders that come from sharing: the refusal of an edit in a folder shared
// read-only, and the once-per-folder notice that a shared or device folder holds previews.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

class SharedFolderParticipantService;

// The first URL lying in (or equal to) a registered read-only shared root, tried in the roots'
// order; none when no root is registered or nothing is affected.
std::optional<QString> firstReadOnlyAffected(const QStringList &urls, const QStringList &roots);

// Any thread. When an URL lies in a read-only shared folder, shows the refusal naming that
// folder and the action word ("rating", "color label", …) and answers true once it is closed
// (blocking a worker caller; on the main thread it answers at once while the alert stays open).
// False when nothing is affected.
bool blockIfReadOnlyShared(const QStringList &urls, const QString &action);

// Any thread. Tells once per shared folder and run that its photos are previews.
void showSharedPreviewNotice(const QString &fileURL);
void showSharedPreviewNotice(const QString &fileURL, SharedFolderParticipantService &service);
// Forgets the folders already noticed (tests).
void resetSharedPreviewNoticesForTesting();

} // namespace fq
