#include "editor/RawEditSidecarWriter.h"

#include "develop/DevelopSettingsXMP.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarState.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>

#include <cmath>

namespace fq {

namespace {

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Values in the sidecar besides the develop settings and the dates every write sets.
bool holdsMoreThanDevelopSettings(const XMPMetadata &metadata)
{
    const bool basic = metadata.basic && (metadata.basic->rating || hasText(metadata.basic->label));
    return basic || metadata.dublinCore || metadata.iptc || metadata.photoshop || metadata.tiffOrientation
        || metadata.twAssetID;
}

} // namespace

DispatchQueue rawEditSidecarQueue(RawEditWindowKind kind)
{
    // One queue per kind for the life of the process, so writes of every window of that kind
    // keep their order.
    static const DispatchQueue own = DispatchQueue::serial(QStringLiteral("fenquill.rawedit.xmp"));
    static const DispatchQueue platform
        = DispatchQueue::serial(QStringLiteral("fenquill.rawedit.apple.xmp"));
    return kind == RawEditWindowKind::Own ? own : platform;
}

bool isNeutralDevelopState(const RawDevelopClipboard::Payload &payload)
{
    using namespace RawDevelopClipboard;
    for (double value : payload.values) {
        if (!(std::abs(value) < 0.0001))
            return false;
    }
    return isDefaultProfileName(payload.profileName) && !payload.printSimulation
        && !payload.cmykSimulation && !payload.denoise && isIdentityToneCurve(payload.toneCurve)
        && isNoStraighten(payload.straighten) && payload.crop.isFullFrame() && !hasText(payload.lutPath)
        && !hasText(payload.lutName) && !hasText(payload.ofxPlugin)
        && isNeutralColorWheels(payload.colorWheels) && isNeutralHSLCurves(payload.hslCurves);
}

RawEditWriteOutcome writeDevelopSidecar(const QString &imageURL,
    const RawDevelopClipboard::Payload &payload, const std::function<void(const QString &)> &log)
{
    // Read and written as one step: a rating or label set meanwhile, here or by another program,
    // is read and kept rather than written back to its earlier value.
    const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(imageURL), imageURL);
    const auto failed = [&](const XMPWriteError &error) {
        const QString description = error.description();
        log(QStringLiteral("⚠️ sidecar WRITE FAILED for ") + path::lastComponent(imageURL)
            + QStringLiteral(": ") + description);
        return RawEditWriteOutcome { RawEditWriteOutcome::Kind::Failed, description };
    };
    if (const auto moved = lock.movedAway())
        return failed(*moved);
    XMPSidecarManager manager;
    // An image whose state stays neutral never gets a sidecar from the editor.
    if (isNeutralDevelopState(payload) && !manager.findSidecar(imageURL))
        return { RawEditWriteOutcome::Kind::SkippedNeutral, {} };

    XMPMetadata metadata = manager.readMetadata(imageURL).value_or(XMPMetadata {});
    // A sidecar without develop settings starts from a new record, whose initial values (a
    // brightness of 50, no clarity, dehaze or texture) other applications read as the neutral ones.
    CameraRawSettings settings = metadata.cameraRawSettings.value_or(CameraRawSettings {});
    applyPayloadToSettings(settings, payload);
    setDevelopSettings(metadata, settings);

    if (const XMPWriteResult written = XMPWriter::writeSidecar(metadata, imageURL); !written)
        return failed(written.error());
    log(QStringLiteral("💾 sidecar written: ") + path::lastComponent(XMPWriter::sidecarURL(imageURL)));
    XMPSidecarManager::invalidateMemo(imageURL);
    return { RawEditWriteOutcome::Kind::Written, {} };
}

bool removeDevelopSidecarSettings(
    const QString &imageURL, bool sidecarIsNew, const std::function<void(const QString &)> &log)
{
    const QString sidecar = XMPWriter::sidecarURL(imageURL);
    XMPWriter::SidecarLock lock(sidecar);
    XMPSidecarManager manager;
    if (manager.findSidecar(imageURL) != sidecar)
        return false; // the editor writes only this one
    std::optional<XMPMetadata> metadata = manager.loadMetadata(imageURL);
    if (!metadata || !metadata->cameraRawSettings)
        return false;
    if (sidecarIsNew && !holdsMoreThanDevelopSettings(*metadata)) {
        bool removed = false;
        {
            const detail::OwnSidecarChange change(sidecar);
            removed = QFile::remove(sidecar);
        }
        XMPSidecarManager::invalidateMemo(imageURL);
        log(removed ? QStringLiteral("💾 sidecar removed on cancel: ") + path::lastComponent(sidecar)
                    : QStringLiteral("⚠️ sidecar NOT removed on cancel: ") + path::lastComponent(sidecar));
        return removed;
    }
    metadata->cameraRawSettings.reset();
    const XMPWriteResult written = XMPWriter::writeSidecar(*metadata, imageURL);
    XMPSidecarManager::invalidateMemo(imageURL);
    log(written ? QStringLiteral("💾 develop settings removed on cancel: ") + path::lastComponent(sidecar)
                : QStringLiteral("⚠️ sidecar WRITE FAILED for ") + path::lastComponent(imageURL)
                + QStringLiteral(": ") + written.error().description());
    return bool(written);
}

} // namespace fq
