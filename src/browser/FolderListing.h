// Turning a folder on disk (one level, or the whole tree) into grid entries and a tally of what
// was seen. Reads the file system only; runs on the browsing model's scan queue.
#pragma once

#include "browser/ImageFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

class FolderSidecarIndex;
class XMPSidecarManager;

struct ScanTally {
    int images = 0;
    int folders = 0; // one level: subfolders listed; tree: every directory met, packages too
    int sidecars = 0;
    int others = 0;
    // Entries left out because their names are not UTF-8, which this program cannot name to open
    // them again: the names as the file system has them, with replacement characters.
    QStringList leftOutNames = {};
    friend bool operator==(const ScanTally &, const ScanTally &) = default;
};

// "<images> immagini, <folders> cartelle, <sidecars> sidecar, <others> altri file".
QString scanTallyDescription(const ScanTally &tally);

// One image found by a listing before it becomes an ImageFile.
struct PendingImage {
    QString url;
    QString parent; // path of the folder holding it
    QDateTime modificationDate;
    std::optional<qint64> byteSize;
};

} // namespace fq

// A list of them grows by moving its bytes: a listing of 100,000 images copies nothing.
Q_DECLARE_TYPEINFO(fq::PendingImage, Q_RELOCATABLE_TYPE);

namespace fq {

// A folder with one of the bundle extensions (.app, .bundle, .framework, .plugin,
// .photoslibrary): listed as a file would be by its home system, so never opened.
bool isPackageName(const QString &name);

namespace listing {

// The folder's direct entries: subfolders (packages and hidden entries skipped) in listing order,
// then its images. An unreadable or missing folder gives an empty list and a zero tally.
QList<BrowserItem> listFolder(
    const QString &folder, ScanTally &tally, XMPSidecarManager &sidecars);

struct TreeOptions {
    int checkEvery = 256; // objects between two calls of isStale
    bool lookForSidecars = true;
    // Called just before each isStale with the images found so far, in listing order.
    std::function<void(const QList<PendingImage> &found)> progress;
};

// The images of the whole tree (no folder entries), not descending into packages, hidden folders
// or symbolic links. `isStale` is asked before every checkEvery-th object: when it answers true
// the listing gives up and returns an empty list.
QList<BrowserItem> listFolderRecursively(const QString &folder, ScanTally &tally,
    XMPSidecarManager &sidecars, const std::function<bool()> &isStale, TreeOptions options = {});

// The image entries of the pending images, sharing one new folderID. A sidecar is looked for only
// in folders where the listing met a sidecar file, answered by the index the listing built of
// that folder (keyed by folder path), or where the sidecar redirect answers, through `sidecars`.
// The pending list keeps its images but gives back the room it grew beyond them.
QList<BrowserItem> buildImageItems(QList<PendingImage> &pending,
    const QHash<QString, FolderSidecarIndex> &sidecarIndexes, XMPSidecarManager &sidecars);
// The same entries appended to `items`.
void appendImageItems(QList<BrowserItem> &items, QList<PendingImage> &pending,
    const QHash<QString, FolderSidecarIndex> &sidecarIndexes, XMPSidecarManager &sidecars);

} // namespace listing

} // namespace fq
