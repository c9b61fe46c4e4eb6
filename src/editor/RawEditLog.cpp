// The editor views' diagnostic lines; see RawEditLog.h.
#include "editor/RawEditLog.h"

#include <QtCore/QDebug>

#include <mutex>

namespace fq {

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(const QString &)> function;
};

Sink &sink()
{
    // Constructed on first use, so logging works even from other static initialisers.
    static Sink s;
    return s;
}

} // namespace

void rawEditLog(const QString &className, const QString &text)
{
    const QString line = QStringLiteral("[%1] %2").arg(className, text);
    qInfo().noquote() << line;
    Sink &s = sink();
    // The lock stays held while the sink runs, so a sink must not log or replace itself:
    // std::mutex is not recursive.
    std::lock_guard lock(s.mutex);
    if (s.function)
        s.function(line);
}

void setRawEditLogSinkForTesting(std::function<void(const QString &)> function)
{
    Sink &s = sink();
    std::lock_guard lock(s.mutex);
    s.function = std::move(function);
}

} // namespace fq
