// The client that finds the film-engine extension and connects to it.
#pragma once

#include <atomic>

namespace fq {

class TWFilmEngineClient
{
public:
    static TWFilmEngineClient &shared();

    // Looks for the film-engine extension. This platform has no extension point to search, so
    // nothing is found; a failure would be logged, never thrown.
    void discover();
    bool hasDiscovered() const { return m_discovered.load(); }

private:
    // Discovery runs in a utility task while other threads may ask.
    std::atomic<bool> m_discovered { false };
};

} // namespace fq
