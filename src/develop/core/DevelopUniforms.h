// The develop program's uniforms by name and size: the one list the CPU program, the GPU upload and
// the builder's set-by-name all read, so a renamed uniform fails to compile instead of drifting.
#pragma once

// X(name, floatCount)
#define FQ_DEVELOP_UNIFORMS(X)                                                                     \
    X(uWB, 3)                                                                                      \
    X(uExposure, 1)                                                                                \
    X(uContrast, 1)                                                                                \
    X(uShadows, 1)                                                                                 \
    X(uSaturation, 1)                                                                              \
    X(uSatSmart, 1)                                                                                \
    X(uSatLab, 1)                                                                                  \
    X(uVibrance, 1)                                                                                \
    X(uDesatWhiteMax, 1)                                                                           \
    X(uDensity, 1)                                                                                 \
    X(uDensitySmart, 1)                                                                            \
    X(uGrain, 1)                                                                                   \
    X(uGrainIX, 3)                                                                                 \
    X(uGrainIY, 3)                                                                                 \
    X(uCurveOn, 1)                                                                                 \
    X(uCWX, 4)                                                                                     \
    X(uCWY, 4)                                                                                     \
    X(uCWLuma, 4)                                                                                  \
    X(uCWSat, 4)                                                                                   \
    X(uCWRange, 3)                                                                                 \
    X(uCWOn, 1)                                                                                    \
    X(uHSLOn, 1)                                                                                   \
    X(uPreserveColors, 1)                                                                          \
    X(uPrintSim, 1)                                                                                \
    X(uPrintL0, 1)                                                                                 \
    X(uPrintL1, 1)                                                                                 \
    X(uHasLUT, 1)                                                                                  \
    X(uLUTSize, 1)                                                                                 \
    X(uLUTDomain, 1)                                                                               \
    X(uCMYK, 1)                                                                                    \
    X(uKStart, 1)                                                                                  \
    X(uKGamma, 1)                                                                                  \
    X(uKMax, 1)                                                                                    \
    X(uCMYKDebug, 1)                                                                               \
    X(uEDRHeadroom, 1)                                                                             \
    X(uOutputLinear, 1)                                                                            \
    X(uPreserveHighlights, 1)                                                                      \
    X(uHasMask, 1)

namespace fq {

// The uniform values of one develop, as plain floats.
struct DevelopUniformValues {
// Turns one list entry into one member: X(uWB, 3) becomes float uWB[3] = {}; and X(uExposure, 1)
// becomes float uExposure[1] = {};. Single values are arrays too, so code reads them as
// uExposure[0], and one expansion can treat all entries alike, taking the member as a float
// pointer. The empty braces zero every element, so a uniform nobody sets reads as 0 and its on/off
// flags start off.
#define FQ_DECLARE_UNIFORM(name, count) float name[count] = {};
    // Expands the whole list here, so the members stand in list order and reordering the list
    // changes the struct's layout. The size of a member in bytes is 4 times its count, 12 for uWB,
    // which is the size the builder's setUniform asks for. To add a uniform, add it to the list
    // and not here, or code that walks the list will miss it. The helper macro is undefined right
    // after use, so another expansion can define its own under any name.
    FQ_DEVELOP_UNIFORMS(FQ_DECLARE_UNIFORM)
#undef FQ_DECLARE_UNIFORM
};

} // namespace fq
