// The on-disk cache of image levels (256, 512, 1024 and 2048 pixels on the long edge).
#pragma once

#include "cache/XMPTransformState.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace fq {

// Any thread.
class MultiResolutionCache
{
public:
    enum class Resolution { Tiny, Small, Medium, Large };
    static int pixelSize(Resolution resolution);
    static const QList<Resolution> &allResolutions();

    // What a cached level is validated against.
    struct SourceIdentity {
        QDateTime modificationDate;
        qint64 byteSize = 0;
        friend bool operator==(const SourceIdentity &, const SourceIdentity &) = default;
    };

    static MultiResolutionCache &shared();
    MultiResolutionCache() = default;

    // Set by the launch work; an empty hook or an answer of none means the normal path (the
    // file's attributes, its sidecar, the computed suffix).
    LaunchHook<std::optional<SourceIdentity>(const QString &imagePath)> sourceIdentityProvider;
    LaunchHook<std::optional<XMPTransformState>(const QString &imagePath)> xmpTransformProvider;
    LaunchHook<std::optional<QString>(const QString &imagePath)> cacheSuffixOverrideProvider;

    // The requested levels whose file exists and is valid for the image's current identity and
    // develop state.
    QMap<Resolution, QString> validLevelURLs(
        const QString &imagePath, const QList<Resolution> &resolutions) const;
};

} // namespace fq
