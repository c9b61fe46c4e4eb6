// The preview's develop on the CPU, for software GL renderers, where the develop program runs
// faster on the CPU path than as a fragment program: the working image sampled at the target's
// pixels as the GL program samples it (RawMipChain), then the develop program in bands over the
// worker pool into half-float rows ready for upload. The last sources' mip levels and the last
// sampled source are kept, so a new develop of an unchanged framing samples nothing again.
// One owner (the preview renderer, main thread).
#pragma once

#include "develop/core/DevelopShader.h"
#include "develop/core/HalfImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fq {

class RawMipChain;

class RawPreviewCPUDevelop
{
public:
    RawPreviewCPUDevelop();
    ~RawPreviewCPUDevelop();
    RawPreviewCPUDevelop(const RawPreviewCPUDevelop &) = delete;
    RawPreviewCPUDevelop &operator=(const RawPreviewCPUDevelop &) = delete;

    // Develops the shader over a width × height surface (row 0 at the bottom, as GL counts) into
    // pixels(): its source child is read through its local matrix with mipmapped trilinear
    // filtering at srcLod, as the GL program reads it; every other child and uniform as they are.
    // False when memory runs out.
    bool develop(const FQDevelopShader &shader, float srcLod, int width, int height);
    // width × height × 4 halves, rows without gaps, bottom row first.
    const std::vector<uint16_t> &pixels() const { return m_pixels; }

    // Drops everything kept.
    void clear();

private:
    std::shared_ptr<const RawMipChain> chainFor(const FQImage &image);

    // The two most recent sources, the newest first (crop mode shows another image than the
    // cropped one; both stay ready).
    std::shared_ptr<const RawMipChain> m_chains[2];
    struct SampledKey {
        FQImage image; // held, so its address is never another image's
        Affine localMatrix;
        float lod = 0;
        int width = 0, height = 0;
    } m_sampledKey;
    FQImage m_sampled;
    std::vector<uint16_t> m_pixels;
};

} // namespace fq
