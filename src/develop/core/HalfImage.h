// The develop core's image: half-float RGBA pixels with no colour space, shared and immutable once
// made, with subset views that share the pixels and the samplers the develop steps name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fq {

class HalfImage;
// An image handed between develop steps; null means "none".
using FQImage = std::shared_ptr<const HalfImage>;

class HalfImage
{
public:
    // A new image of width × height pixels, all zero, or null when the size is empty or the
    // allocation fails. Rows are top-down without gaps; 4 halves per pixel.
    static std::shared_ptr<HalfImage> create(int width, int height, bool premultiplied = false);
    // As create, with the values left undefined: for a caller that writes every one of them.
    static std::shared_ptr<HalfImage> createUninitialized(
        int width, int height, bool premultiplied = false);
    // An image over width × height pixels made elsewhere (rows top-down without gaps, 4 halves per
    // pixel), which the pointer's owner keeps alive; null when the size is empty or pixels null.
    static std::shared_ptr<HalfImage> adopt(
        std::shared_ptr<uint16_t[]> pixels, int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isPremultiplied() const { return m_premultiplied; }
    // Halves between the starts of two rows (4 × the storage width).
    std::size_t rowStride() const { return m_stride; }
    const uint16_t *row(int y) const { return m_base + std::size_t(y) * m_stride; }
    uint16_t *mutableRow(int y) { return m_base + std::size_t(y) * m_stride; }
    const uint16_t *pixel(int x, int y) const { return row(y) + std::size_t(x) * 4; }
    // True when the pixels are one contiguous block of width × height × 8 bytes.
    bool isContiguous() const { return m_stride == std::size_t(m_width) * 4; }

    // A view of the rectangle [left, right) × [top, bottom) sharing these pixels, or null when the
    // rectangle is empty or outside the image.
    FQImage subset(int left, int top, int right, int bottom) const;

    // Sets every pixel's alpha to 1.
    void fillOpaqueAlpha();

private:
    HalfImage() = default;
    static std::shared_ptr<HalfImage> make(int width, int height, bool premultiplied, bool zeroed);
    std::shared_ptr<uint16_t[]> m_storage;
    uint16_t *m_base = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::size_t m_stride = 0;
    bool m_premultiplied = false;
};

// Asks for 2 MiB pages on a large block about to be written once: the first writes of a fresh
// block fault a page at a time, and with 4 KiB pages those faults outweigh an export's pixel work.
void adviseLargePages(void *data, std::size_t bytes);

using PixelF = std::array<float, 4>;

// Samplers over an image in pixel coordinates (x, y measured from the top-left corner; pixel
// centres at +0.5).
// Nearest texel; outside the image transparent black (decal tiling).
PixelF sampleNearestDecal(const HalfImage &image, float x, float y);
// Linear interpolation between texel centres, edges clamped.
PixelF sampleBilinearClamp(const HalfImage &image, float x, float y);
// Mitchell–Netravali cubic (B = C = 1/3) over 4 × 4 texels, edges clamped.
PixelF sampleMitchellClamp(const HalfImage &image, float x, float y);

// A 2-D affine transform, x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    static Affine translate(double x, double y) { return { 1, 0, 0, 1, x, y }; }
    static Affine scale(double sx, double sy) { return { sx, 0, 0, sy, 0, 0 }; }
    static Affine rotateDegrees(double degrees);
    // this ∘ other: other applied first.
    Affine operator*(const Affine &other) const;
    bool invert(Affine &out) const;
    void map(double x, double y, double &ox, double &oy) const
    {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

enum class SampleFilter { Nearest, Linear, Mitchell };

// Draws image with a source-copy paint into a new width × height image: each output pixel centre is
// mapped back through the inverse of imageToCanvas, sampled with filter when it lies inside the
// image rectangle, transparent black otherwise; bands of rows run over the worker pool. Null when
// the transform is singular or the allocation fails.
FQImage drawImageTransformed(const HalfImage &image, int width, int height,
    const Affine &imageToCanvas, SampleFilter filter, bool premultiplied);

} // namespace fq
