// Draws the editor's preview in the widget's OpenGL 3.3 context: the develop program over the
// working image (a mipmapped RGBA16F texture sampled with linear filtering), plain images as they
// are, the soft proof through a half-float framebuffer and the profile's lattice, and premultiplied
// overlay images. Textures are made from the core's images by identity and kept until replaced.
// Main thread, with the widget's context current.
#pragma once

#include "develop/core/DevelopShader.h"
#include "develop/core/HalfImage.h"

#include <QtGui/QImage>
#include <QtGui/qopengl.h>

#include <memory>

class QOpenGLExtraFunctions;

namespace fq {

class RawPreviewRenderer
{
public:
    RawPreviewRenderer();
    ~RawPreviewRenderer();
    RawPreviewRenderer(const RawPreviewRenderer &) = delete;
    RawPreviewRenderer &operator=(const RawPreviewRenderer &) = delete;

    // Compiles the programs; false (logged by the caller) when the develop program does not
    // compile here.
    bool initialize(QOpenGLExtraFunctions *gl);
    // Releases every GL object (context current).
    void release();

    // The target: the framebuffer's size in pixels (y up, as GL counts).
    void beginFrame(GLuint framebuffer, int width, int height);

    // Fills a device-pixel rectangle (x, y from the top) with a colour, no blending.
    void fill(int x, int y, int w, int h, float r, float g, float b);
    // Limits drawing to a device-pixel rectangle (from the top); an empty rectangle clears it.
    void setClip(int x, int y, int w, int h);

    // The develop program over the quad (x0, y0, x1, y1 in device pixels from the top). The
    // shader's children carry local matrices in GL window coordinates (y up).
    void drawDeveloped(const FQDevelopShader &shader, float x0, float y0, float x1, float y1);
    // An image drawn as it is: imageToWindow maps its pixels to GL window coordinates.
    void drawPlain(const FQImage &image, const Affine &imageToWindow, float x0, float y0, float x1,
        float y1);
    // The soft proof: the developed quad rendered into a half-float target of its device box,
    // then drawn through the lattice (profile-encoded RGB to sRGB). False when the target cannot
    // be made.
    // The shader's local matrices are in the box's own pixels (y up from the box's bottom).
    bool drawProofed(const FQDevelopShader &shader, const FQImage &lattice, int boxX, int boxY,
        int boxW, int boxH);
    // The developed box rendered into a target of targetW × targetH pixels (the box's own size,
    // or half of it for a draft, a quarter of the work) and drawn over the box, stretched with
    // linear filtering when smaller. The develop runs only when the shader's uniforms, children or
    // matrices changed since the target was last filled. The shader's local matrices are in the
    // target's own pixels. False when the target cannot be made.
    bool drawThroughTarget(const FQDevelopShader &shader, int boxX, int boxY, int boxW, int boxH,
        int targetW, int targetH);
    // A premultiplied ARGB image over a device-pixel rectangle (from the top), with source-over
    // blending; slot names its texture, uploaded again only when changed.
    void drawOverlay(const QImage &overlay, int slot, bool changed, int x, int y, int w, int h);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fq
