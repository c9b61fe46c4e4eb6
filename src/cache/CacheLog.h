// Internal to the cache: its log lines and the monotonic seconds its timings are read in.
#pragma once

#include "platform/dispatch/Clock.h"
#include "utils/BufferedLogger.h"

#include <chrono>

namespace fq::cache_detail {

inline void log(const QString &message)
{
    BufferedLogger::shared().log(message);
}

inline double monotonicSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

} // namespace fq::cache_detail
