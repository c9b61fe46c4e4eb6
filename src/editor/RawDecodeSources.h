// Where the editor's decode stages get their pictures: the application's cached render of the
// image, the raw file's embedded JPEG, the raw bridge's half- and full-size decodes, LibRaw's own
// processing (the Denoise path and the LibRaw-engine variant), and the level cache's decoders for
// files that are not camera raws. Any thread; each call stands alone.
#pragma once

#include "develop/core/HalfImage.h"

#include <QtCore/QString>

#include <optional>

struct RawBridgeImage;
class QImage;

namespace fq {

// A decoded raster: half-float RGBA, linear light, upright as the decoder delivers it.
struct RawDecodedRaster {
    FQImage image;
    int width = 0;
    int height = 0;
    QString cameraLine;
};

// A quick preview: linear values, or encoded sRGB shown as it is.
struct RawQuickPreview {
    FQImage image;
    bool linear = false;
};

class RawDecodeSources
{
public:
    virtual ~RawDecodeSources() = default;
    // The class-wide resolver's cached render of the image, or none.
    virtual std::optional<QString> cachedRenderPath(const QString &imagePath) = 0;
    // The render file, encoded sRGB, at most 4096 pixels on the long edge, its orientation applied.
    virtual FQImage decodeCachedRender(const QString &renderPath) = 0;
    // The largest embedded JPEG, converted to linear light; at most maxLongEdge (0: as stored).
    virtual RawQuickPreview embeddedPreview(const QString &path, int maxLongEdge) = 0;
    virtual std::optional<RawDecodedRaster> rawBridgeDecode(const QString &path, bool half) = 0;
    // LibRaw's own processing at scale 1 or 0.5, with or without its noise reduction.
    virtual std::optional<RawDecodedRaster> rawFilterDecode(
        const QString &path, double scale, bool denoise) = 0;
    // The level cache's decoders, full size and upright; none for camera-raw extensions, so a
    // raw's TIFF directories are never taken for the picture.
    virtual std::optional<RawDecodedRaster> imageIODecode(const QString &path) = 0;
};

// The program's sources.
class DefaultRawDecodeSources : public RawDecodeSources
{
public:
    std::optional<QString> cachedRenderPath(const QString &imagePath) override;
    FQImage decodeCachedRender(const QString &renderPath) override;
    RawQuickPreview embeddedPreview(const QString &path, int maxLongEdge) override;
    std::optional<RawDecodedRaster> rawBridgeDecode(const QString &path, bool half) override;
    std::optional<RawDecodedRaster> rawFilterDecode(
        const QString &path, double scale, bool denoise) override;
    std::optional<RawDecodedRaster> imageIODecode(const QString &path) override;
};

// "make model · ƒ/f · exposure · ISO n · WB r/g b/g" of a bridge record; not trimmed.
QString FQCameraLineFromRawBridge(const RawBridgeImage &record);

// Pixels of a decoded QImage as half floats: linear light (sRGB decoded) or the encoded values.
FQImage FQImageFromQImage(const QImage &image, bool linearize);

} // namespace fq
