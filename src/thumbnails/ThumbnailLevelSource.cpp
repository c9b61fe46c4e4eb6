// The idle level source; see ThumbnailLevelSource.h.
#include "thumbnails/ThumbnailLevelSource.h"

namespace fq {

std::shared_ptr<ThumbnailLevelSource> ThumbnailLevelSource::idle()
{
    return std::make_shared<ThumbnailLevelSource>();
}

} // namespace fq
