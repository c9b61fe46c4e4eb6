// Gallery publishing's assembly: the publish service over the library's cloud container, the
// publish windows and quick commands behind the menus, the grid and the favourites.
#pragma once

#include "grid/GridRepresentable.h"
#include "window/FavoritesList.h"
#include "window/ImageCommands.h"

namespace fq {

// Once, before anything publishes.
void configurePublishing();
void fillPublishingCommands(ImageCommandServices &commands);
void fillPublishingGridServices(GridNeighbourServices &services);
void fillPublishingFavorites(FavoritesHooks &hooks);
// At quit: the list's queued writes reach the disk.
void drainPublishing();

} // namespace fq
