// The XMP operations log emptied for a test: the clear runs on the main queue, after whatever was
// queued before it.
#pragma once

#include "inspector/XMPOperationsLogger.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/MainQueuePump.h"

namespace fq::test {

inline XMPOperationsLogger &clearedLog()
{
    XMPOperationsLogger &logger = XMPOperationsLogger::shared();
    logger.clear();
    bool reached = false;
    DispatchQueue::main().async([&reached] { reached = true; });
    pumpMainQueueUntil([&] { return reached; });
    return logger;
}

} // namespace fq::test
