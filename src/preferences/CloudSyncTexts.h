// The texts the cloud-library pane and its confirmation sheet show, worked out from the values
// they stand for.
#pragma once

#include "browser/ImageFile.h"
#include "sync/LibrarySyncManager.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq::cloudsynctext {

// The caption under the sync switch.
QString modeCaption(bool syncEnabled);

// The storage row's lines: without an estimate "Measuring…", "Not measured" or the sentence that
// nothing was synced yet (no database); with one, the counts, the originals, the cloud line and
// the local database.
QStringList storageLines(
    const std::optional<SyncStorageEstimate> &estimate, bool databaseExists, bool refreshing);
// The cloud line alone; the average of thumbnail levels per photo is 0.0 without thumbnails.
QString cloudUsageLine(const SyncStorageEstimate &estimate);

// What turning sync on takes in at once: the open folder with the subfolders below it.
struct TreeFigures {
    qint64 subfolders = 0;
    qint64 photos = 0;
    qint64 withSidecar = 0;
    qint64 sidecarBytes = 0; // of ".xmp" sidecars
};
// Measures the open folder's `images` with the images of every subfolder `listings` names (the
// sidecar lookup finds each photo's sidecar). Reads the disk.
TreeFigures measureTree(const QStringList &images, const QList<QStringList> &subfolderImages);

// The sheet's first bullet: where enrolment starts. `folder` is the open folder, `images` its
// listed images, `sidecarBytes` the measured size of their ".xmp" sidecars once known; `tree`,
// once measured, the folder with its subfolders in their place.
QString folderBullet(const std::optional<QString> &folder, bool folderExcluded,
    const QList<ImageFile> &images, const std::optional<qint64> &sidecarBytes,
    const std::optional<TreeFigures> &tree = std::nullopt);
// The sheet's bullets in order: the folder bullet, what goes up, what does not, whose storage,
// the database of an earlier session (only when it holds a folder or a photo), pausing.
QStringList confirmationBullets(const QString &folderBullet,
    const std::optional<CloudAccountStatus> &account,
    const std::optional<SyncStorageEstimate> &previous);
// The warning under the bullets: only while the account is unknown or not available.
std::optional<QString> accountWarning(const std::optional<CloudAccountStatus> &account);

// The size of the ".xmp" sidecars of the images, found as the sidecar lookup finds them; an image
// whose sidecar is missing, another kind (".acr") or unreadable adds nothing. Reads the disk.
qint64 sidecarTextBytes(const QStringList &imageURLs);

} // namespace fq::cloudsynctext
