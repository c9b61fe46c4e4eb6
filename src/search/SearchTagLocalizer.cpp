// The tag-name translations; see SearchTagLocalizer.h.
#include "search/SearchTagLocalizer.h"

#include "search/SearchLanguages.h"

#include <chrono>

namespace fq {

SearchTagLocalizer &SearchTagLocalizer::shared()
{
    static SearchTagLocalizer *localizer = new SearchTagLocalizer;
    return *localizer;
}

void SearchTagLocalizer::refresh(bool force)
{
    using namespace std::chrono_literals;
    QStringList targets = currentSearchLanguages();
    targets.removeAll(QStringLiteral("en"));
    const Clock::TimePoint now = Clock::now();
    const std::lock_guard guard(lock);
    if (refreshing)
        return;
    if (!force && targets == lastTargets && lastRefreshStart && now - *lastRefreshStart < 300s)
        return;
    lastRefreshStart = now;
    if (targets != lastTargets)
        loaded = false;
    lastTargets = targets;
    // Nothing can be translated here, so there is no work to wait for.
    refreshing = false;
}

} // namespace fq
