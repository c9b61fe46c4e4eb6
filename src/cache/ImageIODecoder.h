// The image decoder's process-wide state: initialised once at launch, shut down at termination.
#pragma once

#include <mutex>

namespace fq {

class ImageIODecoder
{
public:
    ImageIODecoder() = delete;

    static std::mutex &lock();
    // Guarded by lock().
    static bool &isInitialized();

    // Under the lock: sets the flag when clear and prints the initialisation message; answers
    // whether it did.
    static bool initialize();
    // Under the lock: clears the flag when set and prints the shutdown message.
    static bool shutdown();
};

} // namespace fq
