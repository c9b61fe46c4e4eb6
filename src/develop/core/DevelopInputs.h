// Develop inputs and the program's set-up: the records that carry develop settings to the develop
// program, the slider table, white-balance gains, the uniforms and children filled from the
// records, the regional-luminance mask of highlight preservation and downscaling.
#pragma once

#include "develop/core/DevelopShader.h"
#include "develop/core/HalfImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace fq {

// Colour wheels, wheel order Dark, Shadow, Light, Global; 19 floats in this order.
struct FQColorWheels {
    float x[4] = { 0, 0, 0, 0 };
    float y[4] = { 0, 0, 0, 0 };
    float luma[4] = { 0, 0, 0, 0 };
    float sat[4] = { 1, 1, 1, 1 };
    float range[3] = { 0.12f, 0.22f, 0.22f };
};

struct FQAdjustValues {
    float adjust[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    bool preserveColors = false;
    bool printSim = false;
    float printL0 = 0;
    float printL1 = 1;
    float desatWhiteMax = 1;
    FQImage curveImage;
    bool curveOn = false;
    FQColorWheels wheels;
    FQImage hslImage;
    bool hslOn = false;
    bool cmyk = false;
    int32_t cmykDebug = 0;
    FQImage lutImage;
    int32_t lutSize = 0;
    int32_t lutDomain = 0;
};

struct FQDevelopSlider {
    const char *name;
    const char *label;
    float minimum;
    float maximum;
    float defaultValue;
    int decimals; // not read by the develop core
};

// The twelve develop sliders, one per element of FQAdjustValues::adjust.
extern const std::array<FQDevelopSlider, 12> FQDevelopSliders;

// Channel gains for temperature and tint (slider units), normalised to unit Rec. 709 luminance.
std::array<float, 3> FQWhiteBalanceGains(float temperature, float tint);

// True when every wheel is within 1e-4 of neutral; the ranges are not looked at.
bool FQColorWheelsAreNeutral(const FQColorWheels &wheels);

// One opaque 1×1 black half-float image, bound wherever an image child is absent.
FQImage FQBlankTexture();

// The develop program shared by the process; compiled once, null when that failed.
std::shared_ptr<const FQDevelopEffect> FQSharedDevelopEffect();
void FQCompileDevelopEffect();

// The user settings FQSetDevelopUniforms reads besides its arguments (the print simulation's
// black generation): a view showing a develop renders again when one of them changes.
inline constexpr std::array<const char *, 3> kDevelopSettingsKeys { "RawCMYKBlackStart", "RawCMYKBlackGamma",
    "RawCMYKBlackMax" };

// Fills every uniform and the curveTex, hslTex and lutTex children of builder from values.
void FQSetDevelopUniforms(FQDevelopShaderBuilder &builder, const FQAdjustValues &values,
    bool outputLinear, bool preserveHighlights, bool hasMask, float edrHeadroom);

// Sets uGrainIX and uGrainIY from the source's local matrix and binds maskTex over the source's
// rectangle; true when a real mask was bound.
bool FQSetDevelopMaskChild(FQDevelopShaderBuilder &builder, const FQImage &mask,
    const Affine &sourceLocalMatrix, int sourceWidth, int sourceHeight);

// The regional-luminance mask (self-guided filter on luminance at most 256 px on the long edge).
FQImage FQMakeHighlightMask(const FQImage &image);

// Separable running-sum box filter of window 2r + 1 with edge replication; values is filtered in
// place, scratch holds width × height floats.
void FQBoxFilter(float *values, float *scratch, int width, int height, int r);

// The image scaled (linear filtering, no mipmaps) so its long edge is at most maxEdge.
FQImage FQDownscaleImage(const FQImage &image, int64_t maxEdge);

// The develop program ready to develop image at its own pixel size.
std::shared_ptr<const FQDevelopShader> FQMakeDevelopShader(const FQImage &image,
    const FQAdjustValues &values, bool preserveHighlights, int width, int height);

} // namespace fq
