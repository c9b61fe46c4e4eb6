/*
 * Keeps one process-wide function pointer in an atomic, so lookups may run while another thread
 * sets or clears it.
 */
#include "xmp/DevelopOrientation.h"

#include <atomic>

namespace fq {
namespace {

std::atomic<OrientationCallback> g_orientationCallback { nullptr };

} // namespace

void setOrientationCallback(OrientationCallback callback)
{
    g_orientationCallback.store(callback, std::memory_order_release);
}

int32_t developOrientationForPath(const char *utf8Path)
{
    if (!utf8Path)
        return 1;
    // Loaded once into a local, so a concurrent clear cannot null it between test and call.
    const OrientationCallback callback = g_orientationCallback.load(std::memory_order_acquire);
    if (!callback)
        return 1;
    const int32_t value = callback(utf8Path);
    return value >= 1 && value <= 8 ? value : 1;
}

} // namespace fq
