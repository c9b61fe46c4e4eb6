// The developed image in memory, as an export would write it (converted to sRGB from the selected
// profile, the plug-in applied), for a caller that embeds the editor view.
#pragma once

#include "editor/FQDevelopSnapshot.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>

namespace fq {

// RGBA rows top-down: 16-bit native values (alpha 65535, bytesPerRow = width × 8) or 8-bit
// (alpha 255, bytesPerRow = width × 4), and the sRGB profile's ICC data. All empty and 0 on
// failure.
struct FQDevelopedPixels {
    QByteArray data;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerRow = 0;
    QByteArray icc;
};

// Finds the pixels as the export does (FQExportSourceImage) and develops them in mode 1 (TIFFsRGB)
// without progress. Any thread; blocks.
FQDevelopedPixels FQDevelopPixels(
    const FQDevelopSnapshot &snapshot, bool denoise, int orientation, bool eightBit);

using FQDevelopedPixelsCompletion = std::function<void(const FQDevelopedPixels &pixels)>;

// Runs FQDevelopPixels on the global user-initiated queue and calls completion with the result on
// the main queue. Nothing happens without a completion. Returns at once.
void FQStartDevelopedPixelsJob(FQDevelopSnapshot snapshot, bool denoise, int orientation,
    bool eightBit, FQDevelopedPixelsCompletion completion);

} // namespace fq
