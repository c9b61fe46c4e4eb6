// Minimal stand-in for the export engine (the full-resolution develop, the TIFF and HEIC writers
// and the save and developed-pixels jobs), so the view's side of exporting builds and runs: every
// export ends with the status "Save failed (no exporter)" and developed pixels come back empty.
// The engine's own sources replace this file.
#include "editor/DevelopedExport.h"
#include "editor/DevelopedFileNames.h"
#include "editor/DevelopedPixels.h"
#include "editor/FQDevelopToRGBA16.h"

#include "platform/dispatch/DispatchQueue.h"

#include <cstdlib>

namespace fq {

namespace {
const QString kNoExporter = QStringLiteral("Save failed (no exporter)");
}

void FQFreeDeleter::operator()(void *memory) const
{
    std::free(memory);
}

FQRGBA16Buffer FQAllocateRGBA16(int width, int height)
{
    if (width < 1 || height < 1)
        return nullptr;
    return FQRGBA16Buffer(static_cast<uint16_t *>(
        std::calloc(std::size_t(width) * std::size_t(height) * 4, sizeof(uint16_t))));
}

QString FQDevelopToRGBA16(const FQImage &, const std::shared_ptr<const FQDevelopEffect> &,
    const FQAdjustValues &, bool, const QByteArray &, FQExportMode,
    const std::optional<QString> &, const std::optional<QVariantMap> &, const FQOFXRenderBlock &,
    uint16_t *, const FQDevelopProgress &)
{
    return kNoExporter;
}

QString FQExportDestination(const QString &editedPath, FQExportMode mode)
{
    return mode == FQExportMode::HDR
        ? developedURLWithSuffix(editedPath, QStringLiteral("_dev_hdr"), QStringLiteral("heic"))
        : developedURLWithSuffix(editedPath, QStringLiteral("_dev"), QStringLiteral("tif"));
}

FQImage FQExportSourceImage(const FQDevelopSnapshot &snapshot, bool, int)
{
    return snapshot.raster;
}

QString FQRunSaveJob(const FQDevelopSnapshot &, bool, int, FQExportMode, const QString &,
    const FQSaveProgress &)
{
    return kNoExporter;
}

void FQStartSaveJob(FQDevelopSnapshot snapshot, bool denoise, int orientation, FQExportMode mode,
    QString destination, FQSaveProgress progress, FQSaveCompletion completion)
{
    DispatchQueue::global(QoS::UserInitiated).async([=] {
        const QString status
            = FQRunSaveJob(snapshot, denoise, orientation, mode, destination, progress);
        DispatchQueue::main().async([completion, status] {
            if (completion)
                completion(status);
        });
    });
}

FQDevelopedPixels FQDevelopPixels(const FQDevelopSnapshot &, bool, int, bool)
{
    return {};
}

void FQStartDevelopedPixelsJob(FQDevelopSnapshot snapshot, bool denoise, int orientation,
    bool eightBit, FQDevelopedPixelsCompletion completion)
{
    if (!completion)
        return;
    DispatchQueue::global(QoS::UserInitiated).async([=] {
        const FQDevelopedPixels pixels = FQDevelopPixels(snapshot, denoise, orientation, eightBit);
        DispatchQueue::main().async([completion, pixels] { completion(pixels); });
    });
}

} // namespace fq
