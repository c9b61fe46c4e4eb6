// Where the local copies lie on disk below the application's folder ("Shared", "From My Devices"),
// the catalog file and the marker file in every copy, the staging folder for bytes that arrive
// before their photo, the one-time move of the older roots, and the names new copies and photos
// get. Everything takes the application's folder as `base`, so it can run on any folder.
#pragma once

#include "sharing/SharedFolderCatalog.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

namespace fq {

namespace sharedcopies {

// "From My Devices" or "Shared" below the base.
QString rootURL(const QString &base, bool fromDevice);
// The root, the device folder when there is one, then the directory name.
QString localFolderURL(const QString &base, const SharedFolderEntry &entry);
// The device folder of an own-device entry whose device directory is known.
std::optional<QString> deviceFolderURL(const QString &base, const SharedFolderEntry &entry);
QString catalogFileURL(const QString &base);
QString incomingFolderURL(const QString &base);
// Bytes of an asset not yet known: "<ASSET-UUID>.heic" for a proxy, ".thumb.heic" for a thumbnail.
QString stagedBytesURL(const QString &base, const QUuid &assetID, bool proxy);

// The catalog as stored. A missing file gives the empty catalog quietly. A file that does not
// decode gives the empty catalog and a log line, and is renamed "index.json.unreadable-<UTC time>"
// first so that the next save cannot destroy it. `decoded`, when given, tells whether the file
// was read and decoded.
SharedFolderCatalogFile readCatalog(
    const QString &base, const QDateTime &now = QDateTime::currentDateTimeUtc(), bool *decoded = nullptr);
// The error's text when the catalog cannot be written.
std::optional<QString> writeCatalog(const QString &base, const SharedFolderCatalogFile &catalog);

// The text of ".tw-shared-folder.json" for the entry.
QByteArray markerFileContent(const SharedFolderEntry &entry);
// Writes the marker into the entry's local folder; failures leave no trace.
void writeMarkerFile(const QString &base, const SharedFolderEntry &entry);

// "SharedWithMe" becomes "Shared" and "FromMyDevices" "From My Devices" unless the new one exists.
void migrateLegacyFolders(const QString &base);
// Removes staged bytes older than 7 days.
void purgeStaleIncoming(const QString &base, const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace sharedcopies

// The name a new top folder's copy gets among the entries of its kind: the sanitized display name
// (or display path), with "-" and 8 characters of the folder's UUID when taken. A name that would
// hide the copy or collide with the root's own files (a leading ".", "index.json") takes the
// suffix too.
QString uniqueDirectoryName(const QString &displayName, const QString &displayPath, const QUuid &folderID,
    bool ownDevice, const QList<SharedFolderEntry> &folders);
// The preview's file name for a photo arriving in the entry: the sanitized stem and ".heic", with
// "-" and 8 characters of the asset's UUID when another photo of the entry has that name, or when
// `heldOnDisk` says the copy already holds a file of the photo under that name. So a catalog made
// anew (a damaged one) gives each photo of a pair back the name its files carry, whichever photo
// arrives first.
QString localFileName(const QString &fileName, const QUuid &assetID, const SharedFolderEntry &entry,
    const std::function<bool(const QString &localName)> &heldOnDisk = {});
// The index of the tree's top entry: a tree root first, then the shallowest display path, then
// the smaller one, then the earlier.
std::optional<qsizetype> treeRootIndex(const QList<SharedFolderEntry> &folders, const QString &treeKey);

// What a folder record needs to be placed.
struct ArrivingFolder {
    QUuid folderID;
    QString displayName;
    QString displayPath;
    QString deviceID; // empty when none
    QString zoneName;
    std::optional<QString> devicePath;
    // The zone is the user's own, a share zone included: its device values stand.
    bool ownZone = false;
};
// The directory name of a new entry for the folder: below its tree's top entry when that is known,
// else a top-level name of its kind.
QString localFolderPath(const ArrivingFolder &folder, const QList<SharedFolderEntry> &folders);

} // namespace fq
