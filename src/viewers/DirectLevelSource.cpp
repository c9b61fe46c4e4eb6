/*
 * Decodes full-screen levels straight from the image file and turns the orientation kept beside
 * it. requestLevel() runs decode() on a global queue and calls the completion on that same worker,
 * while applyRotation() writes on a worker and reports back on the main queue. The queued blocks
 * capture their arguments by value and never the object itself.
 */
#include "viewers/DirectLevelSource.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImageReader>

namespace fq {

std::optional<QImage> DirectLevelSource::decode(const QString &imageURL, int pixels)
{
    QImageReader reader(imageURL);
    // The turn is applied once, at the end, from effectiveOrientation(); letting the reader apply
    // its own as well would turn the picture twice.
    reader.setAutoTransform(false);
    // The size is checked before decoding. 1 << 28 is 268,435,456 pixels, so 16384 x 16384 just
    // passes; the qint64 product cannot overflow as an int would.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > (qint64(1) << 28))
        return std::nullopt;
    // Only shrinks: at 1500 pixels a 6000 x 4000 file is read as 1500 x 1000, a smaller one at its
    // own size.
    if (std::max(size.width(), size.height()) > pixels)
        reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    const XMPOrientation orientation = XMPOrientationService::shared().effectiveOrientation(imageURL);
    return XMPOrientationService::orientedImage(image, orientation.mirrored, orientation.quarterTurnsCW);
}

void DirectLevelSource::requestLevel(
    const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion)
{
    DispatchQueue::global(QoS::UserInitiated).async([imageURL, pixels, completion = std::move(completion)] {
        completion(decode(imageURL, pixels));
    });
}

void DirectLevelSource::applyRotation(
    const QString &imageURL, int step, std::function<void(std::optional<int>, QString)> completion)
{
    auto transaction = SidecarUndoHook::makeTransaction(QCoreApplication::translate("BrowserUndo", "Rotate"));
    DispatchQueue::global(QoS::UserInitiated).async([imageURL, step, transaction, completion = std::move(completion)] {
        auto rotated = SidecarUndoHook::withTransaction(
            transaction, [&] { return XMPOrientationService::shared().rotate(imageURL, step); });
        // Finished whether or not the rotation succeeded, and before anyone is told of the result.
        if (transaction)
            transaction->finish();
        std::optional<int> orientation;
        QString error;
        if (rotated) {
            orientation = rotated.value().exifValue();
            NotificationCenter::defaultCenter().post(
                notification::ImageRotationChanged, nullptr, { { QString(userInfoKey::imageURL), imageURL } });
        } else {
            error = rotated.error().description();
        }
        DispatchQueue::main().async([completion, orientation, error] { completion(orientation, error); });
    });
}

} // namespace fq
