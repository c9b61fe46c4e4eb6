// The edit history's exchange with the library (versions out as TWHistoryVersion, received ones
// merged in), the revert to a stored version, and what the history submenu's items carry.
#pragma once

#include "develop/EditHistoryStore.h"
#include "librarykit/TWHistoryVersion.h"

#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <optional>
#include <vector>

namespace fq {

namespace RawEditHistory {

// Newest first; versions whose record cannot be encoded are dropped.
std::vector<TWHistoryVersion> exportVersions(const QUuid &assetID);

// Writes the received versions the local history lacks (a union; only pruning deletes). True when
// at least one was written.
bool mergeReceived(const std::vector<TWHistoryVersion> &received, const QUuid &assetID);

// Keeps the current settings as a version unless an equal one is stored, then applies the
// version's record to the image. Returns at once; the work runs on queue().
void revertToVersion(const StoredVersion &version, const QString &imageURL,
    const std::optional<QImage> &currentPicture = std::nullopt);

// What revertToVersion does, on the calling thread (the keep-current recording is still queued).
void performRevert(const StoredVersion &version, const QString &imageURL,
    const std::optional<QImage> &currentPicture);

// A participant's edit of a shared photo reaching the owner's computer: the develop that lost goes
// into the photo's history so that the owner can return to it. Both answer whether a version is
// being recorded (the recording itself runs later on queue()); any thread.
//
// The participant's edit was set aside: its develop is kept with the participant as origin, unless
// a version of theirs with the same develop is stored already.
bool keepSetAsideEdit(const QString &imageURL, const QString &receivedText, const QString &participant);
// The participant's edit replaces the local sidecar: the local develop (the defaults without a
// local text) is kept with the picture, unless the edit leaves the develop as it was or a version
// of the owner's own holds it already.
bool keepReplacedDevelop(const QString &imageURL, const std::optional<QString> &localText, const QString &receivedText,
    const std::optional<QImage> &picture);

// The develop of a sidecar text; the defaults for none, an empty one or one that does not parse.
RawDevelopClipboard::Payload developPayload(const std::optional<QString> &sidecarText);
// Equal as stored sidecars give them back; a record that cannot be encoded equals nothing.
bool sameDevelop(const RawDevelopClipboard::Payload &one, const RawDevelopClipboard::Payload &other);

} // namespace RawEditHistory

// The represented object of the history submenu's items that act on one version.
struct RawEditHistoryMenuTarget {
    QString imageURL;
    QString versionURL; // the version's JSON file
};

} // namespace fq
