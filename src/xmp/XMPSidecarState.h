// Module-private process-wide state of the sidecar reader: the memo of whole reads, the folder
// sidecar listings and the set of images being loaded.
#pragma once

#include "xmp/FoldedText.h"
#include "xmp/XMPMetadata.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace fq::detail {

struct MemoEntry {
    std::optional<FileStamp> image;
    std::optional<QString> sidecarPath;
    std::optional<FileStamp> sidecar;
    // Null for "no XMP", which most images have: the metadata is some 4 KB and the memo holds
    // thousands of entries.
    std::shared_ptr<const XMPMetadata> value;
    qint64 lastUse = 0;
};

// A folder's "xmp" files (any case) in name order, and the first of them for each stem compared
// without case, so that a lookup finds a name in another case without walking them all.
struct FolderSidecarListing {
    QStringList sidecars;
    FoldedMap<QString> byStem; // stem -> file name
};

// A folder's listing and the folder's modification time it was valid at.
struct FolderSidecarListingMemo {
    std::optional<qint64> modified;
    FolderSidecarListing listing;
};

struct MemoState {
    std::mutex lock; // guards memo, clock and folderSidecarListings
    QHash<QString, MemoEntry> memo;
    qint64 clock = 0;
    QHash<QString, FolderSidecarListingMemo> folderSidecarListings;

    std::mutex inFlightLock; // may be held while taking `lock`, never the other way round
    std::condition_variable inFlightChanged;
    QSet<QString> inFlight;
};

MemoState &memoState();

std::optional<qint64> folderModificationTime(const QString &folderPath);
// The folder's entries (hidden ones skipped) as paths, sorted by name; empty when unreadable.
QStringList listFolder(const QString &folderPath);
// How many times listFolder has read a folder (for tests and benchmarks).
qint64 folderListingsForTesting();
// The folder's sidecar listing, cached while the folder's modification time stays.
FolderSidecarListing folderSidecarListing(const QString &folderPath);
// The image's existing sidecar, in the lookup order of XMPSidecarManager::findSidecar; the
// heavy-edits "acr" file only when `heavyEdits` is set.
std::optional<QString> lookupSidecar(const QString &imagePath, bool heavyEdits);
// Forget the image's memoised read only: for the writer, whose own change already brought the
// folder's listing up to date (OwnSidecarChange).
void forgetImageMemo(const QString &imagePath);

// Brackets one change this program makes to the sidecar at a path (writing it, renaming a file
// into place as it, removing it). Every such change moves the folder's modification time, which
// would make the next look-up list the whole folder again: with thousands of sidecars written into
// one folder that is a listing per write. So when the folder's memos were current just before the
// change, they take it in place: the sidecar listing gains or loses that one name, and both it and
// the raw stem index move to the folder's new time. Memos that were already stale are dropped.
class OwnSidecarChange
{
public:
    explicit OwnSidecarChange(const QString &sidecarPath);
    ~OwnSidecarChange();
    OwnSidecarChange(const OwnSidecarChange &) = delete;
    OwnSidecarChange &operator=(const OwnSidecarChange &) = delete;

private:
    QString m_sidecarPath;
    QString m_folder;
    std::optional<qint64> m_before;
};

} // namespace fq::detail
