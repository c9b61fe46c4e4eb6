// The working image as the preview's GL program samples it, on the CPU: mip levels made as Mesa's
// glGenerateMipmap makes them, and trilinear sampling at a fixed level of detail as textureLod
// with LINEAR_MIPMAP_LINEAR and clamped edges reads them, transparent outside the image.
#pragma once

#include "develop/core/HalfImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fq {

// Immutable once made; sample from any thread.
class RawMipChain
{
public:
    // The image and its levels down to 1 × 1, each half the last per side (rounded down, at least
    // 1), each texel the linear filter of the level above at its centre; made in bands over the
    // worker pool. Empty for a null image or when an allocation fails.
    explicit RawMipChain(FQImage image);

    const FQImage &image() const { return m_levels.empty() ? m_none : m_levels.front(); }
    int levelCount() const { return int(m_levels.size()); }
    const FQImage &level(int index) const { return m_levels[std::size_t(index)]; }

    // Fills width × height half-float RGBA pixels, rows rowStride halves apart from out, in bands
    // over the worker pool: pixel (x, y) is the centre (x + 0.5, y + 0.5) mapped through
    // surfaceToImage to image pixels, transparent black outside the image, else the two levels
    // around lod (clamped to the chain) filtered linearly and mixed by its fraction.
    void sample(const Affine &surfaceToImage, float lod, int width, int height, uint16_t *out,
        std::size_t rowStride) const;

private:
    std::vector<FQImage> m_levels;
    FQImage m_none;
};

} // namespace fq
