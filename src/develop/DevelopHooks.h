// What the develop settings ask of the image level cache, which sits above them: it installs these
// slots at launch. Until then a develop change refreshes nothing and no picture is rendered.
#pragma once

#include "develop/DevelopSettings.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>

namespace fq {

class DevelopCacheHooks
{
public:
    DevelopCacheHooks() = delete;

    // Regenerates the image's cached levels after a develop change (reason text may be empty).
    // Called on the main queue.
    static inline LaunchHook<void(const QString &imagePath, const QString &reason)> invalidateCache;

    // The image developed with the record at the given largest side; a null image when it
    // cannot be rendered. Called on background queues.
    static inline LaunchHook<QImage(
        const QString &imagePath, const RawDevelopClipboard::Payload &payload, int maxSide)>
        renderDevelopThumbnail;

    static void invalidate(const QString &imagePath, const QString &reason = QString())
    {
        if (const auto *function = invalidateCache.get())
            (*function)(imagePath, reason);
    }
};

} // namespace fq
