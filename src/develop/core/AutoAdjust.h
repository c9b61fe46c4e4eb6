// Develop inputs measured on the image itself by developing a small proxy: the print-simulation
// bounds and the "Desat white" anchor; and the developed luminance histogram.
#pragma once

#include "develop/core/DevelopInputs.h"

#include <array>

namespace fq {

// A copy of values with the requested automatic inputs measured; values itself when nothing was.
FQAdjustValues FQResolveAutoAdjust(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights);

// L* of the darkest and brightest points (ranks 1 % and 99 %) of the picture without its print
// layer.
bool FQPrintSimulationLevels(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, float &L0, float &L1);

// The linear luminance at rank 99.5 % of the picture as it reaches the encoded looks.
bool FQDesatWhiteMax(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights, float &anchor);

// 64 bins of developed luminance, normalised to the largest bin; the develop runs in bands over
// the worker pool.
bool FQDevelopedLumaHistogram(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, std::array<float, 64> &bins);

} // namespace fq
