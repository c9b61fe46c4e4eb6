// The photo-count text of a shared or device folder tree: the declared count until asset entries
// arrive, then "downloaded/total" while previews are still coming, then the total.
#pragma once

#include "sharing/SharedFolderParticipantService.h"

namespace fq {

QString sharedFolderCountText(const SharedFolderEntry &entry);
// The same rule over summed counts; none when total is 0.
std::optional<QString> summedFolderCountText(qsizetype downloaded, qsizetype total);

// What the folders of one tree hold together. The sidebar shows a tree by one entry, its top
// folder, whose own assets are only the photos directly in it. A size is that of the original
// files, as their owner holds them.
struct TreePhotoCount
{
    qsizetype downloaded = 0;
    qsizetype total = 0;
    std::optional<qint64> declaredBytes;
};
// The photos of the tree `treeKey` that the copy knows, in entries that are not dismissed, and
// their originals' bytes as their records give them. Until the first photo arrives, what the top
// folder's record announces for the whole tree (an announced figure already counts the folders
// below, so it is never added up).
TreePhotoCount treePhotoCount(const QList<SharedFolderEntry> &entries, const QString &treeKey);
// The count text of a tree: summed as above, else the representative's own text.
QString treeCountText(const TreePhotoCount &count, const SharedFolderEntry &representative);

} // namespace fq
