// The sync records' file facts; see SyncFileFacts.h.
#include "app/SyncFileFacts.h"

#include "develop/EditHistoryExchange.h"
#include "search/SearchIndexer.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

// The sidecar manager is the one service owned here; the other facts come from shared instances or
// static calls.
SyncFileFacts::SyncFileFacts()
    : m_sidecars(std::make_unique<XMPSidecarManager>())
{
}

// Defined here because the header only forward-declares XMPSidecarManager, and the unique_ptr
// needs the complete type to delete it.
SyncFileFacts::~SyncFileFacts() = default;

AssetFileFacts::Properties SyncFileFacts::properties(const QString &imagePath) const
{
    Properties properties;
    const auto metadata = ImageMetadataReader::shared().readMetadata(imagePath);
    // Without metadata the caller gets default Properties, not an error.
    if (!metadata)
        return properties;
    // Orientations 5 to 8 turn the picture a quarter.
    const bool quarter = metadata->orientation >= 5 && metadata->orientation <= 8;
    // Width and height swap for a quarter turn: 6000 x 4000 stored with orientation 6 is reported
    // as 4000 x 6000.
    properties.pixelWidth = quarter ? metadata->height : metadata->width;
    properties.pixelHeight = quarter ? metadata->width : metadata->height;
    properties.captureDate = metadata->captureDate;
    return properties;
}

std::optional<QString> SyncFileFacts::findSidecar(const QString &imagePath) const
{
    return m_sidecars->findSidecar(imagePath);
}

std::optional<TWAssetSearchFields> SyncFileFacts::searchFields(const QString &imagePath) const
{
    // The sender names this computer as the analysing device.
    return SearchIndexer::shared().makeAssetSearchFields(imagePath, QString());
}

// The same export feeds the history sent back to a shared folder's owner, so both routes carry the
// same versions.
TWAssetHistoryRecord::Versions SyncFileFacts::historyVersions(const QUuid &assetID) const
{
    return RawEditHistory::exportVersions(assetID);
}

std::optional<QString> SyncFileFacts::folderMosaic(const QString &folderPath) const
{
    // Always holds a value: nothing here checks that the file exists.
    return FavoriteThumbnailStore::shared().diskURL(folderPath) + QStringLiteral(".png");
}

std::optional<std::pair<qint64, qint64>> SyncFileFacts::folderCounts(const QString &folderPath) const
{
    const auto counts = FavoriteThumbnailStore::shared().loadPersistedCounts(folderPath);
    // No stored counts stays distinct from counts of zero.
    if (!counts)
        return std::nullopt;
    return std::pair<qint64, qint64>(counts->first, counts->second);
}

} // namespace fq
