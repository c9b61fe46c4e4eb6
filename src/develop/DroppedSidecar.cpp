#include "develop/DroppedSidecar.h"

#include "platform/files/BoundedFileReader.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPVocabulary.h"

namespace fq {

std::optional<CameraRawSettings> readDroppedDevelopSettings(const QString &path)
{
    const std::optional<QByteArray> bytes = readBoundedRegularFile(path, maximumDroppedSidecarBytes);
    if (!bytes)
        return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    std::optional<XMPMetadata> xmp = XMPParser().parse(text);
    // The parser gives every packet a settings record; only a packet that speaks the camera-raw
    // namespace carries develop settings.
    if (!xmp || !xmp->cameraRawSettings || !text.contains(XMPNamespace::cameraRaw))
        return std::nullopt;
    return std::move(xmp->cameraRawSettings);
}

} // namespace fq
