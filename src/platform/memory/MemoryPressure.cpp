// Memory-pressure events from the kernel's pressure stall information; see MemoryPressure.h.
#include "platform/memory/MemoryPressure.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/threads/ThreadSignalStack.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fq {

namespace {

// The mutex guards every other field. Tokens count up from 1 and are not reused, so the map's
// order is also the order of registration. Once set, watching stays true, even if the triggers
// could not be opened or all handlers are removed.
struct Handlers {
    std::mutex mutex;
    std::map<MemoryPressure::Token, MemoryPressure::Handler> handlers;
    MemoryPressure::Token next = 1;
    bool watching = false;
    bool ignoreKernel = false;
};

Handlers &handlers()
{
    static Handlers instance;
    return instance;
}

// One pressure trigger: "some" stalls mean some tasks waited on memory, "full" that all did.
// Unprivileged triggers need a window that is a multiple of 2 s.
int openTrigger(const char *trigger)
{
    const int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The extra byte sends the string's terminating NUL along with the trigger text.
    if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

MemoryPressure &MemoryPressure::shared()
{
    // Never deleted, because the detached reader thread keeps using this pointer.
    static MemoryPressure *instance = new MemoryPressure;
    return *instance;
}

MemoryPressure::Token MemoryPressure::addHandler(Handler handler)
{
    Handlers &state = handlers();
    bool start = false;
    Token token = 0;
    {
        const std::lock_guard lock(state.mutex);
        token = state.next++;
        state.handlers.emplace(token, std::move(handler));
        // The exchange marks watching even when the kernel is ignored, so only the very first
        // addHandler can start the reader; a second call sees true and gets false here.
        start = !std::exchange(state.watching, true) && !state.ignoreKernel;
    }
    if (start)
        startWatching();
    return token;
}

void MemoryPressure::removeHandler(Token token)
{
    Handlers &state = handlers();
    const std::lock_guard lock(state.mutex);
    state.handlers.erase(token);
}

void MemoryPressure::simulateForTesting(MemoryPressureLevel level)
{
    deliver(level, /*wait=*/true);
}

void MemoryPressure::ignoreKernelForTesting()
{
    Handlers &state = handlers();
    const std::lock_guard lock(state.mutex);
    state.ignoreKernel = true;
}

void MemoryPressure::deliver(MemoryPressureLevel level, bool wait)
{
    // Handlers are copied under the lock and queued after it is released, so a handler may itself
    // add or remove handlers without deadlock. The copy is also why a handler removed meanwhile
    // can still run.
    std::vector<Handler> current;
    {
        Handlers &state = handlers();
        const std::lock_guard lock(state.mutex);
        for (const auto &[token, handler] : state.handlers)
            current.push_back(handler);
    }
    const DispatchGroup group;
    const DispatchQueue queue = DispatchQueue::global(QoS::Utility);
    for (Handler &handler : current)
        queue.async(group, [handler = std::move(handler), level] { handler(level); });
    if (wait)
        group.wait();
}

void MemoryPressure::startWatching()
{
    // Both figures are microseconds: 150000 of stall within a 2000000 window, or 7.5 percent of
    // it.
    const int warning = openTrigger("some 150000 2000000");
    const int critical = openTrigger("full 150000 2000000");
    // Both triggers or neither: if one fails, the other is closed and no thread starts.
    if (warning < 0 || critical < 0) {
        if (warning >= 0)
            ::close(warning);
        if (critical >= 0)
            ::close(critical);
        return;
    }
    // The reader blocks in poll() for the life of the process; it holds no lock while it waits.
    threads::startThread("fq.memory", [this, warning, critical] {
        pollfd fds[2] = { { warning, POLLPRI, 0 }, { critical, POLLPRI, 0 } };
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // An error condition would make every later poll return at once, so the loop ends
            // instead of spinning.
            if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))
                break;
            // A full stall also counts as a some stall, so both can fire together; only the
            // critical level is then delivered.
            if (fds[1].revents & POLLPRI)
                deliver(MemoryPressureLevel::Critical, /*wait=*/false);
            else if (fds[0].revents & POLLPRI)
                deliver(MemoryPressureLevel::Warning, /*wait=*/false);
        }
        ::close(warning);
        ::close(critical);
    }).detach();
}

} // namespace fq
