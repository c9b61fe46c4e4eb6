// The image-effect host's render call.
#include "ofx/FQOFXHost.h"

#include <mutex>

namespace fq {

namespace {
std::recursive_mutex &hostLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

std::optional<QString> FQOFXHost::renderPlugin(const QString &identifier, float *rgba,
    int32_t width, int32_t height, const QVariantMap *params)
{
    Q_UNUSED(params);
    const std::lock_guard guard(hostLock());
    if (width <= 0 || height <= 0 || !rgba || identifier.isEmpty())
        return QStringLiteral("invalid arguments");
    // No plug-in folder has been scanned into the host yet, so no identifier can be found.
    return QStringLiteral("plugin '%1' not found").arg(identifier);
}

} // namespace fq
