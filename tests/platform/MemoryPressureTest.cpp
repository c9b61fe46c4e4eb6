/*
 * Checks that a simulated memory-pressure level reaches the handlers registered at that moment, on
 * a thread other than the caller's, and that a removed handler hears nothing more.
 */
#include "platform/memory/MemoryPressure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace fq;

TEST(MemoryPressure, SimulatedEventsReachEveryHandlerOnAnotherThread)
{
    MemoryPressure &pressure = MemoryPressure::shared();
    pressure.ignoreKernelForTesting();
    std::mutex mutex;
    std::vector<MemoryPressureLevel> first, second;
    std::atomic<bool> onCaller { false };
    const auto caller = std::this_thread::get_id();
    const auto a = pressure.addHandler([&](MemoryPressureLevel level) {
        // Once a call has run on the caller's thread the flag stays true, so a later call cannot
        // hide it.
        onCaller = onCaller || std::this_thread::get_id() == caller;
        const std::lock_guard lock(mutex);
        first.push_back(level);
    });
    const auto b = pressure.addHandler([&](MemoryPressureLevel level) {
        const std::lock_guard lock(mutex);
        second.push_back(level);
    });
    pressure.simulateForTesting(MemoryPressureLevel::Warning);
    pressure.removeHandler(b);
    pressure.simulateForTesting(MemoryPressureLevel::Critical);
    pressure.removeHandler(a);
    pressure.simulateForTesting(MemoryPressureLevel::Critical);

    // The lists are read without the mutex, so this relies on simulateForTesting returning only
    // after the handlers have run.
    EXPECT_EQ(first, (std::vector { MemoryPressureLevel::Warning, MemoryPressureLevel::Critical }));
    EXPECT_EQ(second, (std::vector { MemoryPressureLevel::Warning }));
    EXPECT_FALSE(onCaller.load());
}
