// The preview's develop on the CPU; see RawPreviewCPUDevelop.h.
#include "editor/RawPreviewCPUDevelop.h"

#include "develop/core/DevelopExecution.h"
#include "editor/RawMipChain.h"

#include <new>

namespace fq {

namespace {

// Develops a shader on the CPU in two stages: the source image is resampled to the surface's
// pixels, then the develop program runs over that result into m_pixels. Each stage has its own
// memory, two mip chains for recent images and one sampled surface with the key that produced it.
// A change of uniforms alone therefore goes straight to the second stage.
bool sameMatrix(const Affine &m, const Affine &n)
{
    return m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d && m.tx == n.tx && m.ty == n.ty;
}

} // namespace

RawPreviewCPUDevelop::RawPreviewCPUDevelop() = default;

RawPreviewCPUDevelop::~RawPreviewCPUDevelop() = default;

// Looks the image up by pointer and moves a hit to the front, so a third image pushes out the one
// used longer ago. An image that yields no levels returns null and leaves both slots alone.
std::shared_ptr<const RawMipChain> RawPreviewCPUDevelop::chainFor(const FQImage &image)
{
    for (int i = 0; i < 2; ++i) {
        if (m_chains[i] && m_chains[i]->image() == image) {
            if (i == 1)
                std::swap(m_chains[0], m_chains[1]);
            return m_chains[0];
        }
    }
    auto chain = std::make_shared<const RawMipChain>(image);
    if (chain->levelCount() == 0)
        return nullptr;
    m_chains[1] = std::move(m_chains[0]);
    m_chains[0] = chain;
    return chain;
}

bool RawPreviewCPUDevelop::develop(const FQDevelopShader &shader, float srcLod, int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    const DevelopChild &src = shader.child(DevelopChildSlot::Src);
    const SampledKey key { src.image, src.localMatrix, srcLod, width, height };
    const bool sameSource = m_sampled && key.image == m_sampledKey.image
        && sameMatrix(key.localMatrix, m_sampledKey.localMatrix) && key.lod == m_sampledKey.lod
        && key.width == m_sampledKey.width && key.height == m_sampledKey.height;
    if (!sameSource) {
        // Dropped before the attempt, so after a failure the old key cannot match, because the
        // comparison needs m_sampled too.
        m_sampled = nullptr;
        const std::shared_ptr<const RawMipChain> chain = chainFor(src.image);
        auto sampled = chain ? HalfImage::create(width, height) : nullptr;
        if (!sampled)
            return false;
        // A matrix that cannot be inverted reads the image unmapped, as the GL program does.
        Affine surfaceToImage;
        if (!src.localMatrix.invert(surfaceToImage))
            surfaceToImage = Affine();
        chain->sample(surfaceToImage, srcLod, width, height, sampled->mutableRow(0),
            sampled->rowStride());
        m_sampled = std::move(sampled);
        m_sampledKey = key;
    }
    DevelopChild children[kDevelopChildCount];
    for (int slot = 0; slot < kDevelopChildCount; ++slot)
        children[slot] = shader.child(DevelopChildSlot(slot));
    // The sampled image already lies on the surface's pixels, so its matrix is the identity; the
    // original matrix would map it twice.
    children[int(DevelopChildSlot::Src)] = { m_sampled, Affine() };
    const FQDevelopShader sampledShader(shader.uniforms(), children);
    try {
        m_pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    } catch (const std::bad_alloc &) {
        // Assigning an empty vector also gives back the old buffer.
        m_pixels = {};
        return false;
    }
    FQDevelopInBands(sampledShader, width, height, m_pixels.data(), std::size_t(width) * 4);
    return true;
}

void RawPreviewCPUDevelop::clear()
{
    m_chains[0] = m_chains[1] = nullptr;
    m_sampled = nullptr;
    m_sampledKey = {};
    m_pixels = {};
}

} // namespace fq
