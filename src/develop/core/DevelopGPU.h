// The develop core's private GPU context: OpenGL 3.3 core in the platform's offscreen context (no
// display needed), touched only from tasks of the serial queue "fenquill.develop.gpu".
#pragma once

#include "develop/core/DevelopShader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fq {

class DevelopGPU
{
public:
    // Runs the shader over a width × height RGBA16F target and reads it back into out (width ×
    // height × 4 halves, rows top-down). Must run on the develop GPU queue. The context is made on
    // the first call; when that fails (logged once) this and every later call answers false.
    static bool renderOnQueue(const FQDevelopShader &shader, int width, int height, uint16_t *out);

    // The program text behind the GLSL prelude, as compiled for the GPU.
    static std::string fragmentShaderSource();
    // The same program with another definition of `vec4 srcEval(vec2 p)` (and any uniforms it
    // declares): a view that samples its source with filtering and mipmaps. The children and
    // their inverse local matrices keep the names of the prelude (fqSrc, fqSrcInvX, …).
    static std::string fragmentShaderSourceWith(std::string_view sourceEval);
};

} // namespace fq
