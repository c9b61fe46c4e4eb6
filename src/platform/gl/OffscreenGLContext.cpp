// The surfaceless EGL display shared by the process's offscreen contexts, and the contexts on it.
#include "platform/gl/OffscreenGLContext.h"

#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

namespace fq::gl {

namespace {

// eglTerminate ends every context on a display at once, and all surfaceless contexts share one
// display: it is terminated only when the last of them goes.
struct DisplayUsers {
    std::mutex mutex;
    int count = 0;
};

DisplayUsers &displayUsers()
{
    static DisplayUsers users;
    return users;
}

QString eglErrorText(const char *call)
{
    return QStringLiteral("%1 failed (EGL error 0x%2)")
        .arg(QLatin1String(call))
        .arg(QString::number(eglGetError(), 16));
}

Expected<EGLDisplay, ContextError> acquireDisplay()
{
    const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return makeUnexpected(ContextError {
            ContextErrorKind::NoDisplay, QStringLiteral("EGL has no eglGetPlatformDisplayEXT") });
    const EGLDisplay display
        = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return makeUnexpected(
            ContextError { ContextErrorKind::NoDisplay, eglErrorText("eglGetPlatformDisplayEXT") });
    DisplayUsers &users = displayUsers();
    std::lock_guard lock(users.mutex);
    // Initialising an initialised display is a no-op, so only the first user pays for it.
    if (!eglInitialize(display, nullptr, nullptr))
        return makeUnexpected(
            ContextError { ContextErrorKind::NoDisplay, eglErrorText("eglInitialize") });
    ++users.count;
    return display;
}

void releaseDisplay(EGLDisplay display)
{
    DisplayUsers &users = displayUsers();
    std::lock_guard lock(users.mutex);
    if (--users.count == 0)
        eglTerminate(display);
}

} // namespace

Expected<std::unique_ptr<OffscreenGLContext>, ContextError> OffscreenGLContext::create(
    int major, int minor)
{
    auto display = acquireDisplay();
    if (!display)
        return makeUnexpected(std::move(display).error());
    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION,
        minor, EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE };
    if (!eglBindAPI(EGL_OPENGL_API)) {
        ContextError error { ContextErrorKind::ContextCreationFailed, eglErrorText("eglBindAPI") };
        releaseDisplay(*display);
        return makeUnexpected(std::move(error));
    }
    const EGLContext context
        = eglCreateContext(*display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        ContextError error { ContextErrorKind::ContextCreationFailed,
            eglErrorText("eglCreateContext") };
        releaseDisplay(*display);
        return makeUnexpected(std::move(error));
    }
    std::unique_ptr<OffscreenGLContext> created(new OffscreenGLContext(*display, context));
    // A context that cannot be made current (no surfaceless framebuffer support) is no context.
    if (!created->makeCurrent())
        return makeUnexpected(ContextError {
            ContextErrorKind::ContextCreationFailed, eglErrorText("eglMakeCurrent") });
    created->doneCurrent();
    return created;
}

OffscreenGLContext::OffscreenGLContext(void *display, void *context)
    : m_display(display)
    , m_context(context)
{ }

OffscreenGLContext::~OffscreenGLContext()
{
    if (eglGetCurrentContext() == m_context)
        doneCurrent();
    eglDestroyContext(m_display, m_context);
    releaseDisplay(m_display);
}

bool OffscreenGLContext::makeCurrent()
{
    // The bound API is per thread, and queue tasks may run on any worker thread.
    return eglBindAPI(EGL_OPENGL_API)
        && eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
}

void OffscreenGLContext::doneCurrent()
{
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

OffscreenGLContext::ProcAddress OffscreenGLContext::getProcAddress(const char *name) const
{
    return eglGetProcAddress(name);
}

} // namespace fq::gl
