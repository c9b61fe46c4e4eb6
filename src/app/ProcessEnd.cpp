/*
 * Gives queued foreground work five seconds, handling events meanwhile, then flushes the log and C
 * streams explicitly, because std::_Exit ends the process without the usual cleanup.
 */
#include "app/ProcessEnd.h"

#include "platform/dispatch/ForegroundWork.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace fq {

void endProcess(int code)
{
    if (!waitForForegroundWork(std::chrono::seconds(5), [] { QCoreApplication::processEvents(); }))
        BufferedLogger::shared().log(QStringLiteral("Quitting before queued work finished"));
    BufferedLogger::shared().flushSync();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace fq
