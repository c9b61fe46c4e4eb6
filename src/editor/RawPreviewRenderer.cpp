// The editor's GL preview drawing; see RawPreviewRenderer.h.
#include "editor/RawPreviewRenderer.h"

#include "develop/core/DevelopGPU.h"

#include <QtGui/QOpenGLExtraFunctions>

#include <algorithm>
#include <cmath>
#include <string>
#include <map>
#include <unordered_map>
#include <vector>

namespace fq {

namespace {

// Draws the editor's frame with OpenGL as a series of quads: developed images, plain images, flat
// fills and overlays. Boxes arrive in device pixels from the top left and are turned into GL's
// bottom-up coordinates on the way. Image textures are cached between frames, and two offscreen
// targets serve the proofed and the draft develop. initialize() has to succeed first, then
// beginFrame() opens each frame and sets the state the draws rely on, and release() ends it all.
// Everything shared, from programs to the current target size, sits in Impl.
const char kQuadVertex[] = R"GLSL(#version 330 core
uniform vec4 fqQuad;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    gl_Position = vec4(mix(fqQuad.xy, fqQuad.zw, corner), 0.0f, 1.0f);
}
)GLSL";

// The working image through its mipmaps, filtered, transparent outside it.
const char kViewSourceEval[] = R"GLSL(
uniform float fqSrcLod;
vec4 srcEval(vec2 p)
{
    vec2 q = vec2(dot(fqSrcInvX, vec3(p, 1.0f)), dot(fqSrcInvY, vec3(p, 1.0f)));
    vec2 size = vec2(textureSize(fqSrc, 0));
    if (q.x < 0.0f || q.y < 0.0f || q.x >= size.x || q.y >= size.y)
        return vec4(0.0f);
    return textureLod(fqSrc, q / size, fqSrcLod);
}
)GLSL";

// Works backwards from each window pixel to an image position. Outside the image it writes opaque
// black, where the develop's source lookup returns transparent.
const char kPlainFragment[] = R"GLSL(#version 330 core
out vec4 fqFragColor;
uniform sampler2D fqImage;
uniform vec3 fqInvX;
uniform vec3 fqInvY;
uniform float fqLod;
void main()
{
    vec2 p = gl_FragCoord.xy;
    vec2 q = vec2(dot(fqInvX, vec3(p, 1.0f)), dot(fqInvY, vec3(p, 1.0f)));
    vec2 size = vec2(textureSize(fqImage, 0));
    if (q.x < 0.0f || q.y < 0.0f || q.x >= size.x || q.y >= size.y) {
        fqFragColor = vec4(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    fqFragColor = vec4(textureLod(fqImage, q / size, fqLod).rgb, 1.0f);
}
)GLSL";

// Row 0 of a QImage is its top, while gl_FragCoord counts from the bottom, so v is flipped: the
// box's lowest pixels read the image's last row.
const char kOverlayFragment[] = R"GLSL(#version 330 core
out vec4 fqFragColor;
uniform sampler2D fqImage;
uniform vec4 fqRect; // left, bottom (GL window pixels), width, height
void main()
{
    vec2 uv = (gl_FragCoord.xy - fqRect.xy) / fqRect.zw;
    fqFragColor = texture(fqImage, vec2(uv.x, 1.0f - uv.y)).bgra;
}
)GLSL";

// Developed values read as the profile's own encoding, converted to sRGB through the lattice.
const char kProofFragment[] = R"GLSL(#version 330 core
out vec4 fqFragColor;
uniform sampler2D fqDeveloped;
uniform sampler3D fqLattice;
uniform vec2 fqOrigin;
void main()
{
    vec4 c = texelFetch(fqDeveloped, ivec2(gl_FragCoord.xy - fqOrigin), 0);
    float n = float(textureSize(fqLattice, 0).x);
    vec3 coord = clamp(c.rgb, 0.0f, 1.0f) * ((n - 1.0f) / n) + 0.5f / n;
    fqFragColor = vec4(texture(fqLattice, coord).rgb, 1.0f);
}
)GLSL";

// The draws bind units 0 to 4, so this one must stay above them. texture() and ensureTarget() work
// through it.
constexpr GLuint kUploadUnit = 7;

// A draft developed at a fraction of the device pixels, stretched over its box.
const char kUpscaleFragment[] = R"GLSL(#version 330 core
out vec4 fqFragColor;
uniform sampler2D fqDraft;
uniform vec4 fqBox; // left, bottom (GL window pixels), width, height
void main()
{
    vec2 uv = (gl_FragCoord.xy - fqBox.xy) / fqBox.zw;
    fqFragColor = vec4(texture(fqDraft, uv).rgb, 1.0f);
}
)GLSL";

// A half-float colour target of the renderer's own.
struct OffscreenTarget {
    // Zero while the target is empty, which is how ensureTarget() knows there is nothing to reuse.
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
};

// A cache entry that shares ownership of its image, so the pixels stay in memory until the texture
// is dropped.
struct Texture {
    FQImage image; // kept, so the address cannot be reused while the texture lives
    GLuint id = 0;
    // Set whenever texture() hands the entry out and cleared by beginFrame(), which drops entries
    // still unset from the frame before.
    bool used = false;
};

} // namespace

struct RawPreviewRenderer::Impl {
    // Null until initialize() and again after release(), which uses it to tell whether there is
    // anything to free.
    QOpenGLExtraFunctions *gl = nullptr;
    GLuint develop = 0, plain = 0, overlay = 0, proof = 0, upscale = 0;
    GLuint vertexArray = 0;
    GLuint framebuffer = 0;
    // The size of the surface being drawn to, which setQuad() divides by. It is the frame's size
    // except inside developInto(), which swaps in the target's.
    int width = 0, height = 0;
    // By image and kind (a blank image serves as a 2-D table and as a lattice at once).
    std::map<std::pair<const void *, int>, Texture> textures;
    // Indexed by drawOverlay()'s slot, which must be 0 or 1.
    GLuint overlayTextures[2] = { 0, 0 };
    // A default QSize is -1 × -1 and equals no real image's size, so the first upload into a slot
    // allocates its storage.
    QSize overlaySizes[2];
    OffscreenTarget proofTarget, draftTarget;
    // What the develop target holds: its shader's uniforms, children and size.
    QByteArray draftKey;
    // Holds the -1 of absent uniforms too, so those are looked up once as well. Entries are valid
    // only as long as their programs, and release() discards both together.
    std::unordered_map<std::string, GLint> locations;

    // Returns 0 when the source does not compile. The shader object is deleted first, so a failure
    // leaves nothing behind.
    GLuint compile(GLenum type, const std::string &source)
    {
        const GLuint shader = gl->glCreateShader(type);
        const char *text = source.c_str();
        gl->glShaderSource(shader, 1, &text, nullptr);
        gl->glCompileShader(shader);
        GLint ok = 0;
        gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            gl->glDeleteShader(shader);
            return 0;
        }
        return shader;
    }

    // Pairs a fragment source with the shared quad vertex shader. It returns 0 if either stage or
    // the link fails; GL ignores the deletion of shader 0, so one missing stage needs no separate
    // case.
    GLuint link(const std::string &fragment)
    {
        const GLuint v = compile(GL_VERTEX_SHADER, kQuadVertex);
        const GLuint f = compile(GL_FRAGMENT_SHADER, fragment);
        if (!v || !f) {
            gl->glDeleteShader(v);
            gl->glDeleteShader(f);
            return 0;
        }
        const GLuint program = gl->glCreateProgram();
        gl->glAttachShader(program, v);
        gl->glAttachShader(program, f);
        gl->glLinkProgram(program);
        // An attached shader is only marked for deletion here; GL frees it along with the program.
        gl->glDeleteShader(v);
        gl->glDeleteShader(f);
        GLint ok = 0;
        gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            gl->glDeleteProgram(program);
            return 0;
        }
        return program;
    }

    GLint location(GLuint program, const char *name)
    {
        // The program number is part of the key because the programs share uniform names such as
        // fqQuad: program 5 gives "5:fqQuad".
        const std::string key = std::to_string(program) + ':' + name;
        auto it = locations.find(key);
        if (it != locations.end())
            return it->second;
        const GLint loc = gl->glGetUniformLocation(program, name);
        locations.emplace(key, loc);
        return loc;
    }

    // The program must be in use already, since glUniform4f writes to the current one. On a
    // surface 1000 wide and 800 high, the point (250, 200) becomes (-0.5, 0.5).
    void setQuad(GLuint program, float x0, float y0, float x1, float y1)
    {
        // Device pixels from the top to normalised device coordinates.
        const float nx0 = x0 / float(width) * 2 - 1, nx1 = x1 / float(width) * 2 - 1;
        const float ny0 = 1 - y0 / float(height) * 2, ny1 = 1 - y1 / float(height) * 2;
        gl->glUniform4f(location(program, "fqQuad"), nx0, ny0, nx1, ny1);
    }

    // The vertex shader makes the four corners from gl_VertexID, so no vertex buffer exists. The
    // core profile still wants a vertex array bound, which beginFrame() sees to.
    void drawQuad() { gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); }

    // The shaders go from pixel to image, so they need the inverse of the image's placement. It is
    // sent as two rows, each dotted with (x, y, 1). A matrix without an inverse becomes the
    // identity.
    void setInverse(GLuint program, const char *rowX, const char *rowY, const Affine &local)
    {
        Affine inverse;
        if (!local.invert(inverse))
            inverse = Affine();
        gl->glUniform3f(location(program, rowX), float(inverse.a), float(inverse.c), float(inverse.tx));
        gl->glUniform3f(location(program, rowY), float(inverse.b), float(inverse.d), float(inverse.ty));
    }

    // The square root of the determinant is the mean linear scale. An image shown at a quarter of
    // its size has a = d = 0.25, determinant 0.0625 and scale 0.25, so level log2(4) = 2.
    // Enlargement would give a negative level and is held at 0, as is a degenerate matrix.
    static float lodOf(const Affine &local)
    {
        const double scale = std::sqrt(std::fabs(local.a * local.d - local.b * local.c));
        return scale > 0 ? float(std::max(0.0, std::log2(1 / scale))) : 0.0f;
    }

    // The texture of an image (2-D, optionally mipmapped, or the 3-D lattice of an atlas).
    GLuint texture(const FQImage &image, bool mipmapped, bool lattice, bool linear = false)
    {
        // The low bits tell apart textures of one image that need different storage or filters: 2
        // is a mipmapped source, 1 a lattice read at its exact points and 5 a lattice with linear
        // filtering.
        const std::pair<const void *, int> key { image.get(),
            (lattice ? 1 : 0) | (mipmapped ? 2 : 0) | (linear ? 4 : 0) };
        auto it = textures.find(key);
        if (it != textures.end()) {
            it->second.used = true;
            return it->second.id;
        }
        GLuint id = 0;
        gl->glGenTextures(1, &id);
        // Uploads go through a unit no draw samples, so they never replace a bound child.
        gl->glActiveTexture(GL_TEXTURE0 + kUploadUnit);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        // GL counts the row length in pixels and the stride counts half floats, four to a pixel.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image->rowStride() / 4));
        if (lattice) {
            // The atlas holds n slices of n × n side by side, so its height gives n. Slice b
            // starts b × n pixels into the first row: with n = 33, slice 2 starts at pixel 66,
            // which is half float 264. The row length set above carries each slice from one atlas
            // row to the next.
            const int n = image->height();
            gl->glBindTexture(GL_TEXTURE_3D, id);
            gl->glTexImage3D(
                GL_TEXTURE_3D, 0, GL_RGBA16F, n, n, n, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
            for (int b = 0; b < n; ++b)
                gl->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, b, n, n, 1, GL_RGBA, GL_HALF_FLOAT,
                    image->row(0) + std::size_t(b) * n * 4);
            const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
            gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
            gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
            gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        } else {
            gl->glBindTexture(GL_TEXTURE_2D, id);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, image->width(), image->height(), 0,
                GL_RGBA, GL_HALF_FLOAT, image->row(0));
            if (mipmapped)
                gl->glGenerateMipmap(GL_TEXTURE_2D);
            // Linear filtering goes with mipmaps only. The other 2-D images are read at exact
            // texels, so neighbouring table entries do not blend.
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mipmapped ? GL_LINEAR : GL_NEAREST);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        // Pixel store state belongs to the context, so a row length left set would skew later
        // uploads that expect tightly packed rows.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Starts as used, so the next beginFrame() keeps it and only the one after can drop it.
        textures.emplace(key, Texture { image, id, true });
        return id;
    }

    // Leaves the unit active. Callers pass texture() as an argument, so any upload and its switch
    // to the upload unit are over before this runs.
    void bind(GLenum unit, GLenum target, GLuint id)
    {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glBindTexture(target, id);
    }

    // Makes the target w × h pixels; false when the framebuffer cannot be completed.
    bool ensureTarget(OffscreenTarget &t, int w, int h, GLint filter)
    {
        // A target of the right size keeps its pixels and only takes the new filter.
        // drawThroughTarget() depends on this when it shows an earlier develop again.
        if (t.texture && t.width == w && t.height == h) {
            gl->glActiveTexture(GL_TEXTURE0 + kUploadUnit);
            gl->glBindTexture(GL_TEXTURE_2D, t.texture);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            return true;
        }
        releaseTarget(t);
        gl->glGenTextures(1, &t.texture);
        gl->glActiveTexture(GL_TEXTURE0 + kUploadUnit);
        gl->glBindTexture(GL_TEXTURE_2D, t.texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glGenFramebuffers(1, &t.framebuffer);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
        const bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Binds the frame's framebuffer again before the result is looked at, so later draws reach
        // the frame whether or not this worked.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (!complete) {
            releaseTarget(t);
            return false;
        }
        // Recorded only for a complete target, so a failed one never looks reusable.
        t.width = w;
        t.height = h;
        return true;
    }

    // GL ignores the name 0 in both calls, so an empty target may be released too. The reset to
    // zeros keeps the old names from being deleted twice.
    void releaseTarget(OffscreenTarget &t)
    {
        gl->glDeleteTextures(1, &t.texture);
        gl->glDeleteFramebuffers(1, &t.framebuffer);
        t = OffscreenTarget();
    }

    // The develop program over the whole target, then back to the frame.
    void developInto(const OffscreenTarget &t, const FQDevelopShader &shader)
    {
        const int frameW = width, frameH = height;
        const GLboolean scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
        // The clip is in the frame's pixels and would cut off part of the target, so it is
        // switched off here and put back at the end.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        gl->glViewport(0, 0, t.width, t.height);
        // setQuad() reads these, so without the swap the quad would be scaled for the frame and
        // would not cover the target exactly.
        width = t.width;
        height = t.height;
        renderDevelop(shader, 0, 0, float(t.width), float(t.height));
        width = frameW;
        height = frameH;
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl->glViewport(0, 0, frameW, frameH);
        if (scissor)
            gl->glEnable(GL_SCISSOR_TEST);
    }

    void renderDevelop(const FQDevelopShader &shader, float x0, float y0, float x1, float y1)
    {
        // Has to come first, because every uniform call below writes to the program in use.
        gl->glUseProgram(develop);
        const DevelopUniformValues &u = shader.uniforms();
// FQ_DEVELOP_UNIFORMS expands this once for each uniform, with its name and component count. A
// location of -1 means the linked program does not use that uniform, and it is skipped. Counts
// other than 1 and 3 are sent as four floats.
#define FQ_SET_UNIFORM(name, count)                                                                \
    {                                                                                              \
        const GLint loc = location(develop, #name);                                                \
        if (loc >= 0) {                                                                            \
            if (count == 1)                                                                        \
                gl->glUniform1fv(loc, 1, u.name);                                                  \
            else if (count == 3)                                                                   \
                gl->glUniform3fv(loc, 1, u.name);                                                  \
            else                                                                                   \
                gl->glUniform4fv(loc, 1, u.name);                                                  \
        }                                                                                          \
    }
        FQ_DEVELOP_UNIFORMS(FQ_SET_UNIFORM)
#undef FQ_SET_UNIFORM
        const DevelopChild &src = shader.child(DevelopChildSlot::Src);
        setInverse(develop, "fqSrcInvX", "fqSrcInvY", src.localMatrix);
        setInverse(develop, "fqMaskInvX", "fqMaskInvY", shader.child(DevelopChildSlot::MaskTex).localMatrix);
        // The level is the same for the whole draw and comes from the source's matrix alone; the
        // shader computes none per pixel.
        gl->glUniform1f(location(develop, "fqSrcLod"), lodOf(src.localMatrix));
        bind(0, GL_TEXTURE_2D, texture(src.image, /*mipmapped=*/true, false));
        bind(1, GL_TEXTURE_2D, texture(shader.child(DevelopChildSlot::MaskTex).image, false, false));
        bind(2, GL_TEXTURE_2D, texture(shader.child(DevelopChildSlot::CurveTex).image, false, false));
        bind(3, GL_TEXTURE_2D, texture(shader.child(DevelopChildSlot::HslTex).image, false, false));
        bind(4, GL_TEXTURE_3D, texture(shader.child(DevelopChildSlot::LutTex).image, false, true));
        // Sampler i reads unit i, so this order has to match the five binds above.
        const char *samplers[5] = { "fqSrc", "fqMask", "fqCurve", "fqHsl", "fqLut" };
        for (int i = 0; i < 5; ++i)
            gl->glUniform1i(location(develop, samplers[i]), i);
        setQuad(develop, x0, y0, x1, y1);
        drawQuad();
    }
};

RawPreviewRenderer::RawPreviewRenderer()
    : d(std::make_unique<Impl>())
{
}

RawPreviewRenderer::~RawPreviewRenderer() = default;

// Needs the GL context current. All five programs are built even if one fails, and false means at
// least one is missing; what was created stays until release().
bool RawPreviewRenderer::initialize(QOpenGLExtraFunctions *gl)
{
    d->gl = gl;
    d->develop = d->link(DevelopGPU::fragmentShaderSourceWith(kViewSourceEval));
    d->plain = d->link(kPlainFragment);
    d->overlay = d->link(kOverlayFragment);
    d->proof = d->link(kProofFragment);
    d->upscale = d->link(kUpscaleFragment);
    gl->glGenVertexArrays(1, &d->vertexArray);
    return d->develop && d->plain && d->overlay && d->proof && d->upscale;
}

// Needs the same context current. The destructor frees no GL objects, so this has to run before
// the renderer goes away. Without an earlier initialize() it does nothing.
void RawPreviewRenderer::release()
{
    if (!d->gl)
        return;
    QOpenGLExtraFunctions *gl = d->gl;
    for (auto &[key, texture] : d->textures)
        gl->glDeleteTextures(1, &texture.id);
    d->textures.clear();
    gl->glDeleteTextures(2, d->overlayTextures);
    d->releaseTarget(d->proofTarget);
    d->releaseTarget(d->draftTarget);
    d->draftKey.clear();
    gl->glDeleteVertexArrays(1, &d->vertexArray);
    for (GLuint program : { d->develop, d->plain, d->overlay, d->proof, d->upscale })
        gl->glDeleteProgram(program);
    // A fresh Impl clears every name, size and cached location at once, so a second release()
    // returns early and initialize() can start over.
    d = std::make_unique<Impl>();
}

void RawPreviewRenderer::beginFrame(GLuint framebuffer, int width, int height)
{
    // Textures no image of the last frame used are dropped.
    for (auto it = d->textures.begin(); it != d->textures.end();) {
        if (!it->second.used) {
            d->gl->glDeleteTextures(1, &it->second.id);
            it = d->textures.erase(it);
        } else {
            // Cleared for the frame now starting; a draw has to ask for the texture again to keep
            // it.
            it->second.used = false;
            ++it;
        }
    }
    d->framebuffer = framebuffer;
    // At least 1, because setQuad() divides by both.
    d->width = std::max(width, 1);
    d->height = std::max(height, 1);
    d->gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    d->gl->glViewport(0, 0, d->width, d->height);
    // The draws count on this vertex array and on blending, depth test and clip being off, so
    // state changed by other GL code between frames does no harm here.
    d->gl->glBindVertexArray(d->vertexArray);
    d->gl->glDisable(GL_BLEND);
    d->gl->glDisable(GL_DEPTH_TEST);
    d->gl->glDisable(GL_SCISSOR_TEST);
}

// The box is in device pixels from the top. An empty box turns clipping off rather than hiding
// everything.
void RawPreviewRenderer::setClip(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) {
        d->gl->glDisable(GL_SCISSOR_TEST);
        return;
    }
    d->gl->glEnable(GL_SCISSOR_TEST);
    // GL wants the bottom edge: in a frame 800 high, a box at y = 100 with height 50 starts at 800
    // - 150 = 650.
    d->gl->glScissor(x, d->height - (y + h), w, h);
}

// Clears through the scissor box, so no program or quad is needed. It respects a clip from
// setClip() and leaves that clip as it was.
void RawPreviewRenderer::fill(int x, int y, int w, int h, float r, float g, float b)
{
    if (w <= 0 || h <= 0)
        return;
    GLboolean scissor = d->gl->glIsEnabled(GL_SCISSOR_TEST);
    GLint previous[4];
    d->gl->glGetIntegerv(GL_SCISSOR_BOX, previous);
    d->gl->glEnable(GL_SCISSOR_TEST);
    int sx = x, sy = d->height - (y + h), sw = w, sh = h;
    if (scissor) {
        // Keeps the overlap of fill and clip. A fill over x 250 to 400 under a clip over 100 to
        // 300 gets sx = 250, x1 = 300 and a width of 50.
        const int x1 = std::min(sx + sw, previous[0] + previous[2]);
        const int y1 = std::min(sy + sh, previous[1] + previous[3]);
        sx = std::max(sx, previous[0]);
        sy = std::max(sy, previous[1]);
        // Without overlap the difference is negative, which glScissor rejects as an error; zero
        // makes the clear touch nothing.
        sw = std::max(0, x1 - sx);
        sh = std::max(0, y1 - sy);
    }
    d->gl->glScissor(sx, sy, sw, sh);
    d->gl->glClearColor(r, g, b, 1);
    d->gl->glClear(GL_COLOR_BUFFER_BIT);
    // The box is put back even when the test was off, so only the pixels have changed.
    d->gl->glScissor(previous[0], previous[1], previous[2], previous[3]);
    if (!scissor)
        d->gl->glDisable(GL_SCISSOR_TEST);
}

// Runs the develop straight into the frame, once for every call and with nothing kept but the
// textures. The active clip applies.
void RawPreviewRenderer::drawDeveloped(
    const FQDevelopShader &shader, float x0, float y0, float x1, float y1)
{
    d->renderDevelop(shader, x0, y0, x1, y1);
}

// The matrix must lead to GL window pixels, counted from the bottom, because its inverse is
// applied to gl_FragCoord; the box is counted from the top like the others. A null image draws
// nothing.
void RawPreviewRenderer::drawPlain(
    const FQImage &image, const Affine &imageToWindow, float x0, float y0, float x1, float y1)
{
    if (!image)
        return;
    QOpenGLExtraFunctions *gl = d->gl;
    gl->glUseProgram(d->plain);
    d->setInverse(d->plain, "fqInvX", "fqInvY", imageToWindow);
    gl->glUniform1f(d->location(d->plain, "fqLod"), Impl::lodOf(imageToWindow));
    d->bind(0, GL_TEXTURE_2D, d->texture(image, /*mipmapped=*/true, false));
    gl->glUniform1i(d->location(d->plain, "fqImage"), 0);
    d->setQuad(d->plain, x0, y0, x1, y1);
    d->drawQuad();
}

// Works in two passes, since the lattice needs finished develop values: first into a target the
// size of the box, then through the lattice into the frame. False means nothing reached the frame;
// an empty box counts as done.
bool RawPreviewRenderer::drawProofed(const FQDevelopShader &shader, const FQImage &lattice,
    int boxX, int boxY, int boxW, int boxH)
{
    QOpenGLExtraFunctions *gl = d->gl;
    if (boxW < 1 || boxH < 1)
        return true;
    if (!lattice || boxW > 16384 || boxH > 16384)
        return false;
    // Target and box match pixel for pixel and the shader fetches exact texels, so no filtering is
    // wanted.
    if (!d->ensureTarget(d->proofTarget, boxW, boxH, GL_NEAREST))
        return false;
    d->developInto(d->proofTarget, shader);
    // Then through the lattice into the frame.
    gl->glUseProgram(d->proof);
    d->bind(0, GL_TEXTURE_2D, d->proofTarget.texture);
    d->bind(1, GL_TEXTURE_3D, d->texture(lattice, false, true, /*linear=*/true));
    gl->glUniform1i(d->location(d->proof, "fqDeveloped"), 0);
    gl->glUniform1i(d->location(d->proof, "fqLattice"), 1);
    // The box's lower left corner in GL pixels. Subtracting it turns a frame position into a
    // target texel: with the box at x = 100, the pixel centre 100.5 reads column 0.
    gl->glUniform2f(d->location(d->proof, "fqOrigin"), float(boxX), float(d->height - (boxY + boxH)));
    d->setQuad(d->proof, float(boxX), float(boxY), float(boxX + boxW), float(boxY + boxH));
    d->drawQuad();
    return true;
}

namespace {

// Everything the develop of a shader depends on: uniforms, children and their matrices.
QByteArray shaderKey(const FQDevelopShader &shader, int width, int height)
{
    // The key is raw bytes, compared as a whole. Images enter by address, so new pixels written
    // into the same image would not count as a change.
    QByteArray key(reinterpret_cast<const char *>(&shader.uniforms()), sizeof(DevelopUniformValues));
    for (int slot = 0; slot < kDevelopChildCount; ++slot) {
        const DevelopChild &child = shader.child(DevelopChildSlot(slot));
        const void *image = child.image.get();
        key.append(reinterpret_cast<const char *>(&image), sizeof(image));
        key.append(reinterpret_cast<const char *>(&child.localMatrix), sizeof(Affine));
    }
    key.append(reinterpret_cast<const char *>(&width), sizeof(width));
    key.append(reinterpret_cast<const char *>(&height), sizeof(height));
    return key;
}

} // namespace

// Develops at the target's size and stretches the result over the box, so a draft can cost fewer
// pixels than it covers. An empty box or target counts as done; false means the target could not
// be made and nothing was drawn.
bool RawPreviewRenderer::drawThroughTarget(const FQDevelopShader &shader, int boxX, int boxY,
    int boxW, int boxH, int targetW, int targetH)
{
    QOpenGLExtraFunctions *gl = d->gl;
    if (boxW < 1 || boxH < 1 || targetW < 1 || targetH < 1)
        return true;
    // At equal sizes each texel falls on one pixel and is copied as it is; otherwise linear
    // filtering smooths the stretch.
    const GLint filter = targetW == boxW && targetH == boxH ? GL_NEAREST : GL_LINEAR;
    // Read before ensureTarget(), which overwrites the size. A rebuilt target has no content yet,
    // so the develop must run again.
    const bool sameSize = d->draftTarget.width == targetW && d->draftTarget.height == targetH;
    if (!d->ensureTarget(d->draftTarget, targetW, targetH, filter)) {
        // The target is gone, so no key may claim that it still holds a develop.
        d->draftKey.clear();
        return false;
    }
    // The develop runs again only when something it reads changed.
    QByteArray key = shaderKey(shader, targetW, targetH);
    // When nothing changed, the develop and its texture() calls are skipped. Source textures that
    // no other draw asks for are then dropped by the next beginFrame() and uploaded again at the
    // next develop.
    if (!sameSize || key != d->draftKey) {
        d->developInto(d->draftTarget, shader);
        d->draftKey = std::move(key);
    }
    gl->glUseProgram(d->upscale);
    d->bind(0, GL_TEXTURE_2D, d->draftTarget.texture);
    gl->glUniform1i(d->location(d->upscale, "fqDraft"), 0);
    gl->glUniform4f(d->location(d->upscale, "fqBox"), float(boxX), float(d->height - (boxY + boxH)),
        float(boxW), float(boxH));
    d->setQuad(d->upscale, float(boxX), float(boxY), float(boxX + boxW), float(boxY + boxH));
    d->drawQuad();
    return true;
}

// Keeps one texture per slot and uploads only when the caller reports a change, the size differs
// or the texture is new. Pixels altered without the changed flag stay unseen.
void RawPreviewRenderer::drawOverlay(
    const QImage &overlay, int slot, bool changed, int x, int y, int w, int h)
{
    QOpenGLExtraFunctions *gl = d->gl;
    GLuint &id = d->overlayTextures[slot];
    // Upload and draw both use unit 0 here, so the texture bound below is already the one the
    // shader samples.
    gl->glActiveTexture(GL_TEXTURE0);
    if (!id) {
        gl->glGenTextures(1, &id);
        gl->glBindTexture(GL_TEXTURE_2D, id);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // A new texture has no pixels, whatever the caller says.
        changed = true;
    }
    gl->glBindTexture(GL_TEXTURE_2D, id);
    if (changed || d->overlaySizes[slot] != overlay.size()) {
        // ARGB32 premultiplied is B, G, R, A in memory; the shader swizzles it back.
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(overlay.bytesPerLine() / 4));
        // A new size needs new storage; at the same size the pixels are replaced in place.
        if (d->overlaySizes[slot] != overlay.size())
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, overlay.width(), overlay.height(), 0,
                GL_RGBA, GL_UNSIGNED_BYTE, overlay.constBits());
        else
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, overlay.width(), overlay.height(), GL_RGBA,
                GL_UNSIGNED_BYTE, overlay.constBits());
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        d->overlaySizes[slot] = overlay.size();
    }
    gl->glUseProgram(d->overlay);
    gl->glUniform1i(d->location(d->overlay, "fqImage"), 0);
    gl->glUniform4f(d->location(d->overlay, "fqRect"), float(x), float(d->height - (y + h)),
        float(w), float(h));
    gl->glEnable(GL_BLEND);
    // The colours are already multiplied by alpha, so the source factor is one. A premultiplied
    // 0.5 at alpha 0.5 over 0.4 gives 0.5 + 0.5 × 0.4 = 0.7.
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    d->setQuad(d->overlay, float(x), float(y), float(x + w), float(y + h));
    d->drawQuad();
    // The other draws set no blend state and expect it off, as beginFrame() left it.
    gl->glDisable(GL_BLEND);
}

} // namespace fq
