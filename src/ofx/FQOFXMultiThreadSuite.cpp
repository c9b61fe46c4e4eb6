// The multi-thread suite: a plug-in's render spreads over the host's workers, and the plug-in's
// own recursive mutexes.
#include "ofx/FQOFXSuites.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/threads/AvailableCores.h"

#include <algorithm>
#include <mutex>

namespace {

// Which worker of multiThread the calling thread is running, if any. Plug-ins pick per-thread
// scratch memory by this index, so every worker must see its own.
thread_local unsigned t_workerIndex = 0;
// Kept apart from the index because worker 0 and a thread that is no worker both read index 0.
thread_local bool t_isWorker = false;

// Marks the current thread as a worker for the lifetime of the object, then puts back the values
// it found. Restoring rather than clearing matters when a worker itself calls multiThread: after
// the inner call the outer index is in force again.
class WorkerScope
{
public:
    explicit WorkerScope(unsigned index)
        : m_index(t_workerIndex)
        , m_isWorker(t_isWorker)
    {
        t_workerIndex = index;
        t_isWorker = true;
    }
    ~WorkerScope()
    {
        t_workerIndex = m_index;
        t_isWorker = m_isWorker;
    }
    WorkerScope(const WorkerScope &) = delete;
    WorkerScope &operator=(const WorkerScope &) = delete;

private:
    unsigned m_index;
    bool m_isWorker;
};

unsigned usableCores()
{
    return unsigned(fq::threads::availableCores());
}

std::recursive_mutex *mutexFrom(OfxMutexHandle handle)
{
    return reinterpret_cast<std::recursive_mutex *>(handle);
}

} // namespace

extern "C" {

static OfxStatus multiThread(OfxThreadFunctionV1 function, unsigned int nThreads, void *customArg)
{
    if (!function)
        return kOfxStatErrBadHandle;
    // With 8 cores a request for 16 workers gives 6, and a request for 4 gives 4.
    const unsigned n = fq::FQOFXWorkerCount(usableCores(), nThreads);
    // A request for 0 also lands here, so the function still runs once, on the calling thread. No
    // WorkerScope is opened, so that thread keeps the identity it already had.
    if (n <= 1) {
        function(0, 1, customArg);
        return kOfxStatOK;
    }
    // The lambda borrows n, function and customArg by reference, so it must not outlive this call.
    fq::DispatchQueue::concurrentPerform(n, [&](std::size_t index) {
        const WorkerScope scope { unsigned(index) };
        function(unsigned(index), n, customArg);
    });
    return kOfxStatOK;
}

// Reports the full core count, without the reduction made by FQOFXWorkerCount. A plug-in must
// therefore size its split by the count passed to its function, not by this number.
static OfxStatus multiThreadNumCPUs(unsigned int *nCPUs)
{
    if (nCPUs)
        *nCPUs = usableCores();
    return kOfxStatOK;
}

static OfxStatus multiThreadIndex(unsigned int *threadIndex)
{
    if (threadIndex)
        *threadIndex = t_workerIndex;
    return kOfxStatOK;
}

static int multiThreadIsSpawnedThread()
{
    return t_isWorker ? 1 : 0;
}

static OfxStatus mutexCreate(OfxMutexHandle *mutex, int)
{
    if (!mutex)
        return kOfxStatErrBadHandle;
    *mutex = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
    return kOfxStatOK;
}

// Deleting null does nothing, so a null handle succeeds here, unlike in the lock calls.
static OfxStatus mutexDestroy(const OfxMutexHandle mutex)
{
    delete mutexFrom(mutex);
    return kOfxStatOK;
}

static OfxStatus mutexLock(const OfxMutexHandle mutex)
{
    if (!mutex)
        return kOfxStatErrBadHandle;
    mutexFrom(mutex)->lock();
    return kOfxStatOK;
}

static OfxStatus mutexUnLock(const OfxMutexHandle mutex)
{
    if (!mutex)
        return kOfxStatErrBadHandle;
    mutexFrom(mutex)->unlock();
    return kOfxStatOK;
}

static OfxStatus mutexTryLock(const OfxMutexHandle mutex)
{
    if (!mutex)
        return kOfxStatErrBadHandle;
    // A thread that already holds the mutex succeeds again, and each success needs its own unlock.
    return mutexFrom(mutex)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

} // extern "C"

namespace fq {

unsigned FQOFXWorkerCount(unsigned hardwareThreads, unsigned requested)
{
    // Three cores or fewer give one worker; 4 give 2 and 8 give 6. Testing before subtracting also
    // keeps the unsigned value from wrapping.
    const unsigned workers = hardwareThreads > 3 ? hardwareThreads - 2 : 1;
    return std::min(workers, requested);
}

const OfxMultiThreadSuiteV1 &FQOFXMultiThreadSuite()
{
    static const OfxMultiThreadSuiteV1 suite { multiThread, multiThreadNumCPUs, multiThreadIndex,
        multiThreadIsSpawnedThread, mutexCreate, mutexDestroy, mutexLock, mutexUnLock,
        mutexTryLock };
    return suite;
}

} // namespace fq
