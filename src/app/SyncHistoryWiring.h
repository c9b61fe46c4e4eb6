// The edit history's side of library sync: which AssetID keys an image's history (its row in the
// sync store, or the shared folder's asset for a file of a local copy) and where a changed
// history goes (the library's history outbox, or back to a shared folder's owner).
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <optional>

namespace fq {

class LibrarySyncCore;

// Fills RawEditHistory's AssetID lookup and change hook (both hold the core weakly and do nothing
// once it is gone) and what the history sent back to a shared folder's owner reads. Replaces what
// was installed before.
void installEditHistorySync(std::weak_ptr<LibrarySyncCore> core);

// The AssetID of an image: a file of a shared folder's local copy is the shared folder's asset;
// otherwise the core's row of the file; nothing without one. Any thread.
std::optional<QUuid> libraryAssetIDForFile(LibrarySyncCore &core, const QString &fileURL);

// On the core's queue: a photo with a row in the store has its history queued and pumped; any
// other goes back to the shared folder it came from.
void libraryHistoryDidChange(LibrarySyncCore &core, const QUuid &assetID);

} // namespace fq
