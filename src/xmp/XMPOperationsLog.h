// Where the rating, label and orientation services record their operations. The launch work
// points it at the inspector's XMP operations log; until then entries go nowhere.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>

namespace fq {

class XMPOperationsLog
{
public:
    XMPOperationsLog() = delete;

    // (operation code such as "SET_RATING", file name, details); returns at once, any thread.
    static inline LaunchHook<void(const QString &, const QString &, const QString &)> sink;

    static void log(const QString &operation, const QString &fileName, const QString &details)
    {
        if (const auto *function = sink.get())
            (*function)(operation, fileName, details);
    }
};

} // namespace fq
