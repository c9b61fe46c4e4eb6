// What a favourite row of the sidebar shows: title runs, the count line and its tooltip, the
// badges and which sharing entries its menu offers; and the rules of reordering favourites by
// drag text.
#pragma once

#include "sharing/SharedFolderCatalog.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct FavoriteRowInputs
{
    QString url;
    bool isPhoto = false;
    bool isAvailable = true;
    bool isCurrent = false;
    std::optional<qint64> photoCount; // the preview store's count
    std::optional<qint64> totalBytes;
    std::optional<QString> sharedCopyCountText;
    bool onExternalDisk = false;
    bool sharedOrInside = false;
};

struct FavoriteBadge
{
    QString symbol;
    enum class Colour { CurrentBlack, Secondary, Orange, Accent } colour = Colour::Secondary;
    QString tooltip;
};

struct FavoriteRowPresentation
{
    QString name;      // the name run (a photo's base name)
    QString extension; // a photo's ".ext" run, in the weaker colour; empty otherwise
    std::optional<QString> subtitle;
    QString subtitleHelp;
    bool dimmed = false;
    QList<FavoriteBadge> badges;
};

FavoriteRowPresentation favoriteRowPresentation(const FavoriteRowInputs &inputs);

// The count line of a favourite that lies in the local copies of shared or own-device trees, from
// the copies whose folder is the favourite or holds it: one copy counts as its own row does;
// several are summed ("downloaded/total" while previews are still coming). None when no copy
// matches or the summed copies hold no photo.
std::optional<QString> sharedCopyCountText(const QString &standardizedPath,
    const QList<SharedFolderEntry> &entries);

// Which sharing entries a favourite's context menu offers (exactly one).
enum class FavoriteShareMenu { Unavailable, OwnShare, InsideShare, ShareFolder };
FavoriteShareMenu favoriteShareMenu(bool insideSharedRoots, bool sharedByUser,
    bool insideUserShare);

// The source position of a favourite drag text ("fqfolder:" and a signed decimal integer); none
// for any other text.
std::optional<qint64> favoriteDragIndex(const QString &text);
// The drag text of the favourite at a position.
QString favoriteDragText(qsizetype index);
// Moves the element at `from` so that it ends at `to`; false (list untouched) unless both lie
// inside the list.
template <class T> bool moveFavorite(QList<T> &list, qint64 from, qint64 to)
{
    if (from < 0 || to < 0 || from >= list.size() || to >= list.size())
        return false;
    list.move(qsizetype(from), qsizetype(to));
    return true;
}

// The cache strip's line: "Cache: N in queue · G running · file", or empty when idle.
QString cacheProgressText(qint64 queued, qint64 walkRemaining, qint64 deferred, qint64 generating,
    const QString &current);

} // namespace fq
