// Shared folder count text; see SharedFolderCountText.h.
#include "sidebar/SharedFolderCountText.h"

#include "sidebar/ChromeText.h"

namespace fq {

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
    for (const SharedFolderEntry &entry : entries) {
        if (entry.dismissed() || entry.treeKey() != treeKey)
            continue;
        if (entry.assets.isEmpty() && entry.declaredPhotoCount && *entry.declaredPhotoCount > 0) {
            count.downloaded += *entry.declaredPhotoCount;
            count.total += *entry.declaredPhotoCount;
        } else {
            count.downloaded += entry.downloadedAssetCount();
            count.total += entry.assets.size();
        }
        if (entry.declaredTotalBytes)
            count.declaredBytes = count.declaredBytes.value_or(0) + *entry.declaredTotalBytes;
    }
    return count;
}

QString treeCountText(const TreePhotoCount &count, const SharedFolderEntry &representative)
{
    return summedFolderCountText(count.downloaded, count.total).value_or(sharedFolderCountText(representative));
}

} // namespace fq
