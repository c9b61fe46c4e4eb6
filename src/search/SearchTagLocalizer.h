// The translated names of the analysis's tags for the current search languages.
#pragma once

#include "platform/dispatch/Clock.h"

#include <QtCore/QStringList>

#include <mutex>
#include <optional>

namespace fq {

// Process-wide; every field is guarded by `lock`.
class SearchTagLocalizer
{
public:
    static SearchTagLocalizer &shared();

    // Starts a refresh of the translations into the current search languages other than English,
    // unless one runs, or unless `force` is false and the last refresh (for the same languages)
    // began less than 300 s ago. Returns at once. This build has no translation engine: the tags
    // stay in English and a refresh ends as soon as it begins.
    void refresh(bool force);

    std::mutex lock;
    // The in-memory tables match the current languages; false makes the next use reload them.
    bool loaded = false;
    bool refreshing = false;
    std::optional<Clock::TimePoint> lastRefreshStart;
    QStringList lastTargets;

private:
    SearchTagLocalizer() = default;
};

} // namespace fq
