// The develop program's effect, builder and shader; the shader prepares the program's CPU inputs
// once (DevelopProgramCPU runs the shared program text).
#include "develop/core/DevelopShader.h"

#include "develop/core/DevelopInputs.h"
#include "develop/core/DevelopProgramCPU.h"
#include "develop/core/HalfFloat.h"

#include <cstring>
#include <vector>

namespace fq {

// Collects the uniforms and child images of a develop by name, then freezes them into an immutable
// shader that computes pixels on the CPU. The builder only stores what it is given, and makeShader
// refuses to build while a child image is missing. The shader's constructor turns the children
// into plain planes and inverse maps, once, so shading a point or a band of rows just hands those
// inputs to the CPU build chosen for the machine.
extern const char kDevelopProgramText[];

namespace {

// The uniform list expands to one name comparison per uniform, and a match returns a pointer into
// values itself, so writing through it sets the uniform. An unknown name gives null and a count of
// 0.
float *uniformStorage(DevelopUniformValues &values, std::string_view name, std::size_t &count)
{
#define FQ_FIND_UNIFORM(uname, ucount)                                                             \
    if (name == #uname) {                                                                          \
        count = ucount;                                                                            \
        return values.uname;                                                                       \
    }
    FQ_DEVELOP_UNIFORMS(FQ_FIND_UNIFORM)
#undef FQ_FIND_UNIFORM
    count = 0;
    return nullptr;
}

int childIndex(std::string_view name)
{
    if (name == "src")
        return int(DevelopChildSlot::Src);
    if (name == "maskTex")
        return int(DevelopChildSlot::MaskTex);
    if (name == "curveTex")
        return int(DevelopChildSlot::CurveTex);
    if (name == "hslTex")
        return int(DevelopChildSlot::HslTex);
    if (name == "lutTex")
        return int(DevelopChildSlot::LutTex);
    return -1;
}

} // namespace

std::string_view FQDevelopEffect::programText()
{
    return kDevelopProgramText;
}

FQDevelopShaderBuilder::FQDevelopShaderBuilder(std::shared_ptr<const FQDevelopEffect> effect)
    : m_effect(std::move(effect))
{ }

bool FQDevelopShaderBuilder::setUniform(
    std::string_view name, const float *values, std::size_t byteCount)
{
    std::size_t count = 0;
    float *storage = uniformStorage(m_uniforms, name, count);
    // The size must match exactly: a uniform of 3 floats takes 12 bytes, and 16 are refused with
    // the stored value left as it was.
    if (!storage || !values || byteCount != count * sizeof(float))
        return false;
    std::memcpy(storage, values, byteCount);
    return true;
}

bool FQDevelopShaderBuilder::setChild(std::string_view name, DevelopChild child)
{
    const int index = childIndex(name);
    if (index < 0)
        return false;
    // A child without an image is accepted here; makeShader is what turns it down.
    m_children[index] = std::move(child);
    return true;
}

std::shared_ptr<const FQDevelopShader> FQDevelopShaderBuilder::makeShader() const
{
    if (!m_effect)
        return nullptr;
    // The shader's constructor dereferences the child images unchecked, so this loop is what
    // guarantees they exist.
    for (const DevelopChild &child : m_children) {
        if (!child.image)
            return nullptr;
    }
    return std::make_shared<const FQDevelopShader>(m_uniforms, m_children);
}

// The mask, curve and hsl planes in program point into these vectors, so the vectors must not be
// resized once the planes are made, and a copy of this struct would still point at the original's
// buffers.
struct FQDevelopShader::CPUInputs {
    DevelopProgramInputs program;
    std::vector<float> maskRed, curveRed, hslRed;
};

namespace {

// The CPU program addresses table texels and lattice words with 32-bit offsets; a table child too
// large for that reads as the blank texture (no real table comes near: a 256-point lattice
// spans 2^25 words).
const HalfImage &addressable(const FQImage &image)
{
    // Counted in halves and in 64 bits, because the lattice lookup forms y * rowStride + x * 4 in
    // 32-bit integers before halving it to a word offset.
    const uint64_t extent = uint64_t(image->height()) * image->rowStride();
    return extent < (uint64_t(1) << 31) ? *image : *FQBlankTexture();
}

DevelopHalfPlane halfPlane(const HalfImage &image)
{
    return { image.row(0), image.rowStride(), image.width(), image.height() };
}

// The red channel, which is all the program reads of its tables and mask, in the padded rows the
// program reads.
DevelopRedPlane redPlane(const FQImage &child, std::vector<float> &storage)
{
    const HalfImage &image = addressable(child);
    const int w = image.width(), h = image.height();
    const std::size_t stride = std::size_t(w) + 2;
    // Sized before data() is taken, since growing the vector later could move the texels.
    storage.resize(stride * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint16_t *row = image.row(y);
        float *out = storage.data() + std::size_t(y) * stride;
        for (int x = 0; x < w; ++x)
            out[x + 1] = halfToFloatFast(row[std::size_t(x) * 4]);
        // With w = 3 the row becomes v0 v0 v1 v2 v2. A lookup at x = 0.25 falls left of the first
        // texel centre and reads the pair at 0, which is v0 twice.
        out[0] = out[1];
        out[w + 1] = out[w];
    }
    return { storage.data(), w, h };
}

// A local matrix takes child positions to the surface, while the program starts from surface
// positions and so needs the inverse: under a scale of 2, surface x = 10 reads the child at 5. A
// matrix that can't be inverted is replaced by a default Affine.
DevelopMap inverseMap(const Affine &localMatrix)
{
    Affine inverse;
    if (!localMatrix.invert(inverse))
        inverse = Affine();
    return { inverse.a, inverse.b, inverse.c, inverse.d, inverse.tx, inverse.ty };
}

} // namespace

FQDevelopShader::FQDevelopShader(const DevelopUniformValues &uniforms, const DevelopChild *children)
    : m_uniforms(uniforms)
{
    for (int i = 0; i < kDevelopChildCount; ++i)
        m_children[i] = children[i];
    auto cpu = std::make_unique<CPUInputs>();
    DevelopProgramInputs &in = cpu->program;
    in.uniforms = uniforms;
    const DevelopChild &src = child(DevelopChildSlot::Src);
    // The source plane points straight at the image's pixels, so the image must live as long as
    // the shader. It skips the size limit because source pixels are addressed with size_t offsets.
    in.src = halfPlane(*src.image);
    in.srcIsIdentity = src.localMatrix.isIdentity();
    in.surfaceToSrc = inverseMap(src.localMatrix);
    const DevelopChild &mask = child(DevelopChildSlot::MaskTex);
    in.mask = redPlane(mask.image, cpu->maskRed);
    in.surfaceToMask = inverseMap(mask.localMatrix);
    in.curve = redPlane(child(DevelopChildSlot::CurveTex).image, cpu->curveRed);
    in.hsl = redPlane(child(DevelopChildSlot::HslTex).image, cpu->hslRed);
    in.lut = halfPlane(addressable(child(DevelopChildSlot::LutTex).image));
    m_cpu = std::move(cpu);
}

// Defaulted below the definition of CPUInputs, where the type is complete and can be deleted.
FQDevelopShader::~FQDevelopShader() = default;

const DevelopProgramInputs &FQDevelopShader::programInputs() const
{
    return m_cpu->program;
}

// Takes a surface position, so the centre of pixel (3, 5) is x = 3.5, y = 5.5. One point still
// costs a whole group of lanes, which makes shadeRows the better choice for areas.
PixelF FQDevelopShader::shade(float x, float y) const
{
    PixelF out;
    developProgramCPU().developPoints(m_cpu->program, &x, &y, 1, out.data());
    return out;
}

void FQDevelopShader::shadeRows(
    int width, int y0, int y1, uint16_t *out, std::size_t rowStride) const
{
    // out receives row y0 first: y0 = 10 and y1 = 12 fill the rows at out and out + rowStride.
    developProgramCPU().developRows(m_cpu->program, width, y0, y1, out, rowStride);
}

} // namespace fq
