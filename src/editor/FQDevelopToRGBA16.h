// The full-resolution develop of an export: the develop program over the whole image on the CPU
// in bands of 512 rows, each band's rows spread over the worker pool, encoded into 16-bit RGBA as
// the export mode asks, then the image's plug-in over the result.
#pragma once

#include "editor/FQDevelopSnapshot.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

// What an export writes (the values are the view's mode numbers).
enum class FQExportMode : int32_t {
    // 16-bit TIFF of the develop output, tagged with the selected profile (sRGB without one).
    TIFF = 0,
    // 16-bit TIFF converted from the selected profile to sRGB, tagged sRGB.
    TIFFsRGB = 1,
    // 10-bit Rec. 2100 PQ HEIC of the scene-linear develop output, without the plug-in.
    HDR = 2,
};

constexpr int kDevelopBandRows = 512;

struct FQFreeDeleter {
    void operator()(void *memory) const;
};
// A destination of the develop: width × height × 4 unsigned 16-bit values.
using FQRGBA16Buffer = std::unique_ptr<uint16_t[], FQFreeDeleter>;
// A destination with its values undefined until the develop writes every one of them, or null when
// the memory cannot be had.
FQRGBA16Buffer FQAllocateRGBA16(int width, int height);

// Receives the fraction done (0 … 1) on the developing thread.
using FQDevelopProgress = std::function<void(double fraction)>;
// Told on the developing thread, after each band, how many top rows of the destination are final.
using FQDevelopRowsReady = std::function<void(int rows)>;

// Develops source into destination: width × height × 4 unsigned 16-bit values (RGBA, rows
// top-down, alpha 65535). The develop output is taken as encoded in the profile of profileICC:
// TIFF writes it as is, TIFFsRGB converts it to sRGB through LittleCMS when a profile is given, HDR
// encodes the linear output as PQ (FQHDREncodeLinearToPQ16). With a plug-in identifier and a mode
// other than HDR the plug-in renders over the result, through ofxRender or, when that is null,
// through FQOFXHost. Answers an empty text on success, else the status text of the failure
// ("Empty image", "Unreadable profile", "Color conversion failed", "OFX: …" and so on). rowsReady
// (may be empty) hears of rows as they become final, which with a plug-in is only at the end.
// Any thread; blocks until done.
QString FQDevelopToRGBA16(const FQImage &source,
    const std::shared_ptr<const FQDevelopEffect> &effect, const FQAdjustValues &adjust,
    bool preserveHighlights, const QByteArray &profileICC, FQExportMode mode,
    const std::optional<QString> &ofxIdentifier, const std::optional<QVariantMap> &ofxParams,
    const FQOFXRenderBlock &ofxRender, uint16_t *destination, const FQDevelopProgress &progress,
    const FQDevelopRowsReady &rowsReady = {});

} // namespace fq
