// Memory-pressure events of the system, for caches that should let go of memory when it runs low.
#pragma once

#include <cstdint>
#include <functional>

namespace fq {

enum class MemoryPressureLevel { Warning, Critical };

// Process-wide and thread-safe. The events come from the kernel's pressure stall information for
// memory (/proc/pressure/memory): a warning when tasks stalled on memory for 150 ms within a 2 s
// window, critical when all non-idle tasks did. Where those triggers cannot be set up (an older
// kernel, no permission) no event ever comes. Handlers run on the global utility queue, one call
// per event.
class MemoryPressure
{
public:
    using Handler = std::function<void(MemoryPressureLevel)>;
    using Token = std::uint64_t;

    static MemoryPressure &shared();

    // The first handler starts watching the kernel.
    Token addHandler(Handler handler);
    // A handler already queued for an event may still run after this returns.
    void removeHandler(Token token);

    // Delivers an event as the kernel would, and returns when every handler has run.
    void simulateForTesting(MemoryPressureLevel level);
    // Keeps the kernel out of a test run, so that only simulated events arrive; call before the
    // first handler is added.
    void ignoreKernelForTesting();

private:
    MemoryPressure() = default;
    void deliver(MemoryPressureLevel level, bool wait);
    void startWatching();
};

} // namespace fq
