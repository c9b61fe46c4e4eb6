// What one scan of a browsed folder found: the folder's row, the asset rows to write with what
// changed in each, and the stored photos whose files are gone. The scanner makes it; the sync
// store writes it in one transaction.
#pragma once

#include "librarykit/TWSyncStoreLite.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

// What changed in one file, as bits.
struct ScanChange {
    static constexpr qint64 added = 1; // a new asset row
    static constexpr qint64 content = 2; // another content fingerprint
    static constexpr qint64 moved = 4; // took over an asset from another place
    static constexpr qint64 sidecar = 8; // the sidecar was edited, added or removed
    static constexpr qint64 thumbTiers = 16; // cached thumbnail sizes never sent

    qint64 rawValue = 0;

    bool contains(qint64 bits) const { return (rawValue & bits) == bits && bits != 0; }
    bool isEmpty() const { return rawValue == 0; }
    bool operator==(const ScanChange &) const = default;
};

struct ScanEntry {
    QString url;
    TWSyncStoreLite::AssetRow row;
    ScanChange changes;
    std::optional<QString> sidecarURL;
    std::optional<QString> previousRootPath;
    std::optional<QString> previousRelativePath;
};

struct ScanDeletion {
    QUuid assetID;
    QString rootPath;
    QString relativePath;
};

struct ScanDelta {
    TWSyncStoreLite::FolderRow folder;
    bool folderIsNew = false;
    QList<ScanEntry> entries;
    QList<ScanDeletion> deleted;
    bool rootUnavailable = false;
    std::optional<QString> deletionsSkippedReason; // why some or all deletions were withheld
    QString root; // the folder as the caller named it

    // "+3 nuove, ~0 contenuto, →1 spostate, xmp2, -0 sparite", with the realigned rows and the
    // reason deletions were skipped when there are any; the scan logs it.
    QString summary() const;
};

} // namespace fq
