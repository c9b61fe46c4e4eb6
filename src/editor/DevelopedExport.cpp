// The export save job; see DevelopedExport.h.
#include "editor/DevelopedExport.h"

#include "editor/DevelopedFileNames.h"
#include "editor/DevelopedImageWriters.h"
#include "editor/ExportColor.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/Geometry.h"
#include "develop/rawbridge/PlatformRawFilter.h"
#include "develop/rawbridge/RawBridge.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"

#include <memory>


namespace fq {

namespace {

// Takes a snapshot to a saved file: the source pixels are taken or decoded, developed into one
// 16-bit RGBA buffer, and encoded from there. Both output kinds share that buffer, but the TIFF
// writer reads its rows while the develop is still running, whereas the HEIC encoder starts after
// it. FQRunSaveJob does all of this in the calling thread and reports failures as status text;
// FQStartSaveJob wraps it for a background queue and sends its callbacks to the main queue.
FQImage decodeFullSize(const QString &path, bool denoise)
{
    if (path.isEmpty())
        return nullptr;
    if (denoise) {
        PlatformRawFilter::Options options;
        options.longEdge = 0;
        options.denoise = true;
        // No render, or one that converts to no image, falls through to the bridge, so a denoise
        // request that yields nothing still gets the plain decode.
        if (const std::optional<PlatformRawImage> raw = PlatformRawFilter::render(path, options))
            if (FQImage image = FQImageFromPlatformRaw(*raw))
                return image;
    }
    return FQImageTakingRawBridge(
        rawbridge_decode_rgba_half(path.toUtf8().constData(), /*half=*/0));
}

// Mode 0 declares the selected profile when its data is usable; everything else is sRGB.
QByteArray tiffProfile(FQExportMode mode, const QByteArray &profileICC)
{
    // The develop receives the same mode and profile; the profile declared here has to match the
    // space of its pixels, or the colours would be read wrongly.
    if (mode == FQExportMode::TIFF && FQIsReadableICCProfile(profileICC))
        return profileICC;
    return FQSRGBICCData();
}

} // namespace

QString FQExportDestination(const QString &editedPath, FQExportMode mode)
{
    if (mode == FQExportMode::HDR)
        return developedURLWithSuffix(editedPath, QStringLiteral("_dev_hdr"), QStringLiteral("heic"));
    return developedURLWithSuffix(editedPath, QStringLiteral("_dev"), QStringLiteral("tif"));
}

FQImage FQExportSourceImage(const FQDevelopSnapshot &snapshot, bool denoise, int orientation)
{
    // A raster is developed exactly as it stands: the orientation, straightening and crop below
    // apply only to a fresh decode.
    if (snapshot.raster)
        return snapshot.raster;
    FQImage image = decodeFullSize(snapshot.path, denoise);
    if (!image)
        return nullptr;
    // The order matters: the angle applies to the turned image and the crop edges to the
    // straightened one, so swapping steps would select a different area.
    image = FQApplyOrientation(image, orientation);
    image = FQStraightenImage(image, snapshot.straightenDeg);
    return FQCropImage(image, snapshot.cropL, snapshot.cropT, snapshot.cropR, snapshot.cropB);
}

QString FQRunSaveJob(const FQDevelopSnapshot &snapshot, bool denoise, int orientation,
    FQExportMode mode, const QString &destination, const FQSaveProgress &progress)
{
    FQImage source = FQExportSourceImage(snapshot, denoise, orientation);
    if (!source || !snapshot.effect)
        return QStringLiteral("Save failed (decoding)");
    const int width = source->width(), height = source->height();
    if (width < 1 || height < 1)
        return QStringLiteral("Empty image");
    // A pixel takes 8 bytes, so 2^61 pixels would need 2^64 bytes and wrap a 64-bit size. The
    // product itself fits, as two 32-bit ints multiply to less than 2^62.
    if (int64_t(width) * int64_t(height) >= (int64_t(1) << 61))
        return QStringLiteral("Image too large");
    const FQRGBA16Buffer pixels = FQAllocateRGBA16(width, height);
    if (!pixels)
        return QStringLiteral("Out of memory");

    // The TIFF is written while the develop goes on, each strip once its rows are final; it is
    // made at the first final rows, so that the develop's failures come first.
    const bool hdr = mode == FQExportMode::HDR;
    // Declared after pixels and so destroyed before it: on an early return the writer's destructor
    // still waits for strips that are reading the buffer.
    std::unique_ptr<FQTIFF16Writer> tiff;
    bool tiffOpened = false;
    const auto openTIFF = [&] {
        // Tests the flag, not the pointer, so a failed open is not retried at every band; tiff
        // then stays null and the save ends as a failed TIFF write.
        if (!tiffOpened)
            tiff = FQTIFF16Writer::open(pixels.get(), width, height,
                tiffProfile(mode, snapshot.profileICC), destination);
        tiffOpened = true;
    };
    const QString failure = FQDevelopToRGBA16(source, snapshot.effect, snapshot.adjust,
        snapshot.preserveHighlights, snapshot.profileICC, mode, snapshot.ofxIdentifier,
        snapshot.ofxParams, snapshot.ofxRender, pixels.get(), progress, [&](int rows) {
            if (hdr)
                return;
            openTIFF();
            if (tiff)
                tiff->rowsReady(rows);
        });
    // Returning here drops an unfinished writer, which removes its temporary file.
    if (!failure.isEmpty())
        return failure;
    // A decoded source is needed no more; the encoders want the room.
    source.reset();

    // Does nothing if a band already opened the file; it covers a develop that reported no rows.
    if (!hdr)
        openTIFF();
    const std::optional<QString> written = hdr
        ? FQWriteHEIC10PQ(pixels.get(), width, height, destination)
        : tiff ? tiff->finish() : std::nullopt;
    if (!written)
        return hdr ? QStringLiteral("HEIC write failed") : QStringLiteral("TIFF write failed");
    if (progress)
        progress(1.0);
    return (hdr ? QStringLiteral("Saved HDR: ") : QStringLiteral("Saved: "))
        + path::lastComponent(*written);
}

void FQStartSaveJob(FQDevelopSnapshot snapshot, bool denoise, int orientation, FQExportMode mode,
    QString destination, FQSaveProgress progress, FQSaveCompletion completion)
{
    DispatchQueue::global(QoS::UserInitiated)
        .async([snapshot = std::move(snapshot), denoise, orientation, mode,
                   destination = std::move(destination), progress = std::move(progress),
                   completion = std::move(completion)] {
            // post is callable even when progress is empty, hence the inner test: calling an empty
            // std::function throws. Capturing by value keeps the callback alive for tasks that run
            // after the job has ended.
            const FQSaveProgress post = [progress](double fraction) {
                if (progress)
                    DispatchQueue::main().async([progress, fraction] { progress(fraction); });
            };
            const QString status
                = FQRunSaveJob(snapshot, denoise, orientation, mode, destination, post);
            if (completion)
                DispatchQueue::main().async([completion, status] { completion(status); });
        });
}

} // namespace fq
