// Internal to sync: where its log lines go.
#pragma once

#include "utils/BufferedLogger.h"

namespace fq::sync_detail {

inline void log(const QString &message)
{
    BufferedLogger::shared().log(message);
}

} // namespace fq::sync_detail
