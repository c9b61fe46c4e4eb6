// What the editor view's core needs from around it: the queues it runs work on, the surface that
// shows it (frames, size, scale, cursor, window), the undo manager of its window, and one step of
// undo. The widget adapter supplies the real ones; tests supply recording ones.
#pragma once

#include "platform/dispatch/Clock.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace fq {

using RawTask = std::function<void()>;
using RawExecutor = std::function<void(RawTask)>;
using RawDelayedExecutor = std::function<void(Clock::Duration, RawTask)>;
// Starts a repeating main-queue timer; it runs until the returned handle is released.
using RawTimerFactory = std::function<std::shared_ptr<void>(Clock::Duration interval, RawTask tick)>;

// The view's queues: its three serial queues ("fenquill.rawedit.decode", "fenquill.rawedit.scope",
// "fenquill.rawedit.ofx" at utility priority), the global user-initiated queue of exports, and
// the main queue with its delayed form. Tests replace any of them with manual executors.
struct RawEditQueues {
    RawExecutor decode;
    RawExecutor scope;
    RawExecutor ofx;
    RawExecutor background;
    RawExecutor main;
    RawDelayedExecutor mainAfter;
    RawTimerFactory mainTimer;

    // The platform's dispatch queues, created for one view.
    static RawEditQueues makeDefault();
};

enum class RawCursor { Arrow, Crosshair, OpenHand, ClosedHand, ZoomIn, ZoomOut, Rotate };

// One reversible step: running it restores a state and answers the step that restores the state
// it replaced (so undo and redo alternate). An empty step does nothing.
struct RawUndoStep {
    std::function<RawUndoStep()> run;
};

class RawUndoManager
{
public:
    virtual ~RawUndoManager() = default;
    // Registers a change already made; undo runs `undo`, redo the step undo answered.
    virtual void registerChange(const QString &actionName, RawUndoStep undo) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// The surface the core draws into and reads its size from. Main thread.
class RawEditPort
{
public:
    virtual ~RawEditPort() = default;
    // Asks for one frame (coalesced by the caller).
    virtual void scheduleFrame() {}
    // Draws a frame before returning (live resize).
    virtual void renderNow() { scheduleFrame(); }
    // The view's size in points.
    virtual double pointWidth() const { return 0; }
    virtual double pointHeight() const { return 0; }
    // Device pixels per point; 0 or less counts as 2.
    virtual double backingScale() const { return 0; }
    virtual bool hasWindow() const { return false; }
    virtual bool windowVisible() const { return hasWindow(); }
    // Advance width of a text in the interface font at a point size.
    virtual float textWidth(const QString &text, float pointSize) const
    {
        return float(text.size()) * pointSize * 0.5f;
    }
    virtual void setPreviewCursor(RawCursor) {}
    virtual RawUndoManager *undoManager() { return nullptr; }
    // The window's own close (the view's last resort when nobody takes the request).
    virtual void performClose() {}
    // Accessibility notifications: a value changed on the element with this identifier, or the
    // layout of the children changed.
    virtual void accessibilityValueChanged(const QString &) {}
    virtual void accessibilityLayoutChanged() {}
    // Makes the view its window's first responder.
    virtual void takeFocus() {}
};

} // namespace fq
