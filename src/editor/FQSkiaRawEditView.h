// The interactive raw editor surface.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

class FQSkiaRawEditView
{
public:
    // Image path -> path of a cached render of it, or none.
    using CachedRenderResolver = std::optional<QString>(const QString &imagePath);

    // Set once at launch.
    static void setCachedRenderResolver(std::function<CachedRenderResolver> resolver)
    {
        cachedRenderResolver.set(std::move(resolver));
    }
    // The resolver's answer; none without a resolver.
    static std::optional<QString> cachedRenderURL(const QString &imagePath)
    {
        const auto *resolver = cachedRenderResolver.get();
        return resolver ? (*resolver)(imagePath) : std::nullopt;
    }

    static inline LaunchHook<CachedRenderResolver> cachedRenderResolver;
};

} // namespace fq
