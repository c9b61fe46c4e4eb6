#include "develop/DevelopClipboard.h"

#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "platform/dispatch/Clock.h"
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

void copy(const QString &imageURL)
{
    current() = RawEditHistory::currentPayload(imageURL);
    developLog(QStringLiteral("📋 RAW settings copied from ") + path::lastComponent(imageURL));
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
    if (count == 1)
        return detail;
    if (detail.isEmpty())
        return QStringLiteral("selection of %1").arg(count);
    return QStringLiteral("%1 — selection of %2").arg(detail, QString::number(count));
}

void applyPayload(const Payload &payload, const QStringList &imageURLs, const QString &kind,
    const QString &detail)
{
    if (imageURLs.isEmpty())
        return;
    if (auto transaction = SidecarUndoHook::currentTransaction()) {
        SidecarUndoHook::withTransaction(
            transaction, [&] { writePayload(imageURLs, payload, kind, detail); });
        return;
    }
    DispatchQueue::global(QoS::UserInitiated).async([payload, imageURLs, kind, detail] {
        withUndoTransaction(kind, [&] { writePayload(imageURLs, payload, kind, detail); });
    });
}

void withUndoTransaction(const QString &kind, const std::function<void()> &work)
{
    SidecarUndoHook::withNamedTransaction(undoActionName(kind), work);
}

void writePayload(const QStringList &imageURLs, const Payload &payload, const QString &kind,
    const QString &detail)
{
    XMPSidecarManager manager;
    const QString details = operationDetails(detail, imageURLs.size());
    for (const QString &imageURL : imageURLs) {
        XMPMetadata metadata = manager.readMetadata(imageURL).value_or(XMPMetadata {});
        CameraRawSettings settings = metadata.cameraRawSettings.value_or(CameraRawSettings {});
        applyPayloadToSettings(settings, payload);
        metadata.cameraRawSettings = settings;
        if (!metadata.basic)
            metadata.basic = BasicXMPMetadata {};
        const QDateTime now = Clock::wallNow();
        metadata.basic->modifyDate = now;
        metadata.basic->metadataDate = now;
        metadata.metadataDate = now;

        const QString fileName = path::lastComponent(imageURL);
        SidecarUndoHook::willModify(imageURL);
        const XMPWriteResult written = XMPWriter::writeSidecar(metadata, imageURL);
        if (!written) {
            developLog(QStringLiteral("⚠️ RAW settings apply failed for %1: %2")
                           .arg(fileName, written.error().description()));
            continue;
        }
        XMPSidecarManager::invalidateMemo(imageURL);
        manager.invalidateCache(XMPWriter::sidecarURL(imageURL));
        XMPOperationsLog::log(kind, fileName, details);
        DispatchQueue::main().async([imageURL] { DevelopCacheHooks::invalidate(imageURL); });
    }
    developLog(QStringLiteral("📋 RAW settings applied to %1 file(s)").arg(imageURLs.size()));
}

} // namespace fq::RawDevelopClipboard
