// The background search indexer.
#pragma once

namespace fq {

// Main thread.
class SearchIndexer
{
public:
    static SearchIndexer &shared();

    // Starts the indexer once per run; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

private:
    bool m_started = false;
};

} // namespace fq
