/*
 * Brings an image's cached levels up to date after a sidecar write, either by asking the window
 * services to invalidate them or by storing the editor's render in their place. The offline route
 * has a fixed order: check the render and the write outcome, read the sidecar back, store, forget
 * the served state, then announce the change. The callbacks for invalidating, storing and
 * forgetting may be unset and are tested first; onMissingDisk and logLine must be set.
 */
#include "editor/RawEditCacheRefresh.h"

#include "cache/XMPTransformState.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

void refreshCacheAfterSidecarWrite(
    RawEditWindowKind kind, const QString &imageURL, const RawEditWindowServices &services)
{
    if (kind == RawEditWindowKind::Own && services.onMissingDisk(imageURL))
        return;
    if (services.invalidateDevelopChange)
        services.invalidateDevelopChange(imageURL);
}

void storeOfflineEditorRender(const QImage &render, const QString &imageURL,
    const RawEditWriteOutcome &write, const RawEditWindowServices &services)
{
    const QString name = path::lastComponent(imageURL);
    if (render.isNull()) {
        services.logLine(QStringLiteral("💾 offline: ") + name
            + QStringLiteral(" — nessuno snapshot dall'editor, ") + QStringLiteral("miniatura non aggiornata"));
        return;
    }
    if (!write.keepsSidecarInStep()) {
        services.logLine(QStringLiteral("💾 offline: ") + name
            + QStringLiteral(" — sidecar non scritto, miniatura non aggiornata"));
        return;
    }
    // Read back from the sidecar, not taken from the editor. When no metadata can be read, as
    // after a neutral state that needed no sidecar, the state is built from two nullopts.
    const std::optional<XMPMetadata> xmp = XMPSidecarManager().readMetadata(imageURL);
    const XMPTransformState state = xmp
        ? XMPTransformState::makeFromXMP(xmp->cameraRawSettings, xmp->tiffOrientation)
        : XMPTransformState::makeFromXMP(std::nullopt, std::nullopt);
    if (services.storeEditorRender)
        services.storeEditorRender(render, imageURL, state);
    if (services.forgetServedState)
        services.forgetServedState(imageURL);
    // Captures only the URL, so the block does not depend on the render or the services outliving
    // this call.
    DispatchQueue::main().async([imageURL] {
        NotificationCenter::defaultCenter().post(QString(notification::CacheInvalidated), nullptr,
            { { QString(userInfoKey::imageURL), imageURL } });
    });
}

} // namespace fq
