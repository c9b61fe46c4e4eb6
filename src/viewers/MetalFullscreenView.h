// The full-screen viewer.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <functional>

namespace fq {

class MetalFullscreenView
{
public:
    // Observes "RotateImage" on the main queue for as long as it lives and hands the viewer
    // +1 quarter turn for "clockwise", -1 for "counterclockwise".
    class Coordinator
    {
    public:
        explicit Coordinator(std::function<void(int quarterTurns)> rotate);
        ~Coordinator();
        Coordinator(const Coordinator &) = delete;
        Coordinator &operator=(const Coordinator &) = delete;

    private:
        NotificationCenter::ObserverToken m_token;
    };
};

} // namespace fq
