// The editor's scope pictures: the vectorscope of developed RGBA8 pixels (256 × 256 RGBA8, blue
// difference to the right, red difference up, density in alpha, mean hue in colour) and the same
// of a source developed on the CPU. Any thread.
#pragma once

#include "develop/core/DevelopInputs.h"

#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>

namespace fq {

constexpr int kVectorscopeSide = 256;
constexpr int kVectorscopeBytes = kVectorscopeSide * kVectorscopeSide * 4;

// The vectorscope of width × height RGBA8 pixels, bytesPerRow apart, from a buffer of byteCount
// bytes. out becomes 262144 bytes (all zero on failure); false for empty sizes, short rows or a
// buffer shorter than its rows.
bool FQRenderVectorscope(const uint8_t *pixels, std::size_t byteCount, int width, int height,
    std::size_t bytesPerRow, QByteArray &out);

// The vectorscope of the source developed with values (no dither in the 8-bit reduction).
bool FQScopeImage(
    const FQImage &source, const FQAdjustValues &values, bool preserveHighlights, QByteArray &out);

} // namespace fq
