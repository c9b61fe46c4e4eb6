// The Cloud tab's readings of the sync store; see CloudSyncStoreFigures.h.
#include "app/CloudSyncStoreFigures.h"

#include "cache/MultiResolutionCache.h"
#include "cache/RawProxies.h"
#include "platform/files/FilePath.h"
#include "sync/SyncStore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

namespace fq {

namespace {

// Why the photo's thumbnails or preview cannot be made on this computer; nothing while they can.
std::optional<QString> renderProblem(const QString &imagePath)
{
    if (MultiResolutionCache::shared().isKnownUndecodable(imagePath))
        return QCoreApplication::translate("cloud", "This computer cannot decode the photo, so only its record and "
                                                    "sidecar reach your other computers.");
    if (quarantinedProxyPaths().contains(path::standardized(imagePath)))
        return QCoreApplication::translate("cloud", "Its preview failed to render with this version of the program; "
                                                    "its record and thumbnails still go up.");
    return std::nullopt;
}

// The sync store's answers for the Cloud tab: sizes in one query, the first photos waiting, one
// photo's row. A library that never synced has no store, and the tab says so rather than making one.
class SyncStoreFigures : public CloudSyncFigures
{
public:
    explicit SyncStoreFigures(SyncStore &store)
        : m_store(store)
    { }

    std::optional<CloudSyncCounts> aggregateCounts() override
    {
        if (!storeExists())
            return std::nullopt;
        const auto counts = m_store.counts();
        if (!counts)
            return std::nullopt;
        return CloudSyncCounts { counts->folders, counts->assets, counts->thumbnailsSent, counts->pendingAssets };
    }

    std::optional<QList<CloudPendingRow>> pendingRows(qint64 limit) override
    {
        if (!storeExists())
            return std::nullopt;
        const auto rows = m_store.pendingAssets(limit);
        if (!rows)
            return std::nullopt;
        QList<CloudPendingRow> pending;
        pending.reserve(rows->size());
        for (const TWSyncStoreLite::AssetRow &row : *rows)
            pending.append({ row.rootPath, row.relativePath, row.pendingMask });
        return pending;
    }

    // The row of the image's folder whose joined path is the image's, or whose relative path is its
    // file name.
    CloudPhotoState photoState(const QString &imagePath) override
    {
        if (!storeExists())
            return {};
        const QFileInfo image(imagePath);
        const QString folderPath = path::standardized(image.path());
        const QString fileName = image.fileName();
        using Found = std::optional<qint64>;
        const auto found = m_store.withLite<Found>([&](TWSyncStoreLite &lite) -> SyncStore::Result<Found> {
            const auto folder = lite.folderForMacPath(folderPath);
            if (!folder)
                return makeUnexpected(folder.error());
            if (!*folder)
                return Found();
            const auto rows = lite.assetsInFolder((*folder)->folderID);
            if (!rows)
                return makeUnexpected(rows.error());
            for (const TWSyncStoreLite::AssetRow &row : *rows)
                if (path::appending(row.rootPath, row.relativePath) == imagePath || row.relativePath == fileName)
                    return Found(row.pendingMask);
            return Found();
        });
        if (!found || !*found)
            return {};
        CloudPhotoState state = cloudFormat::photoState(**found);
        state.renderProblem = renderProblem(imagePath);
        return state;
    }

    std::optional<QString> assetFilePath(const QString &assetID) override
    {
        if (!storeExists())
            return std::nullopt;
        const auto row = m_store.asset(QUuid(assetID));
        if (!row || !*row)
            return std::nullopt;
        return path::appending((*row)->rootPath, (*row)->relativePath);
    }

private:
    bool storeExists() const { return QFileInfo::exists(m_store.databasePath()); }

    SyncStore &m_store;
};

} // namespace

std::shared_ptr<CloudSyncFigures> makeSyncStoreFigures(SyncStore &store)
{
    return std::make_shared<SyncStoreFigures>(store);
}

} // namespace fq
