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

} // namespace fq
