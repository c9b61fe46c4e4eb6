// A program that crashes on request, built without sanitizers so that its own handlers see the
// signal: CrashHelper <crash file> segv|bus|exception|decimal|overflow|overflow-worker|
// overflow-thread. The worker's overflow runs on the program's own worker pool, the thread's on a
// thread of its own started as the program starts one.
#include "feedback/CrashSignalWriter.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/threads/ThreadSignalStack.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// The address is read back from memory, so the optimiser cannot see that it is null: a store it
// can prove undefined it may drop or replace with a trap of another signal.
[[gnu::noinline]] void crashWithSegv()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

// Each level keeps a page on the stack and uses it after the call, so that no level can be folded
// into a loop.
[[gnu::noinline]] int recurseForever(int depth)
{
    volatile char page[4096];
    page[depth % sizeof(page)] = char(depth);
    return recurseForever(depth + 1) + page[(depth * 7) % sizeof(page)];
}

[[gnu::noinline]] void throwUncaught()
{
    throw std::runtime_error("the lens cap is still on");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    fq::crash::prepare(argv[1]);
    fq::crash::installHandlers();
    const char *what = argv[2];
    if (std::strcmp(what, "segv") == 0)
        crashWithSegv();
    if (std::strcmp(what, "bus") == 0)
        ::raise(SIGBUS);
    if (std::strcmp(what, "overflow") == 0)
        return recurseForever(0);
    if (std::strcmp(what, "overflow-worker") == 0) {
        fq::dispatch_detail::WorkerPool::shared().submit(fq::QoS::Utility, [] { recurseForever(0); });
        // The worker's crash ends the process; this thread only waits for it.
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (std::strcmp(what, "overflow-thread") == 0) {
        fq::threads::startThread("fq.oneoff", [] { recurseForever(0); }).join();
        return 4;
    }
    if (std::strcmp(what, "exception") == 0)
        throwUncaught();
    if (std::strcmp(what, "decimal") == 0) {
        const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (std::int64_t value : { std::int64_t(0), std::int64_t(-1), std::numeric_limits<std::int64_t>::min() }) {
            fq::crash::writeDecimalToDescriptor(fd, value);
            (void)!::write(fd, "\n", 1);
        }
        ::close(fd);
        return 0;
    }
    return 3;
}
