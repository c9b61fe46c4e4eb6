// The surfaceless offscreen context: versions, drawing without a window, hand-over between threads,
// contexts sharing the display, and the error kinds its users log.
#include "platform/gl/OffscreenGLContext.h"

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace fq;
using namespace fq::gl;

namespace {

using Created = Expected<std::unique_ptr<OffscreenGLContext>, ContextError>;

// A machine without any EGL display is the one reason to skip; a display that cannot give a
// context is a failure.
#define FQ_SKIP_WITHOUT_DISPLAY(created)                                                           \
    if (!(created) && (created).error().kind == ContextErrorKind::NoDisplay)                       \
    GTEST_SKIP() << "no surfaceless EGL display: " << (created).error().message.toStdString()

// The entry points the tests call, resolved through the context as its users do.
struct GL {
    explicit GL(const OffscreenGLContext &context)
    {
        const auto resolve = [&context](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                context.getProcAddress(name));
            return function != nullptr;
        };
        complete = resolve(getString, "glGetString") && resolve(getIntegerv, "glGetIntegerv")
            && resolve(getError, "glGetError") && resolve(genRenderbuffers, "glGenRenderbuffers")
            && resolve(bindRenderbuffer, "glBindRenderbuffer")
            && resolve(renderbufferStorage, "glRenderbufferStorage")
            && resolve(deleteRenderbuffers, "glDeleteRenderbuffers")
            && resolve(genFramebuffers, "glGenFramebuffers")
            && resolve(bindFramebuffer, "glBindFramebuffer")
            && resolve(framebufferRenderbuffer, "glFramebufferRenderbuffer")
            && resolve(checkFramebufferStatus, "glCheckFramebufferStatus")
            && resolve(deleteFramebuffers, "glDeleteFramebuffers")
            && resolve(viewport, "glViewport") && resolve(clearColor, "glClearColor")
            && resolve(clear, "glClear") && resolve(readPixels, "glReadPixels");
    }

    bool complete = false;
    PFNGLGETSTRINGPROC getString = nullptr;
    PFNGLGETINTEGERVPROC getIntegerv = nullptr;
    PFNGLGETERRORPROC getError = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLVIEWPORTPROC viewport = nullptr;
    PFNGLCLEARCOLORPROC clearColor = nullptr;
    PFNGLCLEARPROC clear = nullptr;
    PFNGLREADPIXELSPROC readPixels = nullptr;
};

// Clears a small renderbuffer to a colour and reads one pixel back: proof that the context runs
// GL, not only that it can be made current.
bool clearsAndReadsBack(const GL &gl, GLubyte red, GLubyte green, GLubyte blue)
{
    GLuint colour = 0, framebuffer = 0;
    gl.genRenderbuffers(1, &colour);
    gl.bindRenderbuffer(GL_RENDERBUFFER, colour);
    gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    gl.genFramebuffers(1, &framebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    bool ok = gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    GLubyte pixel[4] = { 0, 0, 0, 0 };
    if (ok) {
        gl.viewport(0, 0, 4, 4);
        gl.clearColor(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
        gl.clear(GL_COLOR_BUFFER_BIT);
        gl.readPixels(2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        ok = pixel[0] == red && pixel[1] == green && pixel[2] == blue && pixel[3] == 255;
    }
    gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.deleteFramebuffers(1, &framebuffer);
    gl.deleteRenderbuffers(1, &colour);
    return ok && gl.getError() == GL_NO_ERROR;
}

} // namespace

TEST(OffscreenGLContext, CoreContextDrawsWithoutAWindow)
{
    Created created = OffscreenGLContext::create(3, 3);
    FQ_SKIP_WITHOUT_DISPLAY(created);
    ASSERT_TRUE(created) << created.error().message.toStdString();
    OffscreenGLContext &context = **created;
    ASSERT_TRUE(context.makeCurrent());
    const GL gl(context);
    ASSERT_TRUE(gl.complete);
    EXPECT_NE(gl.getString(GL_VERSION), nullptr);
    GLint major = 0, minor = 0, profile = 0;
    gl.getIntegerv(GL_MAJOR_VERSION, &major);
    gl.getIntegerv(GL_MINOR_VERSION, &minor);
    gl.getIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_TRUE(clearsAndReadsBack(gl, 10, 200, 30));
    context.doneCurrent();
}

TEST(OffscreenGLContext, VersionBeyondTheDriverIsACreationFailure)
{
    Created created = OffscreenGLContext::create(9, 9);
    FQ_SKIP_WITHOUT_DISPLAY(created);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, ContextErrorKind::ContextCreationFailed);
    EXPECT_FALSE(created.error().message.isEmpty());
    // The failure left the shared display usable.
    Created next = OffscreenGLContext::create(3, 3);
    ASSERT_TRUE(next) << next.error().message.toStdString();
}

// Queue tasks run on any worker thread: a context released by one thread is taken by the next, and
// refused while another thread still holds it.
TEST(OffscreenGLContext, PassesBetweenThreadsThroughDoneCurrent)
{
    Created created = OffscreenGLContext::create(3, 3);
    FQ_SKIP_WITHOUT_DISPLAY(created);
    ASSERT_TRUE(created) << created.error().message.toStdString();
    OffscreenGLContext &context = **created;

    ASSERT_TRUE(context.makeCurrent());
    bool takenWhileHeld = true;
    std::thread([&] { takenWhileHeld = context.makeCurrent(); }).join();
    EXPECT_FALSE(takenWhileHeld);
    context.doneCurrent();

    bool takenAfterRelease = false, drew = false;
    std::thread([&] {
        takenAfterRelease = context.makeCurrent();
        if (takenAfterRelease) {
            drew = clearsAndReadsBack(GL(context), 250, 5, 120);
            context.doneCurrent();
        }
    }).join();
    EXPECT_TRUE(takenAfterRelease);
    EXPECT_TRUE(drew);
}

// Every context sits on the one surfaceless display; ending one must not end the others.
TEST(OffscreenGLContext, ContextsOutliveEachOther)
{
    Created first = OffscreenGLContext::create(3, 3);
    FQ_SKIP_WITHOUT_DISPLAY(first);
    ASSERT_TRUE(first) << first.error().message.toStdString();
    Created second = OffscreenGLContext::create(3, 3);
    ASSERT_TRUE(second) << second.error().message.toStdString();

    ASSERT_TRUE((*first)->makeCurrent());
    EXPECT_TRUE(clearsAndReadsBack(GL(**first), 1, 2, 3));
    // Destroyed while current: it lets go of the thread itself.
    first.value().reset();

    ASSERT_TRUE((*second)->makeCurrent());
    EXPECT_TRUE(clearsAndReadsBack(GL(**second), 4, 5, 6));
    (*second)->doneCurrent();
    second.value().reset();

    // The display comes back after the last context went.
    Created third = OffscreenGLContext::create(3, 3);
    ASSERT_TRUE(third) << third.error().message.toStdString();
    ASSERT_TRUE((*third)->makeCurrent());
    EXPECT_TRUE(clearsAndReadsBack(GL(**third), 7, 8, 9));
    (*third)->doneCurrent();
}

namespace {

[[noreturn]] void noVendorChild()
{
    // No EGL vendor library can be loaded, so there is no display to be had.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    Created created = OffscreenGLContext::create(3, 3);
    const bool noDisplay = !created && created.error().kind == ContextErrorKind::NoDisplay
        && !created.error().message.isEmpty();
    std::exit(noDisplay ? 0 : 1);
}

} // namespace

TEST(OffscreenGLContextDeathTest, NoVendorMeansNoDisplay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(noVendorChild(), ::testing::ExitedWithCode(0), "");
}
