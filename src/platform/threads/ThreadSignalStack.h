// Each thread's own stack for signal handlers. A thread that overflows its stack can only run a
// handler on another one, and the alternate stack is per thread: the crash handlers reach a
// worker's overflow only when the worker has one too. Plain C++ with no Qt, so that the crash
// helper of the tests builds it as the program does.
#pragma once

namespace fq::threads {

// Gives the calling thread an alternate signal stack (with a guard page below it) unless it has
// one already; it is released when the thread ends. Cheap when called again. Safe on any thread.
void ensureSignalStack();
// Whether ensureSignalStack() gave the calling thread its stack or found one in place.
bool hasSignalStack();

} // namespace fq::threads
