// The preview's mip levels and trilinear sampling on the CPU; see RawMipChain.h.
#include "editor/RawMipChain.h"

#include "develop/core/HalfFloat.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// Rows handed to a worker at a time; each band writes its own rows of the output, so bands need no
// locking between them.
constexpr int kBandRows = 16;

// Calls rows(y0, y1) for bands of rows of a height-row surface, over the worker pool.
template <class Rows>
void inBands(int height, const Rows &rows)
{
    // Rounds up so a short last band is kept: 33 rows give 3 bands, the third holding row 32
    // alone.
    const std::size_t bands = std::size_t((height + kBandRows - 1) / kBandRows);
    DispatchQueue::concurrentPerform(bands, [&](std::size_t band) {
        const int y0 = int(band) * kBandRows;
        rows(y0, std::min(y0 + kBandRows, height));
    });
}

// The next level: each texel the linear filter of the level above at the texel's centre, which
// for even sides is the mean of the 2 × 2 texels it covers.
FQImage nextLevel(const HalfImage &above)
{
    // A side that has reached 1 stays there while the other keeps halving, so 5 × 3 gives 2 × 1
    // and then 1 × 1.
    const int w = std::max(above.width() / 2, 1), h = std::max(above.height() / 2, 1);
    auto level = HalfImage::createUninitialized(w, h);
    if (!level)
        return nullptr;
    // The ratio is fractional for odd sides: going from 5 texels to 2 it is 2.5, which puts the
    // new centres at 1.25 and 3.75 in the level above.
    const double sx = double(above.width()) / w, sy = double(above.height()) / h;
    HalfImage *out = level.get();
    inBands(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint16_t *row = out->mutableRow(y);
            const float v = float((y + 0.5) * sy);
            for (int x = 0; x < w; ++x) {
                const PixelF p = sampleBilinearClamp(above, float((x + 0.5) * sx), v);
                for (int c = 0; c < 4; ++c)
                    row[std::size_t(x) * 4 + c] = FQFloatToHalf(p[c]);
            }
        }
    });
    return level;
}

// One level as the sampler reads it.
struct LevelView {
    const HalfImage *image = nullptr;
    float width = 0, height = 0;
};

// The level's linear filter at normalised coordinates (s, t), edges clamped, added to acc with
// weight.
inline void addBilinear(const LevelView &level, float s, float t, float weight, float acc[4])
{
    const HalfImage &image = *level.image;
    // Texel centres lie at half positions, so half a texel is taken off before flooring. At s =
    // 0.5 on a width of 4, u is 1.5, which blends texels 1 and 2 equally.
    const float u = s * level.width - 0.5f, v = t * level.height - 0.5f;
    const float u0 = std::floor(u), v0 = std::floor(v);
    const float fu = u - u0, fv = v - v0;
    const int maxX = image.width() - 1, maxY = image.height() - 1;
    // The indices are clamped after the fraction is taken. At s = 0, u0 is -1 and both indices
    // become 0, so the blend gives the edge texel itself whatever fu is.
    const int x0 = std::clamp(int(u0), 0, maxX), x1 = std::clamp(int(u0) + 1, 0, maxX);
    const int y0 = std::clamp(int(v0), 0, maxY), y1 = std::clamp(int(v0) + 1, 0, maxY);
    const uint16_t *a = image.pixel(x0, y0), *b = image.pixel(x1, y0);
    const uint16_t *c = image.pixel(x0, y1), *d = image.pixel(x1, y1);
    for (int k = 0; k < 4; ++k) {
        const float pa = halfToFloatFast(a[k]), pb = halfToFloatFast(b[k]);
        const float pc = halfToFloatFast(c[k]), pd = halfToFloatFast(d[k]);
        const float top = pa + (pb - pa) * fu;
        const float bottom = pc + (pd - pc) * fu;
        acc[k] += weight * (top + (bottom - top) * fv);
    }
}

} // namespace

RawMipChain::RawMipChain(FQImage image)
{
    if (!image || image->width() < 1 || image->height() < 1)
        return;
    m_levels.push_back(std::move(image));
    while (m_levels.back()->width() > 1 || m_levels.back()->height() > 1) {
        FQImage next = nextLevel(*m_levels.back());
        if (!next) {
            // A partial chain is not kept: even the base image goes, so image() is null and
            // sample() writes nothing.
            m_levels.clear();
            return;
        }
        m_levels.push_back(std::move(next));
    }
}

void RawMipChain::sample(const Affine &surfaceToImage, float lod, int width, int height,
    uint16_t *out, std::size_t rowStride) const
{
    // Returns with out untouched; the caller's pixels are not cleared.
    if (m_levels.empty() || width < 1 || height < 1)
        return;
    const HalfImage &base = *m_levels.front();
    const float baseW = float(base.width()), baseH = float(base.height());
    // Level of detail 0 and below is the magnification filter on the image itself.
    const float last = float(m_levels.size() - 1);
    // A NaN would pass through clamp and make the cast to int undefined. Infinity of either sign
    // also falls back to level 0 here.
    const float clamped = std::clamp(std::isfinite(lod) ? lod : 0.0f, 0.0f, last);
    const int first = int(std::floor(clamped));
    const float fraction = clamped - float(first);
    const auto view = [this](int index) {
        const HalfImage *image = m_levels[std::size_t(index)].get();
        return LevelView { image, float(image->width()), float(image->height()) };
    };
    const LevelView upper = view(first);
    const LevelView lower = view(std::min(first + 1, int(last)));
    // At lod 1.25 levels 1 and 2 get weights 0.75 and 0.25. A whole lod, including the last level,
    // needs one read per pixel.
    const bool mix = fraction > 0 && lower.image != upper.image;
    inBands(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint16_t *row = out + std::size_t(y) * rowStride;
            for (int x = 0; x < width; ++x) {
                double qx, qy;
                surfaceToImage.map(x + 0.5, y + 0.5, qx, qy);
                const float fx = float(qx), fy = float(qy);
                uint16_t *o = row + std::size_t(x) * 4;
                // Written as a negated test so that NaN coordinates also end up transparent.
                if (!(fx >= 0 && fy >= 0 && fx < baseW && fy < baseH)) {
                    o[0] = o[1] = o[2] = o[3] = 0;
                    continue;
                }
                // Dividing by the base size makes one (s, t) pair address the same spot in both
                // levels.
                const float s = fx / baseW, t = fy / baseH;
                float acc[4] = { 0, 0, 0, 0 };
                addBilinear(upper, s, t, mix ? 1 - fraction : 1, acc);
                if (mix)
                    addBilinear(lower, s, t, fraction, acc);
                for (int k = 0; k < 4; ++k)
                    o[k] = FQFloatToHalf(acc[k]);
            }
        }
    });
}

} // namespace fq
