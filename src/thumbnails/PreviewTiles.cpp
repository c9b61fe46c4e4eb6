// Tiles of folder previews; see PreviewTiles.h.
#include "thumbnails/PreviewTiles.h"

#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"
#include "thumbnails/ThumbnailScheduler.h"
#include "xmp/RawExtensions.h"

namespace fq::previewtiles {

// Answers with one tile for one source image, trying the ways that need no generation first. Every
// branch calls `done` and returns; all but the last do so on the caller's thread. Unusable files
// and files that bypass the cache leave before monitorImage, so they are not registered here.
void obtainTile(const std::shared_ptr<ThumbnailLevelSource> &levels, const QString &url,
    std::function<void(TileOutcome, const QImage &)> done)
{
    const std::optional<QString> volume = volumes::volumeMountPath(url);
    if ((volume && !volumes::isVolumeRootPath(*volume))
        || unsupportedRawExtensions().contains(path::extension(url).toLower()) || levels->isKnownUndecodable(url)) {
        done(TileOutcome::Skipped, {});
        return;
    }
    if (levels->shouldBypassCache(url)) {
        const QImage tile = levels->decodeThumbnail(url, 256);
        done(tile.isNull() ? TileOutcome::Missing : TileOutcome::Tile, tile);
        return;
    }
    levels->monitorImage(url);
    using Resolution = ThumbnailLevelSource::Resolution;
    const Resolution tier = ThumbnailScheduler::currentResolution();
    if (const QImage cached = levels->cachedImage(url, Resolution::Tiny); !cached.isNull()) {
        // The tile is ready, but the grid's own level is still requested; nobody waits for it,
        // hence the empty callback.
        if (tier != Resolution::Tiny)
            levels->generateTinyLevel(url, { tier }, [](const QImage &, bool) { });
        done(TileOutcome::Tile, cached);
        return;
    }
    // The tier is added only when it differs, so Tiny is never requested twice.
    QList<Resolution> wanted { Resolution::Tiny };
    if (tier != Resolution::Tiny)
        wanted.append(tier);
    levels->generateTinyLevel(url, wanted, [done](const QImage &tile, bool withdrawn) {
        if (!tile.isNull())
            done(TileOutcome::Tile, tile);
        else
            done(withdrawn ? TileOutcome::Withdrawn : TileOutcome::Missing, {});
    });
}

} // namespace fq::previewtiles
