// OpenMP team caps for concurrent LibRaw calls.
#include "develop/rawbridge/OpenMpShare.h"

#include "platform/threads/AvailableCores.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

namespace fq::rawbridge {

namespace {

// The number of decodes in flight: a process-wide count by nature, since the processors are.
std::atomic<int> &inFlight()
{
    static std::atomic<int> count { 0 };
    return count;
}

} // namespace

OpenMpShare::OpenMpShare()
{
    const int running = ++inFlight();
    const long online = threads::availableCores();
    // omp_set_num_threads sets the calling thread's own setting; other threads keep theirs.
    omp_set_num_threads(static_cast<int>(std::max(1L, online / running)));
}

OpenMpShare::~OpenMpShare()
{
    --inFlight();
}

} // namespace fq::rawbridge
