/*
 * Keeps one image's develop state in step with its sidecar. Loading puts the stored state into the
 * view and takes what the view made of it as the reference. Later saves compare signatures with
 * that reference, write on the sidecar queue and report back on the main queue. Recording history
 * and cancelling start from the state taken at loading, so each image has to be loaded before they
 * can work.
 */
#include "editor/RawEditPersistence.h"

#include "develop/DevelopClipboard.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/DroppedSidecar.h"
#include "develop/EditHistoryStore.h"
#include "develop/ImageAliases.h"
#include "editor/RawDevelopSignature.h"
#include "editor/RawEditCacheRefresh.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

using RawDevelopClipboard::Payload;

// The cell in m_alive holds this object's address, and queued work keeps only a weak pointer to
// the cell. Callbacks test both lock() and the pointer inside, since a lock already taken keeps
// the cell alive after the destructor has emptied it.
RawEditPersistence::RawEditPersistence(RawEditWindowKind kind, const QString &fileURL,
    RawEditDevelopSurface &surface, RawEditWindowServices services)
    : m_kind(kind)
    , m_fileURL(fileURL)
    , m_surface(surface)
    , m_services(std::move(services))
    , m_alive(std::make_shared<RawEditPersistence *>(this))
{
}

RawEditPersistence::~RawEditPersistence()
{
    *m_alive = nullptr;
}

QString RawEditPersistence::failedWriteStatus()
{
    return QStringLiteral("Develop settings not saved to the sidecar");
}

void RawEditPersistence::loadDevelopSettingsFromSidecar()
{
    XMPSidecarManager manager;
    const std::optional<XMPMetadata> xmp = manager.readMetadata(m_fileURL);
    // The two flags differ for a sidecar that exists but holds no develop settings.
    // restoreOpeningState needs both, to decide whether settings have to go and whether the
    // sidecar itself was there before.
    m_openedWithSidecar = manager.findSidecar(m_fileURL).has_value();
    m_openedWithDevelopSettings = xmp && xmp->cameraRawSettings;
    const Payload stored
        = RawDevelopClipboard::payloadFromSettings(xmp ? xmp->cameraRawSettings : std::nullopt);
    m_surface.applyPayload(stored);
    m_surface.setAppliedPresetName(std::nullopt);
    // What the view holds after its setters, not what the file said: a value outside a slider's
    // range or a profile this computer lacks would otherwise count as a change and be written
    // over another application's sidecar without any edit.
    const Payload shown = m_surface.currentPayload();
    m_persistedSignature = developSignature(shown);
    m_historyOpeningPayload = shown;
}

void RawEditPersistence::persistIfChanged()
{
    const Payload payload = m_surface.currentPayload();
    const QString signature = developSignature(payload);
    if (signature == m_persistedSignature) {
        m_services.logLine(QStringLiteral("💾 persist: skipped (signature unchanged)"));
        return;
    }
    // Recorded before the write has run, so a second call with the same state in the meantime
    // queues nothing. writeFinished takes it back if the write fails.
    m_persistedSignature = signature;
    const QString imageURL = m_fileURL;
    m_services.logLine(QStringLiteral("💾 persist: writing sidecar for ") + path::lastComponent(imageURL));

    const DispatchQueue queue = rawEditSidecarQueue(m_kind);
    // Set by the write on the queue, read by the offline store queued after it on the same queue.
    auto outcome = std::make_shared<RawEditWriteOutcome>();
    const std::weak_ptr<RawEditPersistence *> alive = m_alive;
    const RawEditWindowServices services = m_services;
    const RawEditWindowKind kind = m_kind;
    // The task holds copies only, so the write and the cache refresh go on after this object is
    // gone; just the report to writeFinished needs it alive.
    queue.async([imageURL, payload, signature, outcome, alive, services, kind] {
        *outcome = writeDevelopSidecar(imageURL, payload, services.log ? services.log : [](const QString &) {});
        DispatchQueue::main().async([imageURL, signature, result = *outcome, alive, services, kind] {
            if (result.kind == RawEditWriteOutcome::Kind::Written)
                refreshCacheAfterSidecarWrite(kind, imageURL, services);
            const auto self = alive.lock();
            if (self && *self)
                (*self)->writeFinished(imageURL, signature, result);
        });
    });

    if (m_kind != RawEditWindowKind::Own || !m_services.onMissingDisk(imageURL))
        return;
    // The write is already queued at this point, so even a completion that runs at once puts its
    // store behind the write and finds the outcome filled in.
    m_surface.developedSnapshot(offlineRenderLongEdge, [queue, imageURL, outcome, services](const QImage &render) {
        queue.async([render, imageURL, outcome, services] {
            storeOfflineEditorRender(render, imageURL, *outcome, services);
        });
    });
}

void RawEditPersistence::writeFinished(
    const QString &imageURL, const QString &signature, const RawEditWriteOutcome &outcome)
{
    if (outcome.keepsSidecarInStep() || imageURL != m_fileURL)
        return;
    // The state is not on disk: forget that it was sent, so the next persist (at the latest the
    // close) tries once more.
    if (m_persistedSignature == signature)
        m_persistedSignature.clear();
    m_surface.showTransientStatus(failedWriteStatus());
}

void RawEditPersistence::recordHistoryVersionIfChanged(const QString &imageURL)
{
    // A second call before the next load ends here, because the first one took the opening state.
    if (!m_historyOpeningPayload)
        return;
    const Payload opening = *std::exchange(m_historyOpeningPayload, std::nullopt);
    const Payload current = m_surface.currentPayload();
    // Compared as the sidecar would keep them: differences the sidecar drops are no edit.
    const auto before = opening.sidecarNormalized().encodedJSON();
    const auto after = current.sidecarNormalized().encodedJSON();
    // If either state cannot be encoded, the two cannot be shown to be equal and a version is
    // recorded.
    if (before && after && *before == *after) {
        m_services.logLine(QStringLiteral("🕘 history: ") + path::lastComponent(imageURL)
            + QStringLiteral(" left unchanged — no version"));
        return;
    }
    // The state is copied before the picture is asked for, so later changes in the view do not
    // reach this version. A null picture still gives a version, just without a thumbnail.
    m_surface.developedSnapshot(historyThumbnailLongEdge, [imageURL, current](const QImage &picture) {
        const QDateTime savedAt = Clock::wallNow();
        RawEditHistory::queue().async([imageURL, current, savedAt, picture] {
            RawEditHistory::recordVersion(imageURL, savedAt, current, std::nullopt,
                picture.isNull() ? std::nullopt : std::optional<QImage>(picture));
        });
    });
}

void RawEditPersistence::restoreOpeningState()
{
    if (m_historyOpeningPayload)
        m_surface.applyPayload(*m_historyOpeningPayload);
    // An image that had settings is done here: if edits were written since, the persisted
    // signature differs from the restored state, and the next persist writes the opening state
    // back.
    if (m_openedWithDevelopSettings)
        return;
    // Writing the opening state back would leave settings that hold no value where there were
    // none; they go instead, after the writes already queued.
    m_persistedSignature = developSignature(m_surface.currentPayload());
    const QString imageURL = m_fileURL;
    const RawEditWindowServices services = m_services;
    const RawEditWindowKind kind = m_kind;
    // sidecarIsNew is false for a sidecar found at opening, even one without develop settings, so
    // that it is not taken for the editor's own. When the removal returns false, the cache is not
    // refreshed.
    rawEditSidecarQueue(m_kind).async([imageURL, sidecarIsNew = !m_openedWithSidecar, services, kind] {
        if (!removeDevelopSidecarSettings(imageURL, sidecarIsNew, services.log ? services.log : [](const QString &) {}))
            return;
        DispatchQueue::main().async([imageURL, services, kind] { refreshCacheAfterSidecarWrite(kind, imageURL, services); });
    });
}

void RawEditPersistence::applyDroppedSidecar(const QString &sidecarPath)
{
    const std::weak_ptr<RawEditPersistence *> alive = m_alive;
    DispatchQueue::global(QoS::UserInitiated).async([sidecarPath, alive] {
        const std::optional<CameraRawSettings> settings = readDroppedDevelopSettings(sidecarPath);
        std::optional<Payload> payload;
        if (settings)
            payload = RawDevelopClipboard::payloadFromSettings(settings);
        DispatchQueue::main().async([sidecarPath, payload, alive] {
            const auto self = alive.lock();
            if (self && *self)
                (*self)->droppedSettingsRead(sidecarPath, payload);
        });
    });
}

// The payload has to be applied first, because persistIfChanged reads the state back from the
// view. Dropped settings that leave the view as last persisted therefore write nothing.
void RawEditPersistence::droppedSettingsRead(
    const QString &sidecarPath, const std::optional<Payload> &payload)
{
    const QString name = path::lastComponent(sidecarPath);
    if (!payload) {
        UiServices::shared().beep();
        m_services.logLine(QStringLiteral("⚠️ dropped XMP has no develop settings: ") + name);
        return;
    }
    m_surface.applyPayload(*payload);
    persistIfChanged();
    m_services.logLine(QStringLiteral("🎛️ dropped XMP applied: ") + name + QStringLiteral(" → ")
        + path::lastComponent(m_fileURL));
}

void RawEditPersistence::saveDevelopAlias(
    const QString &imageURL, const Payload &payload, const RawEditWindowServices &services)
{
    const QString name = path::lastComponent(imageURL);
    const auto alias = createAlias(imageURL);
    if (!alias) {
        services.logLine(QStringLiteral("⚠️ Save Alias failed for ") + name + QStringLiteral(": ") + alias.error());
        // The caller is on a background queue, so the beep is sent to the main queue.
        DispatchQueue::main().async([] { UiServices::shared().beep(); });
        return;
    }
    RawDevelopClipboard::applyPayload(payload, { alias->aliasURL }, QStringLiteral("APPLY_DEVELOP"), QString());
    services.logLine(QStringLiteral("🔗 Save Alias: ") + name + QStringLiteral(" → ")
        + path::lastComponent(alias->aliasURL));
}

} // namespace fq
