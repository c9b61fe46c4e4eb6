/*
 * Keeps the copied develop record and writes such records into image sidecars. copy() fills two
 * slots on the main thread: the record itself, and the sidecar settings it came from together with
 * the record's JSON, which copiedSettings() later uses to tell whether the two still belong
 * together. applyPayload() chooses the thread and the undo transaction, and writePayload() then
 * handles the images one by one, so a failed image is logged and skipped while the rest go on.
 */
#include "develop/DevelopClipboard.h"

#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

namespace fq::RawDevelopClipboard {

std::optional<Payload> &current()
{
    static std::optional<Payload> clipboard;
    return clipboard;
}

namespace {

// The sidecar settings of the last copy and the record they gave (main thread).
struct CopiedSource {
    CameraRawSettings settings;
    QByteArray record;
};

std::optional<CopiedSource> &copiedSource()
{
    static std::optional<CopiedSource> source;
    return source;
}

} // namespace

void copy(const QString &imageURL)
{
    current() = RawEditHistory::currentPayload(imageURL);
    // Cleared before the sidecar is read, so an image without develop settings cannot leave the
    // settings of an earlier copy behind.
    copiedSource().reset();
    const std::optional<XMPMetadata> metadata = XMPSidecarManager().readMetadata(imageURL);
    if (metadata && metadata->cameraRawSettings)
        copiedSource() = CopiedSource { *metadata->cameraRawSettings, current()->encodedJSON().value_or(QByteArray()) };
    developLog(QStringLiteral("📋 RAW settings copied from ") + path::lastComponent(imageURL));
}

std::optional<CameraRawSettings> copiedSettings()
{
    const std::optional<CopiedSource> &source = copiedSource();
    // The slot returned by current() can be changed by other code, so the record is encoded again
    // and compared with the JSON kept at copy time. A record that cannot be encoded gives null,
    // which never equals the kept bytes, so no settings are returned.
    if (!source || !current() || current()->encodedJSON() != source->record)
        return std::nullopt;
    return source->settings;
}

QString undoActionName(const QString &kind)
{
    if (kind == QLatin1String("APPLY_PRESET"))
        return QStringLiteral("Apply Preset");
    if (kind == QLatin1String("PASTE_DEVELOP"))
        return QStringLiteral("Paste RAW Settings");
    return QStringLiteral("Apply Develop Settings");
}

QString operationDetails(const QString &detail, qsizetype count)
{
    // One image keeps the detail unchanged. For three images, "Warm" becomes "Warm — selection of
    // 3", and an empty detail becomes "selection of 3".
    if (count == 1)
        return detail;
    if (detail.isEmpty())
        return QStringLiteral("selection of %1").arg(count);
    return QStringLiteral("%1 — selection of %2").arg(detail, QString::number(count));
}

void applyPayload(const Payload &payload, const QStringList &imageURLs, const QString &kind,
    const QString &detail, const std::optional<CameraRawSettings> &basicControls)
{
    if (imageURLs.isEmpty())
        return;
    if (auto transaction = SidecarUndoHook::currentTransaction()) {
        SidecarUndoHook::withTransaction(
            transaction, [&] { writePayload(imageURLs, payload, kind, detail, basicControls); });
        return;
    }
    // The arguments are captured by value because the block may run after the caller has returned.
    DispatchQueue::global(QoS::UserInitiated).async([payload, imageURLs, kind, detail, basicControls] {
        withUndoTransaction(kind, [&] { writePayload(imageURLs, payload, kind, detail, basicControls); });
    });
}

void withUndoTransaction(const QString &kind, const std::function<void()> &work)
{
    SidecarUndoHook::withNamedTransaction(undoActionName(kind), work);
}

void writePayload(const QStringList &imageURLs, const Payload &payload, const QString &kind,
    const QString &detail, const std::optional<CameraRawSettings> &basicControls)
{
    XMPSidecarManager manager;
    const QString details = operationDetails(detail, imageURLs.size());
    for (const QString &imageURL : imageURLs) {
        // The lock below lives for one pass of the loop, so each image is locked separately and
        // released before the next.
        const QString fileName = path::lastComponent(imageURL);
        // Read and written as one step: a rating or label set meanwhile is kept.
        const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(imageURL), imageURL);
        if (const auto moved = lock.movedAway()) {
            developLog(QStringLiteral("⚠️ RAW settings apply failed for %1: %2").arg(fileName, moved->description()));
            continue;
        }
        XMPMetadata metadata = manager.readMetadata(imageURL).value_or(XMPMetadata {});
        // A sidecar without develop settings starts from a new record and its initial values.
        CameraRawSettings settings = metadata.cameraRawSettings.value_or(CameraRawSettings {});
        // The record goes in first and the exact basic controls after it, so where both set a
        // control the exact one stays.
        applyPayloadToSettings(settings, payload);
        if (basicControls)
            copyBasicControls(settings, *basicControls);
        setDevelopSettings(metadata, settings);

        // Called ahead of the write, while the sidecar on disk still holds its previous contents.
        SidecarUndoHook::willModify(imageURL);
        const XMPWriteResult written = XMPWriter::writeSidecar(metadata, imageURL);
        if (!written) {
            developLog(QStringLiteral("⚠️ RAW settings apply failed for %1: %2")
                           .arg(fileName, written.error().description()));
            continue;
        }
        // Both caches are dropped only after a successful write, so that later reads do not return
        // the settings from before it.
        XMPSidecarManager::invalidateMemo(imageURL);
        manager.invalidateCache(XMPWriter::sidecarURL(imageURL));
        XMPOperationsLog::log(kind, fileName, details);
        // This may be running on a background queue, and the cache hook expects the main queue.
        DispatchQueue::main().async([imageURL] { DevelopCacheHooks::invalidate(imageURL); });
    }
    developLog(QStringLiteral("📋 RAW settings applied to %1 file(s)").arg(imageURLs.size()));
}

} // namespace fq::RawDevelopClipboard
