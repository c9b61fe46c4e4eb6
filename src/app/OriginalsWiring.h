// The program's originals exchange and the grid's entries into it.
#pragma once

namespace fq {

class OriginalExchangeService;
struct GridNeighbourServices;

// Made on first use, with the library's container while library sync is on, the sync store, the
// local host's name from hostname1 and the staging folder in the cache.
OriginalExchangeService &originalExchange();

// Requesting an original and sending originals into a folder's share, from the grid's menu.
void fillOriginalsServices(GridNeighbourServices &services);

} // namespace fq
