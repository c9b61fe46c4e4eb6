// How a folder preview obtains the tile of one source image, shared by the folder composites and
// the favourite previews.
#pragma once

#include "thumbnails/ThumbnailLevelSource.h"

#include <QtGui/QImage>

#include <functional>
#include <memory>

namespace fq::previewtiles {

enum class TileOutcome {
    Skipped,    // not usable: on an unmounted volume, an unsupported raw, or known undecodable
    Tile,       // the tile is in the image
    Missing,    // usable, but no level came back
    Withdrawn,  // its level job was withdrawn from the prefetch lane before it ran
};

// Calls `done` once, at once or later on a cache thread: the 256-pixel thumbnail of a file the
// cache shows from its source, else the cached 256-pixel level, else that level generated on the
// prefetch lane (with the grid tier's level requested beside it).
void obtainTile(const std::shared_ptr<ThumbnailLevelSource> &levels, const QString &url,
    std::function<void(TileOutcome outcome, const QImage &tile)> done);

} // namespace fq::previewtiles
