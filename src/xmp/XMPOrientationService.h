// Rotations stored in the sidecar as "tiff:Orientation" only while they differ from the image
// file's own EXIF orientation; and redrawing a bitmap in any orientation.
#pragma once

#include "platform/Expected.h"
#include "platform/hooks/LaunchHook.h"
#include "xmp/XMPOrientation.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtGui/QImage>

#include <mutex>
#include <optional>

namespace fq {

// Synchronous on the calling thread; any thread. rotate() runs under one process-wide lock and
// posts while holding it, so an observer of "XMPOrientationChanged" must not rotate on that thread.
class XMPOrientationService
{
public:
    XMPOrientationService();
    virtual ~XMPOrientationService();

    static XMPOrientationService &shared();

    // Answers the file orientation of images on disks that are not mounted; set at launch.
    static inline LaunchHook<std::optional<XMPOrientation>(const QString &imagePath)>
        fileOrientationProvider;

    // The image file's own EXIF orientation; identity when unreadable.
    XMPOrientation fileOrientation(const QString &imagePath);
    // The orientation the sidecar stores; none without a sidecar or without the attribute.
    std::optional<XMPOrientation> sidecarOrientation(const QString &imagePath);
    XMPOrientation effectiveOrientation(
        const QString &imagePath, std::optional<XMPOrientation> fileOrientation = {});
    // What the sidecar adds on top of the file's own orientation (identity without one).
    XMPOrientation relativeOrientation(
        const QString &imagePath, std::optional<XMPOrientation> fileOrientation = {});
    bool hasOrientationOverride(const QString &imagePath);

    // Turns the image by k clockwise quarter turns; answers the new orientation.
    Expected<XMPOrientation, XMPWriteError> rotate(const QString &imagePath, int quarterTurns);
    // Removes the sidecar's orientation (nothing when it has none).
    XMPWriteResult resetOrientation(const QString &imagePath);
    // Tells the XMP operations log and the observers of "XMPOrientationChanged" that the sidecar's
    // orientation went from `before` to `after` by `quarterTurns` (`removed`: the attribute went,
    // the file's own orientation being the same). For writers that turn it themselves.
    void announceRotation(const QString &imagePath, XMPOrientation before, XMPOrientation after,
        int quarterTurns, bool removed);

    // The image redrawn mirrored and turned; the image itself for identity; none for a null image.
    static std::optional<QImage> transformedImage(
        const QImage &image, bool mirrored, int quarterTurns);
    static QImage orientedImage(const QImage &image, bool mirrored, int quarterTurns);

    XMPSidecarManager &sidecarManager() { return m_sidecarManager; }

private:
    static std::mutex &rotationLock();

    XMPSidecarManager m_sidecarManager;
};

} // namespace fq
