// Internal to the cache: the time split of level generation that benchmarks read.
#pragma once

#include <atomic>
#include <chrono>

namespace fq::cachetiming {

enum class Phase { Decode, Downscale, Encode, Record };

bool enabled();
void add(Phase phase, double seconds);

// Adds the time from construction to destruction to a phase while timing is enabled.
class Scope
{
public:
    explicit Scope(Phase phase)
        : m_phase(phase)
        , m_start(std::chrono::steady_clock::now())
    { }
    ~Scope()
    {
        if (enabled())
            add(m_phase,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Phase m_phase;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace fq::cachetiming
