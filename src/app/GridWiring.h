// The thumbnail grid's neighbours in the running program: folder composites, the thumbnail
// scheduler and preloader, the offline-disk shadow, the read-only alerts of shared folders and
// the inspector's operations log.
#pragma once

#include "grid/GridRepresentable.h"

namespace fq {

// Main thread. Every neighbour the program has; the others stay empty (see the app's README).
GridNeighbourServices gridNeighbourServices();

} // namespace fq
