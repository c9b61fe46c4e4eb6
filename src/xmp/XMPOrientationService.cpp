/*
 * Works out an image's orientation from two sources, the file's own EXIF code and the value in its
 * sidecar, where the sidecar wins. Rotating and resetting follow one path: ask the write guard,
 * lock the sidecar, report to the undo hook, write, drop the cached metadata, then notify
 * observers. A rotation that lands back on the file's own orientation removes the attribute
 * instead of storing it. The bitmap functions at the end are independent of sidecars.
 */
#include "xmp/XMPOrientationService.h"

#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPWriteGuard.h"

#include <QtGui/QPainter>

namespace fq {

namespace {

const hookRegistry::Listed listedFileOrientation { "XMPOrientationService::fileOrientationProvider",
    XMPOrientationService::fileOrientationProvider };
const hookRegistry::Listed listedOperationsLog { "XMPOperationsLog::sink", XMPOperationsLog::sink };

} // namespace

XMPOrientationService::XMPOrientationService() = default;
XMPOrientationService::~XMPOrientationService() = default;

XMPOrientationService &XMPOrientationService::shared()
{
    static XMPOrientationService instance;
    return instance;
}

// One mutex for the whole process, so rotations through different service instances also exclude
// each other.
std::mutex &XMPOrientationService::rotationLock()
{
    static std::mutex lock;
    return lock;
}

XMPOrientation XMPOrientationService::fileOrientation(const QString &imagePath)
{
    if (const auto *provider = fileOrientationProvider.get()) {
        // An empty answer from the provider falls through to reading the file itself.
        if (std::optional<XMPOrientation> provided = (*provider)(imagePath))
            return *provided;
    }
    const std::optional<int> code = readFileEXIFOrientation(imagePath);
    return code ? XMPOrientation::fromEXIFValue(*code) : XMPOrientation::identity;
}

std::optional<XMPOrientation> XMPOrientationService::sidecarOrientation(const QString &imagePath)
{
    // An orientation in the packet embedded in the image never counts.
    if (!m_sidecarManager.findSidecar(imagePath))
        return std::nullopt;
    // The check above is needed because this read can also answer from the embedded packet.
    const std::optional<XMPMetadata> metadata = m_sidecarManager.readMetadata(imagePath);
    if (!metadata || !metadata->tiffOrientation)
        return std::nullopt;
    // A stored code outside 1 to 8 becomes identity and still counts as a stored orientation.
    return XMPOrientation::fromEXIFValue(*metadata->tiffOrientation);
}

XMPOrientation XMPOrientationService::effectiveOrientation(
    const QString &imagePath, std::optional<XMPOrientation> file)
{
    if (std::optional<XMPOrientation> stored = sidecarOrientation(imagePath))
        return *stored;
    // A caller that already knows the file's orientation passes it in and spares this read.
    return file ? *file : fileOrientation(imagePath);
}

XMPOrientation XMPOrientationService::relativeOrientation(
    const QString &imagePath, std::optional<XMPOrientation> file)
{
    const std::optional<XMPOrientation> stored = sidecarOrientation(imagePath);
    if (!stored)
        return XMPOrientation::identity;
    // The result followed by the file's orientation equals the stored one: file code 6 (one turn)
    // and stored code 3 (two turns) give one turn.
    return XMPOrientation::relative(file ? *file : fileOrientation(imagePath), *stored);
}

bool XMPOrientationService::hasOrientationOverride(const QString &imagePath)
{
    const std::optional<XMPOrientation> stored = sidecarOrientation(imagePath);
    // A stored value equal to the file's own is not an override.
    return stored && *stored != fileOrientation(imagePath);
}

Expected<XMPOrientation, XMPWriteError> XMPOrientationService::rotate(
    const QString &imagePath, int quarterTurns)
{
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    // Held until the function returns, so the announcement is made under it too. The mutex is not
    // recursive.
    std::lock_guard rotation(rotationLock());

    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    // Reduced to 0 to 3, so -1 becomes 3 and is also announced as 3.
    const int steps = XMPOrientation::reduce(quarterTurns);
    XMPOrientation current;
    XMPOrientation rotated;
    bool removed = false;
    {
        // Reading the current orientation, computing the new one and writing it all happen under
        // this lock, so the turn is applied to the value that gets replaced.
        const XMPWriter::SidecarLock lock(sidecar, imagePath);
        if (auto moved = lock.movedAway())
            return makeUnexpected(std::move(*moved));
        const XMPOrientation file = fileOrientation(imagePath);
        current = sidecarOrientation(imagePath).value_or(file);
        rotated = XMPOrientation(current.mirrored,
            current.mirrored ? current.quarterTurnsCW - steps : current.quarterTurnsCW + steps);
        // Happens when the turns are a multiple of four. It succeeds without a write, an undo
        // record or a notification.
        if (rotated == current)
            return current;
        // Comes after the no-change exit, so an empty rotation leaves no trace in undo, and before
        // the write, so the old state can still be captured.
        SidecarUndoHook::willModify(imagePath);
        // With file code 6 and no sidecar value, a turn of -1 goes from one turn to 1 + 3 = 4,
        // reduced to 0, and stores code 1. A further turn of 1 gives code 6 again, equal to the
        // file, and the attribute is removed.
        removed = rotated == file;
        const std::optional<int> code
            = removed ? std::nullopt : std::optional<int>(rotated.exifValue());
        if (auto written = XMPWriter::writeOrientation(code, imagePath); !written)
            return makeUnexpected(std::move(written).error());
        // Done before the announcement, so observers that read the orientation back do not get the
        // earlier cached value.
        XMPSidecarManager::invalidateMemo(imagePath);
        m_sidecarManager.invalidateCache(sidecar);
    }

    // The sidecar lock is released by now, while the rotation lock is still held.
    announceRotation(imagePath, current, rotated, steps, removed);
    return rotated;
}

void XMPOrientationService::announceRotation(
    const QString &imagePath, XMPOrientation before, XMPOrientation after, int quarterTurns, bool removed)
{
    QString details = QStringLiteral("tiff:Orientation %1 → %2")
                          .arg(before.exifValue())
                          .arg(after.exifValue());
    if (removed)
        details += QStringLiteral(" (rimossa: uguale all'EXIF del file)");
    XMPOperationsLog::log(
        QStringLiteral("SET_ORIENTATION"), path::lastComponent(imagePath), details);
    NotificationCenter::defaultCenter().post(notification::XMPOrientationChanged, nullptr,
        { { userInfoKey::imageURL, imagePath }, { userInfoKey::orientation, after.exifValue() },
            { userInfoKey::quarterTurns, quarterTurns } });
}

XMPWriteResult XMPOrientationService::resetOrientation(const QString &imagePath)
{
    // Checked before the guard, so resetting an image without a stored orientation succeeds even
    // where writing is refused.
    if (!sidecarOrientation(imagePath))
        return {};
    if (const auto refused = XMPWriteGuard::ensureWritable(imagePath))
        return makeUnexpected(XMPWriteError::fromGuard(*refused));
    const QString sidecar = XMPWriter::sidecarURL(imagePath);
    {
        const XMPWriter::SidecarLock lock(sidecar, imagePath);
        if (auto moved = lock.movedAway())
            return makeUnexpected(std::move(*moved));
        SidecarUndoHook::willModify(imagePath);
        if (auto written = XMPWriter::writeOrientation(std::nullopt, imagePath); !written)
            return written;
        XMPSidecarManager::invalidateMemo(imagePath);
        m_sidecarManager.invalidateCache(sidecar);
    }
    // Reports the file's own orientation, which applies again, with zero turns because this is no
    // rotation step.
    NotificationCenter::defaultCenter().post(notification::XMPOrientationChanged, nullptr,
        { { userInfoKey::imageURL, imagePath },
            { userInfoKey::orientation, fileOrientation(imagePath).exifValue() },
            { userInfoKey::quarterTurns, 0 } });
    return {};
}

std::optional<QImage> XMPOrientationService::transformedImage(
    const QImage &image, bool mirrored, int quarterTurns)
{
    const XMPOrientation orientation(mirrored, quarterTurns);
    // Tested before the null check, so a null image with identity comes back as it is.
    if (orientation.isIdentity())
        return image;
    if (image.isNull())
        return std::nullopt;
    // Pixels move unchanged: a pure permutation of the grid, no smoothing.
    const QTransform transform = orientation.affineTransform(image.width(), image.height());
    // Qt fits the result to the turned bounds: a 300 x 200 image given one quarter turn becomes
    // 200 x 300.
    QImage result = image.transformed(transform, Qt::FastTransformation);
    if (result.isNull())
        return image;
    return result;
}

QImage XMPOrientationService::orientedImage(const QImage &image, bool mirrored, int quarterTurns)
{
    // Always answers an image: where the transform gives none, the input is returned.
    return transformedImage(image, mirrored, quarterTurns).value_or(image);
}

} // namespace fq
