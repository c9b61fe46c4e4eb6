// Two process-wide hooks around sidecar locations: where the sidecar of an image on an unplugged
// disk lives instead, and who hears of every sidecar write. Both are set once at launch.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

class XMPSidecarRedirect
{
public:
    XMPSidecarRedirect() = delete;

    // Image path -> the sidecar location to use instead, or none for the normal rules.
    static inline LaunchHook<std::optional<QString>(const QString &imagePath)> resolve;
    // Told the image path after a sidecar of that image was written.
    static inline LaunchHook<void(const QString &imagePath)> didWrite;

    // The hook's answer for the image, none when the hook is empty.
    static std::optional<QString> redirectedSidecarURL(const QString &imagePath)
    {
        const auto *function = resolve.get();
        return function ? (*function)(imagePath) : std::nullopt;
    }

    static void notifyDidWrite(const QString &imagePath)
    {
        if (const auto *function = didWrite.get())
            (*function)(imagePath);
    }
};

} // namespace fq
