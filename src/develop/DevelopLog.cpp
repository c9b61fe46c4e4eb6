/*
 * Passes each line to the test sink, if one is set, and then to the shared buffered log.
 */
#include "develop/DevelopLog.h"

#include "utils/BufferedLogger.h"

#include <mutex>

namespace fq {

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(const QString &)> function;
};

Sink &sink()
{
    static Sink instance;
    return instance;
}

} // namespace

void developLog(const QString &line)
{
    {
        Sink &s = sink();
        const std::lock_guard lock(s.mutex);
        // Runs with the mutex held, so a sink must not call developLog() or replace itself.
        if (s.function)
            s.function(line);
    }
    BufferedLogger::shared().log(line);
}

void setDevelopLogSinkForTesting(std::function<void(const QString &)> function)
{
    Sink &s = sink();
    const std::lock_guard lock(s.mutex);
    s.function = std::move(function);
}

} // namespace fq
