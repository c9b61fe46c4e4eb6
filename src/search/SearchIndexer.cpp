// The search indexer; see SearchIndexer.h.
#include "search/SearchIndexer.h"

namespace fq {

SearchIndexer &SearchIndexer::shared()
{
    static SearchIndexer *indexer = new SearchIndexer;
    return *indexer;
}

void SearchIndexer::start()
{
    if (m_started)
        return;
    m_started = true;
    // The subscriptions and the background pump join here with the search index.
}

} // namespace fq
