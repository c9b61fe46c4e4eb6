// Favourite rows and the cache strip line; see FavoritePresentation.h.
#include "window/FavoritePresentation.h"

#include "platform/files/FilePath.h"
#include "sharing/SharedRoots.h"
#include "sidebar/ChromeText.h"
#include "sidebar/SharedFolderCountText.h"

namespace fq {

namespace {
// Shared by the row subtitles and the cache strip line, so every run in those texts is joined in
// the same way.
const QString separator = QStringLiteral(" · ");
}

// Turns plain facts about a favourite into display values and reads nothing but its inputs. The
// subtitle comes from the first case that applies: disk away, photo, shared copy count, then the
// folder's own count. A folder with no count known yet keeps no subtitle at all, which differs
// from a count of zero.
FavoriteRowPresentation favoriteRowPresentation(const FavoriteRowInputs &inputs)
{
    FavoriteRowPresentation row;
    const QString standardized = path::standardized(inputs.url);
    const QString last = path::lastComponent(standardized);
    if (inputs.isPhoto) {
        // A photo named "beach.jpg" becomes the name "beach" and the extension ".jpg"; one without
        // an extension keeps its whole name and leaves the extension run empty.
        const QString extension = path::extension(last);
        row.name = extension.isEmpty() ? last : path::deletingExtension(last);
        if (!extension.isEmpty())
            row.extension = QLatin1Char('.') + extension;
    } else {
        row.name = last;
    }
    row.dimmed = !inputs.isAvailable;

    // Availability is tested first, so a photo or a counted folder on a missing disk shows the
    // disk message and not stale numbers.
    if (!inputs.isAvailable) {
        row.subtitle = QStringLiteral("Disk not connected");
        row.subtitleHelp = QStringLiteral("This favourite lives on an external disk that is not "
                                          "connected. Reconnect it and the folder comes back by "
                                          "itself \u2014 nothing was removed.");
    } else if (inputs.isPhoto) {
        QString text = QStringLiteral("photo");
        if (inputs.totalBytes && *inputs.totalBytes > 0)
            text += separator + byteCountText(*inputs.totalBytes);
        // For "/trips/rome/a.jpg" this gives "rome". A photo directly under the root has no folder
        // name worth showing, so that run is dropped.
        const QString parent = path::lastComponent(path::deletingLastComponent(standardized));
        if (!parent.isEmpty() && parent != QLatin1String("/"))
            text += separator + parent;
        row.subtitle = text;
    } else if (inputs.sharedCopyCountText) {
        row.subtitle = inputs.sharedCopyCountText;
    } else if (inputs.photoCount) {
        const qint64 count = *inputs.photoCount;
        // The size is added only when both numbers are positive; a count of 0 stays alone even if
        // a size is known.
        if (count < 1 || !inputs.totalBytes || *inputs.totalBytes < 1)
            row.subtitle = countText(count);
        else
            row.subtitle = countText(count) + separator + byteCountText(*inputs.totalBytes);
    }
    if (inputs.isAvailable) {
        row.subtitleHelp = inputs.sharedCopyCountText
            ? QStringLiteral("Photos in this cloud folder and its subfolders. \u201C11/26\u201D "
                             "means 26 photos, 11 of them already downloaded to this computer; "
                             "the rest arrive on their own.")
            : QStringLiteral("Photos in this folder and its subfolders. Page documents (PDF, SVG, "
                             "AI, EPS) are not counted, so this can be lower than the grid's "
                             "image count.");
    }

    if (inputs.onExternalDisk) {
        FavoriteBadge badge;
        badge.symbol = inputs.isAvailable ? QStringLiteral("externaldrive.fill")
                                          : QStringLiteral("externaldrive.badge.xmark");
        // The current row wins over availability, so a current favourite on a missing disk has the
        // crossed symbol in black, not orange.
        badge.colour = inputs.isCurrent ? FavoriteBadge::Colour::CurrentBlack
            : inputs.isAvailable        ? FavoriteBadge::Colour::Secondary
                                        : FavoriteBadge::Colour::Orange;
        badge.tooltip = inputs.isAvailable ? QStringLiteral("On an external disk")
                                           : QStringLiteral("External disk not connected");
        row.badges.append(badge);
    }
    if (inputs.sharedOrInside) {
        row.badges.append({QStringLiteral("person.crop.circle.badge.checkmark"),
            inputs.isCurrent ? FavoriteBadge::Colour::CurrentBlack : FavoriteBadge::Colour::Accent,
            QStringLiteral("Shared with other people via the cloud library")});
    }
    return row;
}

// The path must already be standardized, since only the entries' folders are standardized here.
// Entries without a local folder are skipped before the comparison.
std::optional<QString> sharedCopyCountText(const QString &standardizedPath,
    const QList<SharedFolderEntry> &entries)
{
    // Pointers into the caller's list avoid copying entries; they hold because the list is not
    // changed during the call.
    QList<const SharedFolderEntry *> matches;
    for (const SharedFolderEntry &entry : entries) {
        if (!entry.localFolderURL.isEmpty()
            && isSameOrBelow(standardizedPath, path::standardized(entry.localFolderURL)))
            matches.append(&entry);
    }
    if (matches.isEmpty())
        return std::nullopt;
    if (matches.size() == 1)
        return sharedFolderCountText(*matches.first());
    // Both sums run over the matching copies: 11 of 26 and 4 of 10 give 15 downloaded out of 36.
    qsizetype downloaded = 0;
    qsizetype total = 0;
    for (const SharedFolderEntry *entry : std::as_const(matches)) {
        downloaded += entry->downloadedAssetCount();
        total += entry->assets.size();
    }
    return summedFolderCountText(downloaded, total);
}

// The order of the tests is the priority. A folder inside the shared roots is Unavailable even
// when the user also shares it, and the user's own share is recognised before one that merely
// encloses the folder.
FavoriteShareMenu favoriteShareMenu(bool insideSharedRoots, bool sharedByUser,
    bool insideUserShare)
{
    if (insideSharedRoots)
        return FavoriteShareMenu::Unavailable;
    if (sharedByUser)
        return FavoriteShareMenu::OwnShare;
    if (insideUserShare)
        return FavoriteShareMenu::InsideShare;
    return FavoriteShareMenu::ShareFolder;
}

// Accepts what favoriteDragText writes, plus an explicit sign. "fqfolder:12" gives 12 and
// "fqfolder:-3" gives -3, which moveFavorite then rejects as outside the list; "fqfolder: 12"
// gives none.
std::optional<qint64> favoriteDragIndex(const QString &text)
{
    const QLatin1String prefix("fqfolder:");
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QString rest = text.mid(prefix.size());
    if (rest.isEmpty())
        return std::nullopt;
    // QString::toLongLong would accept blanks around the number; only a sign and digits count.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        const bool sign = i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'));
        if (!sign && !c.isDigit())
            return std::nullopt;
        // isDigit is also true for decimal digits of other scripts, so this keeps the text to
        // ASCII digits.
        if (!sign && c.unicode() > '9')
            return std::nullopt;
    }
    // The conversion still has to be checked: a lone sign passes the loop, and so does a number
    // too large for 64 bits.
    bool ok = false;
    const qint64 value = rest.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The prefix must stay the same as the one favoriteDragIndex looks for, or dragged rows no longer
// reorder.
QString favoriteDragText(qsizetype index)
{
    return QStringLiteral("fqfolder:") + QString::number(index);
}

QString cacheProgressText(qint64 queued, qint64 walkRemaining, qint64 deferred, qint64 generating,
    const QString &current)
{
    // Running work is not part of the queue number: 3 queued, 4 left to walk and 1 deferred make
    // 8, whatever is being generated. A current file alone is enough to keep the line from being
    // empty.
    const qint64 total = queued + walkRemaining + deferred;
    if (total == 0 && generating == 0 && current.isEmpty())
        return {};
    QString text = QStringLiteral("Cache: ") + countText(total) + QStringLiteral(" in queue");
    if (generating >= 1)
        text += separator + countText(generating) + QStringLiteral(" running");
    if (!current.isEmpty())
        text += separator + path::lastComponent(current);
    return text;
}

} // namespace fq
