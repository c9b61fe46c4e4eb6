// The decoder's state; see ImageIODecoder.h.
#include "cache/ImageIODecoder.h"

#include <cstdio>

namespace fq {

std::mutex &ImageIODecoder::lock()
{
    static std::mutex mutex;
    return mutex;
}

bool &ImageIODecoder::isInitialized()
{
    static bool initialized = false;
    return initialized;
}

bool ImageIODecoder::initialize()
{
    const std::lock_guard guard(lock());
    if (isInitialized())
        return false;
    // The decoders here are Qt's image plugins, Exiv2, LibRaw and libheif.
    std::fputs("✅ ImageIODecoder: Initialized (Qt image plugins, LibRaw, libheif)\n", stdout);
    std::fflush(stdout);
    isInitialized() = true;
    return true;
}

bool ImageIODecoder::shutdown()
{
    const std::lock_guard guard(lock());
    if (!isInitialized())
        return false;
    isInitialized() = false;
    std::fputs("🔌 ImageIODecoder: Shutdown\n", stdout);
    std::fflush(stdout);
    return true;
}

} // namespace fq
