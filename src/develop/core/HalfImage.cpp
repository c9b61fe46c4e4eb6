// Half-float image layer of the develop core.
#include "develop/core/HalfImage.h"

#include "develop/core/HalfFloat.h"
#include "platform/dispatch/DispatchQueue.h"
#if FQ_HAVE_RAWBRIDGE
#include "develop/rawbridge/PixelOps.h"
#endif

#include <algorithm>
#include <cmath>
#include <new>

namespace fq {

// Allocates half-float images, cuts views from them, samples them and draws them through an affine
// transform. Storage is held by a shared pointer that views copy, so a view keeps the pixels alive
// after its source is gone. Drawing inverts the transform, walks the output in parallel bands,
// samples the source at each mapped centre and stores the result as halves. Failures come back as
// null, which callers have to test.
std::shared_ptr<HalfImage> HalfImage::create(int width, int height, bool premultiplied)
{
    return make(width, height, premultiplied, /*zeroed=*/true);
}

std::shared_ptr<HalfImage> HalfImage::createUninitialized(int width, int height, bool premultiplied)
{
    return make(width, height, premultiplied, /*zeroed=*/false);
}

// Takes shared ownership without copying, so later writes through the caller's pointer show in the
// image. The image starts as not premultiplied; make sets the flag afterwards.
std::shared_ptr<HalfImage> HalfImage::adopt(
    std::shared_ptr<uint16_t[]> pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || !pixels)
        return nullptr;
    std::shared_ptr<HalfImage> image(new HalfImage());
    image->m_storage = std::move(pixels);
    image->m_base = image->m_storage.get();
    image->m_width = width;
    image->m_height = height;
    image->m_stride = std::size_t(width) * 4;
    return image;
}

std::shared_ptr<HalfImage> HalfImage::make(int width, int height, bool premultiplied, bool zeroed)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const std::size_t count = std::size_t(width) * std::size_t(height) * 4;
    // Dividing back reveals a product that wrapped, which would otherwise allocate too small a
    // block.
    if (count / 4 / std::size_t(width) != std::size_t(height))
        return nullptr;
    // Cleared on one thread, a large image costs as much as filling it on all of them.
    std::shared_ptr<uint16_t[]> storage(
        zeroed ? new (std::nothrow) uint16_t[count]() : new (std::nothrow) uint16_t[count]);
    if (!storage)
        return nullptr;
    // Useful just for the uninitialised case: clearing has already touched the pages of a zeroed
    // block.
    if (!zeroed)
        adviseLargePages(storage.get(), count * sizeof(uint16_t));
    std::shared_ptr<HalfImage> image = adopt(std::move(storage), width, height);
    image->m_premultiplied = premultiplied;
    return image;
}

void adviseLargePages(void *data, std::size_t bytes)
{
#if FQ_HAVE_RAWBRIDGE
    rawbridge::useLargePages(data, bytes, /*touchThreads=*/0);
#else
    (void)data;
    (void)bytes;
#endif
}

FQImage HalfImage::subset(int left, int top, int right, int bottom) const
{
    if (left < 0 || top < 0 || right > m_width || bottom > m_height || left >= right
        || top >= bottom)
        return nullptr;
    // The copy inherits the stride and the premultiplied flag, so rows still step by the full
    // storage width. In an image 100 wide, a view from (10, 5) starts 5 × 400 + 40 = 2040 halves
    // further on.
    std::shared_ptr<HalfImage> view(new HalfImage(*this));
    view->m_base = m_base + std::size_t(top) * m_stride + std::size_t(left) * 4;
    view->m_width = right - left;
    view->m_height = bottom - top;
    return view;
}

// Writes into the shared storage, so other images over the same pixels see the change.
void HalfImage::fillOpaqueAlpha()
{
    for (int y = 0; y < m_height; ++y) {
        uint16_t *p = mutableRow(y);
        for (int x = 0; x < m_width; ++x)
            p[std::size_t(x) * 4 + 3] = kHalfOne;
    }
}

namespace {

// Does no bounds check; the samplers clamp or reject coordinates first.
PixelF texel(const HalfImage &image, int x, int y)
{
    const uint16_t *p = image.pixel(x, y);
    return { halfToFloatFast(p[0]), halfToFloatFast(p[1]), halfToFloatFast(p[2]),
        halfToFloatFast(p[3]) };
}

// At whole distances the weights are 8/9 at 0, 1/18 at 1 and 0 at 2, so even an unmoved image is
// slightly softened.
double mitchell(double x)
{
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B))
            / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x
                   + (8 * B + 24 * C))
            / 6;
    return 0;
}

} // namespace

PixelF sampleNearestDecal(const HalfImage &image, float x, float y)
{
    const float fx = std::floor(x), fy = std::floor(y);
    // Written as a negated test so that NaN fails it too and never reaches the integer conversion.
    if (!(fx >= 0 && fy >= 0 && fx < float(image.width()) && fy < float(image.height())))
        return { 0, 0, 0, 0 };
    return texel(image, int(fx), int(fy));
}

PixelF sampleBilinearClamp(const HalfImage &image, float x, float y)
{
    // Moves texel centres to whole numbers: x = 2.75 becomes 2.25, which blends texels 2 and 3
    // with a weight of 0.25 for the latter.
    const float sx = x - 0.5f, sy = y - 0.5f;
    const float x0f = std::floor(sx), y0f = std::floor(sy);
    const float fx = sx - x0f, fy = sy - y0f;
    const int maxX = image.width() - 1, maxY = image.height() - 1;
    // Each neighbour is clamped separately, after the fraction is taken. At x = 0.2 the neighbours
    // -1 and 0 both become texel 0, so the edge colour is repeated.
    const int x0 = int(std::clamp(x0f, 0.0f, float(maxX))),
              x1 = int(std::clamp(x0f + 1, 0.0f, float(maxX)));
    const int y0 = int(std::clamp(y0f, 0.0f, float(maxY))),
              y1 = int(std::clamp(y0f + 1, 0.0f, float(maxY)));
    const PixelF a = texel(image, x0, y0), b = texel(image, x1, y0), c = texel(image, x0, y1),
                 d = texel(image, x1, y1);
    PixelF out;
    for (int i = 0; i < 4; ++i) {
        const float top = a[i] + (b[i] - a[i]) * fx;
        const float bottom = c[i] + (d[i] - c[i]) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return out;
}

PixelF sampleMitchellClamp(const HalfImage &image, float x, float y)
{
    const double sx = double(x) - 0.5, sy = double(y) - 0.5;
    const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
    const double fx = sx - ix, fy = sy - iy;
    double wx[4], wy[4];
    for (int k = 0; k < 4; ++k) {
        // The four taps sit at offsets -1 to 2 from the base texel. Their weights add up to 1, so
        // no division follows, but some are negative and the result can overshoot the source's
        // range.
        wx[k] = mitchell(fx - (k - 1));
        wy[k] = mitchell(fy - (k - 1));
    }
    double acc[4] = { 0, 0, 0, 0 };
    for (int j = 0; j < 4; ++j) {
        const int ty = std::clamp(iy + j - 1, 0, image.height() - 1);
        for (int i = 0; i < 4; ++i) {
            const int tx = std::clamp(ix + i - 1, 0, image.width() - 1);
            const PixelF t = texel(image, tx, ty);
            const double w = wx[i] * wy[j];
            for (int c = 0; c < 4; ++c)
                acc[c] += w * t[c];
        }
    }
    return { float(acc[0]), float(acc[1]), float(acc[2]), float(acc[3]) };
}

Affine Affine::rotateDegrees(double degrees)
{
    const double r = degrees * M_PI / 180.0;
    const double cs = std::cos(r), sn = std::sin(r);
    return { cs, sn, -sn, cs, 0, 0 };
}

Affine Affine::operator*(const Affine &o) const
{
    return { a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d,
        a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty };
}

// On failure out is left untouched. It must not be this same object, because its fields are
// written while these are still being read.
bool Affine::invert(Affine &out) const
{
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        return false;
    const double inv = 1.0 / det;
    out.a = d * inv;
    out.b = -b * inv;
    out.c = -c * inv;
    out.d = a * inv;
    // The inverse shift is the original one sent through the inverted matrix and negated.
    out.tx = -(out.a * tx + out.c * ty);
    out.ty = -(out.b * tx + out.d * ty);
    return true;
}

FQImage drawImageTransformed(const HalfImage &image, int width, int height,
    const Affine &imageToCanvas, SampleFilter filter, bool premultiplied)
{
    Affine inverse;
    if (!imageToCanvas.invert(inverse))
        return nullptr;
    // Must be the zeroed kind: pixels that map outside the source are skipped below and keep this
    // transparent black.
    auto out = HalfImage::create(width, height, premultiplied);
    if (!out)
        return nullptr;
    const double w = image.width(), h = image.height();
    HalfImage *target = out.get();
    // Rows are independent: bands of them go to the worker pool.
    constexpr int kBandRows = 16;
    // Rounded up so the last, shorter band is included: 40 rows make bands of 16, 16 and 8.
    const std::size_t bands = std::size_t((height + kBandRows - 1) / kBandRows);
    // The bands write disjoint rows and need no lock. They use this function's locals by
    // reference, so the call has to finish them before it returns.
    DispatchQueue::concurrentPerform(bands, [&](std::size_t band) {
        const int y1 = std::min(int(band) * kBandRows + kBandRows, height);
        for (int y = int(band) * kBandRows; y < y1; ++y) {
            uint16_t *row = target->mutableRow(y);
            for (int x = 0; x < width; ++x) {
                double sx, sy;
                inverse.map(x + 0.5, y + 0.5, sx, sy);
                // Rejects NaN as well, which keeps the clamping samplers from getting coordinates
                // they cannot convert to integers.
                if (!(sx >= 0 && sy >= 0 && sx < w && sy < h))
                    continue;
                PixelF p;
                switch (filter) {
                case SampleFilter::Nearest:
                    p = sampleNearestDecal(image, float(sx), float(sy));
                    break;
                case SampleFilter::Linear:
                    p = sampleBilinearClamp(image, float(sx), float(sy));
                    break;
                case SampleFilter::Mitchell:
                    p = sampleMitchellClamp(image, float(sx), float(sy));
                    break;
                }
                uint16_t *o = row + std::size_t(x) * 4;
                for (int c = 0; c < 4; ++c)
                    o[c] = FQFloatToHalf(p[c]);
            }
        }
    });
    return out;
}

} // namespace fq
