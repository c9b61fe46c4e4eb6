// What the level cache asks of subsystems above it (gallery publishing), installed by them at
// launch; until then the calls do nothing.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>

namespace fq {

struct CacheNeighbourHooks {
    // Re-exports the photo in the web galleries that hold it, after a debounce. Main thread.
    static inline LaunchHook<void(const QString &photoPath)> scheduleRepublish;
};

} // namespace fq
