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

} // namespace RawEditHistory

// The represented object of the history submenu's items that act on one version.
struct RawEditHistoryMenuTarget {
    QString imageURL;
    QString versionURL; // the version's JSON file
};

} // namespace fq
