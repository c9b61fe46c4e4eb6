// Shared folder count text; see SharedFolderCountText.h.
#include "sidebar/SharedFolderCountText.h"

#include "sidebar/ChromeText.h"

#include <algorithm>

namespace fq {

// Turns photo counts into short text: "12/40" while downloads lag behind the total, "40" once they
// have caught up. treePhotoCount sums the entries of one tree; treeCountText formats that sum and
// falls back to the representative entry's own text when the total is zero.
QString sharedFolderCountText(const SharedFolderEntry &entry)
{
    if (entry.assets.isEmpty() && entry.declaredPhotoCount && *entry.declaredPhotoCount > 0)
        return countText(*entry.declaredPhotoCount);
    const qsizetype downloaded = entry.downloadedAssetCount();
    const qsizetype total = entry.assets.size();
    if (downloaded < total)
        return countText(downloaded) + QLatin1Char('/') + countText(total);
    return countText(total);
}

std::optional<QString> summedFolderCountText(qsizetype downloaded, qsizetype total)
{
    if (total == 0)
        return std::nullopt;
    if (downloaded < total)
        return countText(downloaded) + QLatin1Char('/') + countText(total);
    return countText(total);
}

TreePhotoCount treePhotoCount(const QList<SharedFolderEntry> &entries, const QString &treeKey)
{
    TreePhotoCount count;
    const SharedFolderEntry *top = nullptr;
    for (const SharedFolderEntry &entry : entries) {
        if (entry.dismissed() || entry.treeKey() != treeKey)
            continue;
        // A tree root beats an entry that is not one; between equals the shallower display path
        // wins, and on a full tie the earlier entry stays.
        if (!top || (entry.isTreeRoot() && !top->isTreeRoot())
            || (entry.isTreeRoot() == top->isTreeRoot() && pathDepth(entry.displayPath) < pathDepth(top->displayPath)))
            top = &entry;
        count.downloaded += entry.downloadedAssetCount();
        count.total += entry.assets.size();
        for (const SharedFolderAssetEntry &asset : entry.assets) {
            // The sum stays unset until some asset gives a size, which keeps "unknown" apart from
            // 0 bytes.
            if (asset.byteSize)
                count.declaredBytes = count.declaredBytes.value_or(0) + *asset.byteSize;
        }
    }
    if (count.total == 0 && top) {
        const qint64 announced = top->declaredPhotoCount.value_or(0);
        // Both counts get the announced figure, so 40 reads as "40" and not "0/40"; a negative
        // figure becomes 0.
        count.downloaded = count.total = std::max<qint64>(announced, 0);
        if (top->declaredTotalBytes)
            count.declaredBytes = top->declaredTotalBytes;
    }
    return count;
}

QString treeCountText(const TreePhotoCount &count, const SharedFolderEntry &representative)
{
    return summedFolderCountText(count.downloaded, count.total).value_or(sharedFolderCountText(representative));
}

} // namespace fq
