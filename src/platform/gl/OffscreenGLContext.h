// A private OpenGL context that needs neither a window nor a display server: desktop OpenGL
// (core profile) through EGL on Mesa's surfaceless platform, llvmpipe where there is no GPU.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

#include <memory>

namespace fq::gl {

enum class ContextErrorKind {
    NoDisplay, // no surfaceless EGL display could be opened or initialised
    ContextCreationFailed, // the display gave no context of that version, or it cannot be current
};

struct ContextError {
    ContextErrorKind kind;
    QString message; // what EGL answered, for a log line
};

// Not thread-safe: one owner at a time (in practice a serial queue) makes it current, calls GL and
// releases it; EGL lets a context be current on one thread only, so a task that made it current
// calls doneCurrent before another thread can take it. Every context of the process shares one
// EGL display, which stays initialised while any of them is alive.
class OffscreenGLContext
{
public:
    using ProcAddress = void (*)();

    // An OpenGL major.minor core-profile context, current on no thread.
    [[nodiscard]] static Expected<std::unique_ptr<OffscreenGLContext>, ContextError> create(
        int major, int minor);

    // Releases the context (first from the calling thread, if current there).
    ~OffscreenGLContext();

    // Makes the context current on the calling thread; false when EGL refuses (for instance while
    // it is still current on another thread).
    [[nodiscard]] bool makeCurrent();
    // Leaves the calling thread without a current context.
    void doneCurrent();
    // A GL or EGL entry point by name, or null; valid while this context is current.
    [[nodiscard]] ProcAddress getProcAddress(const char *name) const;

    OffscreenGLContext(const OffscreenGLContext &) = delete;
    OffscreenGLContext &operator=(const OffscreenGLContext &) = delete;

private:
    OffscreenGLContext(void *display, void *context);

    void *m_display; // EGLDisplay
    void *m_context; // EGLContext
};

} // namespace fq::gl
