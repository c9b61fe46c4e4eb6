// What the search indexer's passes ask of the thumbnail scheduler and the image level cache.
#pragma once

#include "search/SearchIndexer.h"
#include "window/NewContentView.h"
#include "window/SearchIndexInspectorView.h"

namespace fq {

SearchIndexer::Environment searchIndexerEnvironment();

// The recognized labels are translated with the Apertium dictionaries installed on this computer.
void installTagTranslation();

// The search index tab over the shared index, indexer and selection; find-similar shows its images
// through the browsing model, and the pump's pauses come from the thumbnail scheduler, the level
// cache and the power state.
SearchIndexInspectorView::Services searchIndexInspectorServices();

// The language model's reading of typed searches, its availability and its prewarming, through the
// program's session box and instructions.
void installSearchModelServices(NewContentView::Services &services);

} // namespace fq
