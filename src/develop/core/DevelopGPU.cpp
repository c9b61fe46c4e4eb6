// The develop core's OpenGL program and the GPU execution of the develop program.
#include "develop/core/DevelopGPU.h"

#include "develop/DevelopLog.h"
#include "develop/core/AutoAdjust.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/FQRawDevelopRenderer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/gl/OffscreenGLContext.h"

// Must come before glcorearb.h, which declares the GL functions as callable prototypes only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fq {

namespace {

// Children through texelFetch, so both paths read the same stored halves; linear filtering is done
// by hand exactly as on the CPU.
const char kGlslHeader[] = R"GLSL(#version 330 core
out vec4 fqFragColor;
uniform sampler2D fqSrc;
uniform sampler2D fqMask;
uniform sampler2D fqCurve;
uniform sampler2D fqHsl;
uniform sampler3D fqLut;
uniform vec3 fqSrcInvX;
uniform vec3 fqSrcInvY;
uniform vec3 fqMaskInvX;
uniform vec3 fqMaskInvY;

float fqBilinearRed(sampler2D t, vec2 q)
{
    ivec2 size = textureSize(t, 0);
    vec2 s = q - 0.5f;
    vec2 f0 = floor(s);
    vec2 f = s - f0;
    ivec2 i0 = clamp(ivec2(f0), ivec2(0), size - 1);
    ivec2 i1 = clamp(ivec2(f0) + 1, ivec2(0), size - 1);
    float a = texelFetch(t, ivec2(i0.x, i0.y), 0).r;
    float b = texelFetch(t, ivec2(i1.x, i0.y), 0).r;
    float c = texelFetch(t, ivec2(i0.x, i1.y), 0).r;
    float d = texelFetch(t, ivec2(i1.x, i1.y), 0).r;
    float top = a + (b - a) * f.x;
    float bottom = c + (d - c) * f.x;
    return top + (bottom - top) * f.y;
}
)GLSL";

// Reads the source pixel under a point, without filtering. The inverse rows take the point into
// source pixels and floor picks the texel: -0.2 becomes -1 and counts as outside, which returns
// transparent black. It is kept apart from the header so that fragmentShaderSourceWith can put
// another srcEval in its place.
const char kGlslSourceEval[] = R"GLSL(
vec4 srcEval(vec2 p)
{
    vec2 q = vec2(dot(fqSrcInvX, vec3(p, 1.0f)), dot(fqSrcInvY, vec3(p, 1.0f)));
    vec2 f = floor(q);
    ivec2 size = textureSize(fqSrc, 0);
    if (f.x < 0.0f || f.y < 0.0f || f.x >= float(size.x) || f.y >= float(size.y))
        return vec4(0.0f);
    return texelFetch(fqSrc, ivec2(f), 0);
}
)GLSL";

// Table lookups for the develop program. With N = 33, a q.x of 70.5 is column 70, which gives b =
// 2 and r = 4. The closing define renames the main of the program text that follows to
// developMain, leaving the name free for the epilogue.
const char kGlslTables[] = R"GLSL(
float maskTexEval(vec2 p)
{
    vec2 q = vec2(dot(fqMaskInvX, vec3(p, 1.0f)), dot(fqMaskInvY, vec3(p, 1.0f)));
    return fqBilinearRed(fqMask, q);
}

float curveTexEval(vec2 q) { return fqBilinearRed(fqCurve, q); }
float hslTexEval(vec2 q) { return fqBilinearRed(fqHsl, q); }

// The CPU reads lattice nodes from the 2-D atlas (column b·N + r, row g); here they sit in a 3-D
// texture, because an atlas exceeds the texture width limit above N = 128.
vec3 lutTexEval(vec2 q)
{
    float n = float(textureSize(fqLut, 0).x);
    float column = floor(q.x);
    float b = floor(column / n);
    float r = column - b * n;
    return texelFetch(fqLut, ivec3(int(r), int(floor(q.y)), int(b)), 0).rgb;
}

#define main developMain
)GLSL";

// Has to follow the program text: it ends the renaming and adds the real entry point, which passes
// each pixel's centre to developMain, (0.5, 0.5) for the first one.
const char kGlslEpilogue[] = R"GLSL(
#undef main
void main()
{
    fqFragColor = developMain(gl_FragCoord.xy);
}
)GLSL";

// Builds one triangle from the vertex number alone, with no vertex buffer. Vertices 0, 1 and 2
// land at (-1, -1), (3, -1) and (-1, 3), which covers the whole viewport, so every pixel is shaded
// once.
const char kVertexShader[] = R"GLSL(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0f - 1.0f, 0.0f, 1.0f);
}
)GLSL";

} // namespace

// Declared outside the unnamed namespace, and with extern, because a const array otherwise has
// internal linkage and would not link to its definition elsewhere.
extern const char kDevelopProgramText[];

namespace {

// The context and program, touched only from tasks of the develop GPU queue (which never overlap).
struct GLState {
    // Set on the first try whether or not it works, so a failed setup is not repeated for every
    // develop.
    bool attempted = false;
    bool ready = false;
    std::unique_ptr<gl::OffscreenGLContext> context;
    GLuint program = 0;
    // Holds no attributes, but a core profile does not draw without a vertex array bound.
    GLuint vertexArray = 0;
    // The three limits are read once in initialise; renderOnQueue turns down images that exceed
    // them.
    GLint maxTextureSize = 0;
    GLint max3DTextureSize = 0;
    GLint maxRenderbufferSize = 0;
};

// Never destroyed: after a quiesce that timed out, a render may still be running on the queue
// while the process exits.
GLState &glState()
{
    static GLState *const state = new GLState;
    return *state;
}

// Returns a shader the caller must delete, or 0 with the compiler's log in error.
GLuint compileShader(GLenum type, const std::string &source, QString &error)
{
    const GLuint shader = glCreateShader(type);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one character long, so the buffer is valid and terminated even when the driver
    // reports no log.
    std::string log(std::size_t(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
    error = QString::fromUtf8(log.c_str()).trimmed();
    glDeleteShader(shader);
    return 0;
}

GLuint linkProgram(QString &error)
{
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vertex)
        return 0;
    const GLuint fragment
        = compileShader(GL_FRAGMENT_SHADER, DevelopGPU::fragmentShaderSource(), error);
    // The vertex shader already exists here and has to be released on this way out too.
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Only marks the shaders for deletion: GL keeps them while they are attached, so they go when
    // the program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE)
        return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(std::size_t(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
    error = QString::fromUtf8(log.c_str()).trimmed();
    glDeleteProgram(program);
    return 0;
}

void logContextFailure(gl::ContextErrorKind kind)
{
    switch (kind) {
    case gl::ContextErrorKind::NoDisplay:
        developLog(
            QStringLiteral("[FQDevelopGPU] no EGL surfaceless display — develop stays on the CPU"));
        return;
    case gl::ContextErrorKind::ContextCreationFailed:
        developLog(QStringLiteral(
            "[FQDevelopGPU] OpenGL 3.3 context creation failed — develop stays on the CPU"));
        return;
    }
}

bool initialise(GLState &s)
{
    // Set before anything can fail, so every early return below counts as an attempt.
    s.attempted = true;
    auto created = gl::OffscreenGLContext::create(3, 3);
    if (!created) {
        logContextFailure(created.error().kind);
        return false;
    }
    s.context = std::move(created).value();
    if (!s.context->makeCurrent()) {
        logContextFailure(gl::ContextErrorKind::ContextCreationFailed);
        s.context.reset();
        return false;
    }
    QString error;
    s.program = linkProgram(error);
    // A program that does not build makes the context useless, so it is dropped and later renders
    // fail at once.
    if (!s.program) {
        developLog(QStringLiteral("[FQRawDevelopCore] GLSL error: %1").arg(error));
        s.context.reset();
        return false;
    }
    glGenVertexArrays(1, &s.vertexArray);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s.maxTextureSize);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &s.max3DTextureSize);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &s.maxRenderbufferSize);
    // A context can be current in only one thread at a time. It is let go after setup and after
    // each render, so a later task can take it in whichever thread it runs.
    s.context->doneCurrent();
    return true;
}

// Acts on the texture bound to target in the active unit, so bind first. GL's default minifying
// filter expects mipmaps, and a texture without them would be incomplete; the nearest filter and a
// top level of 0 make the single level enough, which texelFetch needs as well.
void setTextureParameters(GLenum target)
{
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

// Returns a texture the caller deletes and leaves it bound to the given unit, where the draw
// expects to find it.
GLuint upload2D(const HalfImage &image, GLuint unit)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    setTextureParameters(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // GL counts the row length in pixels and rowStride counts halves, four to a pixel: a stride of
    // 4096 is a row length of 1024.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.rowStride() / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, image.width(), image.height(), 0, GL_RGBA,
        GL_HALF_FLOAT, image.row(0));
    return texture;
}

// The lattice moves from the atlas (node r, g, b at column b·N + r, row g) into a 3-D texture.
GLuint uploadLattice(const HalfImage &atlas, GLuint unit)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, texture);
    setTextureParameters(GL_TEXTURE_3D);
    // The atlas height is N; renderOnQueue has checked that the width is N × N before this runs.
    const int n = atlas.height();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(atlas.rowStride() / 4));
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA16F, n, n, n, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    // Slice b starts b × N pixels into the atlas's first row, and the row length set above steps
    // from one g to the next across the full atlas width. With N = 33, slice 2 begins at half 2 ×
    // 33 × 4 = 264.
    for (int b = 0; b < n; ++b)
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, b, n, n, 1, GL_RGBA, GL_HALF_FLOAT,
            atlas.row(0) + std::size_t(b) * n * 4);
    return texture;
}

// Writes to the program in use, so glUseProgram must come first. Only counts of 1, 3 and 4 are
// sent; a uniform of another size needs its own case.
void setUniform(GLuint program, const char *name, const float *values, int count)
{
    const GLint location = glGetUniformLocation(program, name);
    if (location < 0)
        return; // optimised away: the program never reads it
    switch (count) {
    case 1:
        glUniform1fv(location, 1, values);
        break;
    case 3:
        glUniform3fv(location, 1, values);
        break;
    case 4:
        glUniform4fv(location, 1, values);
        break;
    default:
        break;
    }
}

// Sends the inverse as two rows that the shader dots with (x, y, 1), which is why a, c and tx go
// together. A matrix that scales by 2 and shifts by 10 has the x row (0.5, 0, -5), so point 30
// reads source position 10. A matrix with no inverse falls back to a default Affine.
void setInverseRows(GLuint program, const char *rowX, const char *rowY, const Affine &localMatrix)
{
    Affine inverse;
    if (!localMatrix.invert(inverse))
        inverse = Affine();
    const float x[3] = { float(inverse.a), float(inverse.c), float(inverse.tx) };
    const float y[3] = { float(inverse.b), float(inverse.d), float(inverse.ty) };
    setUniform(program, rowX, x, 3);
    setUniform(program, rowY, y, 3);
}

bool fitsTexture(const HalfImage &image, GLint limit)
{
    return image.width() <= limit && image.height() <= limit;
}

// The render target stores what the program returns; developed pixels follow the core's own half
// conversion instead (as on the CPU): negatives, −0 and NaN become +0, nothing is infinite.
void normaliseHalves(uint16_t *values, std::size_t count)
{
    // Branch-free so it vectorises: it runs over every read-back value.
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t h = values[i];
        // Matters only when all exponent bits are set, as the next line selects it only then.
        // Infinity, 0x7C00, becomes 0x7BFF, the largest finite half, 65504; a NaN such as 0x7E00
        // becomes 0.
        const uint16_t special = (h & 0x03FF) ? 0 : 0x7BFF; // NaN : infinity
        const uint16_t positive = (h & 0x7C00) == 0x7C00 ? special : h;
        // The sign is tested last and overrides the rest, so -1, minus zero and minus infinity all
        // end as +0.
        values[i] = (h & 0x8000) ? 0 : positive;
    }
}

} // namespace

// Runs one develop from upload to read-back. It must be called on the develop GPU queue, since the
// GL state has no lock of its own, and out must hold width × height × 4 halves. After a false
// return the contents of out are not to be used.
bool DevelopGPU::renderOnQueue(const FQDevelopShader &shader, int width, int height, uint16_t *out)
{
    GLState &s = glState();
    if (!s.ready) {
        // A setup that failed once stays failed for the life of the process.
        if (s.attempted || !initialise(s))
            return false;
        s.ready = true;
    }
    const HalfImage &src = *shader.child(DevelopChildSlot::Src).image;
    const HalfImage &mask = *shader.child(DevelopChildSlot::MaskTex).image;
    const HalfImage &curve = *shader.child(DevelopChildSlot::CurveTex).image;
    const HalfImage &hsl = *shader.child(DevelopChildSlot::HslTex).image;
    const HalfImage &lut = *shader.child(DevelopChildSlot::LutTex).image;
    // The target is a texture used as a render target, so the smaller of the two limits applies.
    const GLint targetLimit = std::min(s.maxTextureSize, s.maxRenderbufferSize);
    // All sizes are checked before any GL object is made, so this return has nothing to clean up.
    // The lattice atlas must be N × N wide and N high, such as 1089 × 33; uploadLattice relies on
    // that.
    if (width > targetLimit || height > targetLimit || !fitsTexture(src, s.maxTextureSize)
        || !fitsTexture(mask, s.maxTextureSize) || !fitsTexture(curve, s.maxTextureSize)
        || !fitsTexture(hsl, s.maxTextureSize) || lut.height() > s.max3DTextureSize
        || lut.width() != lut.height() * lut.height())
        return false;
    if (!s.context->makeCurrent())
        return false;
    // Empties errors left from earlier, so the check after the read-back reports only this render.
    while (glGetError() != GL_NO_ERROR) { }

    glUseProgram(s.program);
    const DevelopUniformValues &u = shader.uniforms();
// The list expands this once per uniform, taking the GLSL name and the struct member from the same
// word, so the two cannot drift apart.
#define FQ_UPLOAD_UNIFORM(name, count) setUniform(s.program, #name, u.name, count);
    FQ_DEVELOP_UNIFORMS(FQ_UPLOAD_UNIFORM)
#undef FQ_UPLOAD_UNIFORM
    setInverseRows(
        s.program, "fqSrcInvX", "fqSrcInvY", shader.child(DevelopChildSlot::Src).localMatrix);
    setInverseRows(
        s.program, "fqMaskInvX", "fqMaskInvY", shader.child(DevelopChildSlot::MaskTex).localMatrix);

    // The position in this array, the texture unit and the position in samplers are the same
    // number; a new input has to keep all three in step.
    const GLuint textures[5] = { upload2D(src, 0), upload2D(mask, 1), upload2D(curve, 2),
        upload2D(hsl, 3), uploadLattice(lut, 4) };
    const char *samplers[5] = { "fqSrc", "fqMask", "fqCurve", "fqHsl", "fqLut" };
    for (int i = 0; i < 5; ++i) {
        const GLint location = glGetUniformLocation(s.program, samplers[i]);
        if (location >= 0)
            glUniform1i(location, i);
    }

    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    // Unit 5 is free: binding the target in a lower unit would replace one of the inputs there.
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, target);
    setTextureParameters(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // An incomplete framebuffer skips the draw but still passes through the cleanup below.
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // Blending and dithering would change the values the program returns.
        glDisable(GL_BLEND);
        glDisable(GL_DITHER);
        glViewport(0, 0, width, height);
        glBindVertexArray(s.vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        // Row length 0 means rows without gaps, the layout of DevelopedPixels.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // The first row read is the first row drawn, which the program saw at p.y = 0.5: the top.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_HALF_FLOAT, out);
        // Covers everything since the errors were emptied, so a failed upload or allocation also
        // ends in false.
        ok = glGetError() == GL_NO_ERROR;
        if (ok) {
            // A plain memory pass, spread over the cores: the read-back is cold in this one's
            // cache.
            constexpr std::size_t kBand = std::size_t(1) << 20;
            const std::size_t count = std::size_t(width) * std::size_t(height) * 4;
            // These bands count halves, not rows. An image of 6000 × 4000 has 96,000,000 values
            // and makes 92 bands, the last one shorter. The workers touch only memory, never GL,
            // so they need no context.
            DispatchQueue::concurrentPerform((count + kBand - 1) / kBand, [&](std::size_t band) {
                normaliseHalves(out + band * kBand, std::min(kBand, count - band * kBand));
            });
        }
    }
    // Runs after success and failure alike, so a failed render leaves no textures behind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteTextures(5, textures);
    // Pixel store settings stay with the context, so the last upload's row length is put back to
    // the default.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glFinish();
    s.context->doneCurrent();
    return ok;
}

std::string DevelopGPU::fragmentShaderSource()
{
    return fragmentShaderSourceWith(kGlslSourceEval);
}

// The order is fixed: the header opens with the #version line, which must come first, the helpers
// have to precede the program text that uses them, and the epilogue closes the renaming of main.
// sourceEval must define vec4 srcEval(vec2).
std::string DevelopGPU::fragmentShaderSourceWith(std::string_view sourceEval)
{
    return std::string(kGlslHeader) + std::string(sourceEval) + kGlslTables + kDevelopProgramText
        + kGlslEpilogue;
}

// ---- The GPU develop of a whole image (DevelopExecution.h)

namespace {

// The develop GPU state of the process.
struct GPUState {
    std::once_flag queueOnce;
    // Empty until the first develop that gets as far as having a shader.
    std::optional<DispatchQueue> queue;
    // Goes from false to true once and is never reset.
    std::atomic<bool> quiesced { false };
    // Lets the quiesce find out whether there is a queue without creating one or touching an empty
    // optional.
    std::atomic<bool> queueCreated { false };
};

GPUState &gpuState()
{
    static GPUState state;
    return state;
}

} // namespace

bool FQDevelopToHalfPixelsGPU(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, DevelopedPixels &pixels, int32_t &width, int32_t &height)
{
    width = 0;
    height = 0;
    GPUState &state = gpuState();
    // After a quiesce, develops stop here, before any measuring or allocation.
    if (!image || state.quiesced.load(std::memory_order_acquire)) {
        pixels.clear();
        pixels.shrink_to_fit();
        return false;
    }
    // The automatic values are measured on the CPU in the calling thread, by the same function the
    // CPU path uses, so both paths develop with the same inputs.
    const FQAdjustValues resolved = FQResolveAutoAdjust(image, values, preserveHighlights);
    const std::shared_ptr<const FQDevelopShader> shader
        = FQPrepareDevelopRaster(image, resolved, preserveHighlights, pixels);
    if (!shader)
        return false;
    const int w = image->width(), h = image->height();
    std::call_once(state.queueOnce, [&state] {
        state.queue
            = DispatchQueue::serial(QStringLiteral("fenquill.develop.gpu"), QoS::UserInitiated);
        // Stored after the queue is in place, so whoever reads true also finds the queue.
        state.queueCreated.store(true);
    });
    bool ok = false;
    // sync waits for the render, so the task may refer to this function's locals. The queue is
    // serial, which is what keeps two renders from sharing the GL state at once.
    state.queue->sync([&] { ok = DevelopGPU::renderOnQueue(*shader, w, h, pixels.data()); });
    // Any GPU failure looks the same to the caller: pixels emptied and sizes still 0.
    if (!ok) {
        pixels.clear();
        pixels.shrink_to_fit();
        return false;
    }
    width = w;
    height = h;
    return true;
}

void FQQuiesceDevelopGPU()
{
    GPUState &state = gpuState();
    // Only the first caller goes on to wait; later calls return at once, even while that wait is
    // still running.
    if (state.quiesced.exchange(true))
        return;
    if (!state.queueCreated.load(std::memory_order_acquire))
        return;
    DispatchSemaphore drained(0);
    // The queue is serial, so this marker runs after all work queued before it, and its signal
    // means that work is done. The semaphore is captured by copy because the task may run after
    // the wait has timed out and this function has returned.
    state.queue->async([drained]() mutable { drained.signal(); });
    drained.wait(std::chrono::seconds(2));
}

void FQRawDevelopRenderer::quiesceForTermination()
{
    FQQuiesceDevelopGPU();
}

} // namespace fq
