// The film-engine bridge; see FQFilmEngineBridge.h.
#include "ofx/FQFilmEngineBridge.h"

#include <QtCore/QCoreApplication>

#include <mutex>

namespace fq {

namespace {

// The build switch: CMake's FQ_FILM_ENGINE, off in this program.
constexpr bool kFilmEngineBuild = FQ_FILM_ENGINE;

// The values behind the bridge's static methods, one set for the whole process. The mutex guards
// all the other fields, so each access must hold it. A backend can be stored in either build,
// while the status fields are written by setStatus alone and keep these initial values when the
// film engine is not built in.
struct BridgeState {
    std::mutex mutex;
    std::shared_ptr<FQFilmEngineBackend> backend;
    qint64 status = FQFilmEngineStatusNone;
    qint64 pluginCount = 0;
    std::optional<QString> detail;
};

BridgeState &state()
{
    // Constructed on first use, which C++ makes thread-safe. The reference comes back unlocked;
    // callers take the mutex themselves.
    static BridgeState instance;
    return instance;
}

QString translated(const char *english)
{
    return QCoreApplication::translate("FQFilmEngineBridge", english);
}

} // namespace

bool FQFilmEngineBridge::extensionEngineBuild()
{
    return kFilmEngineBuild;
}

std::shared_ptr<FQFilmEngineBackend> FQFilmEngineBridge::backend()
{
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    // The copy shares ownership, so the caller's backend stays alive even if setBackend replaces
    // it meanwhile.
    return s.backend;
}

void FQFilmEngineBridge::setBackend(std::shared_ptr<FQFilmEngineBackend> backend)
{
    // Must be declared before the lock guard: locals are destroyed in reverse order, so the mutex
    // is released first.
    std::shared_ptr<FQFilmEngineBackend> previous;
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    // The previous backend is released after the lock, should its destructor call back in.
    previous = std::exchange(s.backend, std::move(backend));
}

qint64 FQFilmEngineBridge::status()
{
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    return s.status;
}

qint64 FQFilmEngineBridge::pluginCount()
{
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    return s.pluginCount;
}

std::optional<QString> FQFilmEngineBridge::statusDetail()
{
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    return s.detail;
}

void FQFilmEngineBridge::setStatus(qint64 status, qint64 pluginCount, const std::optional<QString> &detail)
{
    if constexpr (!kFilmEngineBuild)
        return;
    BridgeState &s = state();
    const std::lock_guard lock(s.mutex);
    s.status = status;
    s.pluginCount = pluginCount;
    s.detail = detail;
}

QString FQFilmEngineBridge::statusSummary()
{
    const qint64 current = status();
    // Only these two states have a line that uses the count or the detail. No lock is held here,
    // since each getter takes the non-recursive mutex itself.
    if (current != FQFilmEngineStatusNotReachable && current != FQFilmEngineStatusRunning)
        return summaryFor(current, 0, std::nullopt);
    return summaryFor(current, pluginCount(), statusDetail());
}

QString FQFilmEngineBridge::summaryFor(qint64 status, qint64 pluginCount, const std::optional<QString> &detail)
{
    switch (status) {
    case FQFilmEngineStatusStarting:
        return translated("Film engine: starting…");
    case FQFilmEngineStatusNotRegistered:
        return translated("Film engine: the extension is not registered with the system.");
    case FQFilmEngineStatusNotReachable:
        if (detail && !detail->isEmpty())
            return translated("Film engine: not reachable (%1).").arg(*detail);
        return translated("Film engine: not reachable.");
    case FQFilmEngineStatusRunning:
        // One and zero have sentences of their own; 3 gives "running, 3 effects available".
        if (pluginCount == 1)
            return translated("Film engine: running, 1 effect available.");
        if (pluginCount == 0)
            return translated("Film engine: running, with no effects bundled in this version.");
        return translated("Film engine: running, %1 effects available.").arg(pluginCount);
    // No status and unknown numbers both give an empty line.
    default:
        return QString();
    }
}

} // namespace fq
