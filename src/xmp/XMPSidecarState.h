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

struct MemoState {
    std::mutex lock; // guards memo, clock and folderSidecarListings
    QHash<QString, MemoEntry> memo;
    qint64 clock = 0;
    QHash<QString, std::pair<std::optional<qint64>, FolderSidecarListing>> folderSidecarListings;

    std::mutex inFlightLock; // may be held while taking `lock`, never the other way round
    std::condition_variable inFlightChanged;
    QSet<QString> inFlight;
};

MemoState &memoState();

std::optional<qint64> folderModificationTime(const QString &folderPath);
// The folder's entries (hidden ones skipped) as paths, sorted by name; empty when unreadable.
QStringList listFolder(const QString &folderPath);
// The folder's sidecar listing, cached while the folder's modification time stays.
FolderSidecarListing folderSidecarListing(const QString &folderPath);
// The image's existing sidecar, in the lookup order of XMPSidecarManager::findSidecar; the
// heavy-edits "acr" file only when `heavyEdits` is set.
std::optional<QString> lookupSidecar(const QString &imagePath, bool heavyEdits);

} // namespace fq::detail
