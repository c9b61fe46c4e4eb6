// The develop program as an object: an effect (the program, shared by the process), a builder that
// takes uniforms and children by name, and the finished shader that develops pixels on the CPU or
// hands its uniforms and children to the GPU path.
#pragma once

#include "develop/core/DevelopUniforms.h"
#include "develop/core/HalfImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fq {

struct DevelopProgramInputs;

// One child of the program: an image with the matrix that maps its pixels to the surface (its local
// matrix), read by the program's sampling function for that child.
struct DevelopChild {
    FQImage image;
    Affine localMatrix;
};

enum class DevelopChildSlot { Src, MaskTex, CurveTex, HslTex, LutTex };
constexpr int kDevelopChildCount = 5;

// The compiled develop program. The CPU path is compiled into the binary; the GPU path compiles
// the same text behind its GLSL prelude on its own context (DevelopGPU::fragmentShaderSource).
class FQDevelopEffect
{
public:
    // The shared program text alone.
    static std::string_view programText();
};

class FQDevelopShader;

class FQDevelopShaderBuilder
{
public:
    explicit FQDevelopShaderBuilder(std::shared_ptr<const FQDevelopEffect> effect);

    // Writes a uniform by name; a name the program lacks, or a size other than the declared one
    // (4 bytes per float), leaves everything untouched and answers false.
    bool setUniform(std::string_view name, const float *values, std::size_t byteCount);
    bool setUniform(std::string_view name, float value)
    {
        return setUniform(name, &value, sizeof(float));
    }
    // Binds a child by name ("src", "maskTex", "curveTex", "hslTex", "lutTex"); false for others.
    bool setChild(std::string_view name, DevelopChild child);

    const DevelopUniformValues &uniforms() const { return m_uniforms; }
    const DevelopChild &child(DevelopChildSlot slot) const { return m_children[int(slot)]; }

    // The finished shader, or null when a child is unbound.
    std::shared_ptr<const FQDevelopShader> makeShader() const;

private:
    std::shared_ptr<const FQDevelopEffect> m_effect;
    DevelopUniformValues m_uniforms;
    DevelopChild m_children[kDevelopChildCount];
};

// A develop program with its uniforms and children set (every child bound); immutable, usable
// from any thread. It prepares what its CPU execution reads once, when it is made.
class FQDevelopShader
{
public:
    FQDevelopShader(const DevelopUniformValues &uniforms, const DevelopChild *children);
    ~FQDevelopShader();
    FQDevelopShader(const FQDevelopShader &) = delete;
    FQDevelopShader &operator=(const FQDevelopShader &) = delete;

    const DevelopUniformValues &uniforms() const { return m_uniforms; }
    const DevelopChild &child(DevelopChildSlot slot) const { return m_children[int(slot)]; }

    // The program at surface position (x, y) (pixel centres at +0.5).
    PixelF shade(float x, float y) const;
    // The band entry point: develops rows [y0, y1) of a width-pixel-wide surface into the
    // caller's half-float RGBA rows (rowStride halves apart, row y0 at out), converting with
    // FQFloatToHalf. Every pixel sees its full-surface position (the grain, the highlight mask),
    // so bands of any height put together equal one pass; any thread, many bands at once.
    void shadeRows(int width, int y0, int y1, uint16_t *out, std::size_t rowStride) const;

    // What the CPU execution reads, prepared when the shader was made.
    const DevelopProgramInputs &programInputs() const;

private:
    struct CPUInputs;
    DevelopUniformValues m_uniforms;
    DevelopChild m_children[kDevelopChildCount];
    std::unique_ptr<const CPUInputs> m_cpu;
};

} // namespace fq
