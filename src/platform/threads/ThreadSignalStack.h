// Each thread's own stack for signal handlers. A thread that overflows its stack can only run a
// handler on another one, and the alternate stack is per thread: the crash handlers reach a
// worker's overflow only when the worker has one too. Plain C++ with no Qt, so that the crash
// helper of the tests builds it as the program does.
#pragma once

#include <pthread.h>

#include <thread>
#include <utility>

namespace fq::threads {

// Gives the calling thread an alternate signal stack (with a guard page below it) unless it has
// one already; it is released when the thread ends. Cheap when called again. Safe on any thread.
void ensureSignalStack();
// Whether ensureSignalStack() gave the calling thread its stack or found one in place.
bool hasSignalStack();

// Starts a thread of its own (one not of a pool or queue): named, so that a crash report says
// which it was (at most 15 characters are kept), and with its signal stack before `body` runs.
// Every such thread of the program is started here.
template <class Body> std::thread startThread(const char *name, Body &&body)
{
    return std::thread([name, body = std::forward<Body>(body)]() mutable {
        ::pthread_setname_np(::pthread_self(), name);
        ensureSignalStack();
        std::move(body)();
    });
}

} // namespace fq::threads
