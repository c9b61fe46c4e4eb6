// The allocator settings for a picture-heavy program; see AllocatorPolicy.h.
#include "platform/memory/AllocatorPolicy.h"

#include <malloc.h>

namespace fq::memory {

namespace {

constexpr int PictureThreshold = 128 * 1024;
constexpr int HeapsForWorkers = 4;

} // namespace

void tuneAllocatorForPictures()
{
    // Fixed thresholds also stop glibc from raising them after the first large free, which is
    // what leaves freed buffers resident.
    mallopt(M_MMAP_THRESHOLD, PictureThreshold);
    mallopt(M_TRIM_THRESHOLD, PictureThreshold);
    mallopt(M_ARENA_MAX, HeapsForWorkers);
}

void returnFreedMemory()
{
    malloc_trim(0);
}

} // namespace fq::memory
