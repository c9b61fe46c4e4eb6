// What the search indexer's passes ask of the thumbnail scheduler and the image level cache.
#pragma once

#include "search/SearchIndexer.h"

namespace fq {

SearchIndexer::Environment searchIndexerEnvironment();

} // namespace fq
