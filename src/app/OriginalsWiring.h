// The program's originals exchange and the grid's entries into it.
#pragma once

#include <memory>

namespace fq {

class OriginalExchangeFolders;
class OriginalExchangeService;
struct GridNeighbourServices;

// Made on first use, with the library's container while library sync is on, the sync store, the
// local host's name from hostname1 and the staging folder in the cache.
OriginalExchangeService &originalExchange();

// The shared-folder catalog the exchange asks: the shared-folder service's own.
std::shared_ptr<OriginalExchangeFolders> originalExchangeFolders();

// Main thread, at launch, after the library sync's wiring: received requests and payloads reach
// the exchange.
void installOriginalsWiring();
// Main thread, once library sync is activated: each time sync turns on, the expiry of old payloads
// runs.
void expireOriginalsOnSyncActivation();

// Requesting an original and sending originals into a folder's share, from the grid's menu.
void fillOriginalsServices(GridNeighbourServices &services);

} // namespace fq
