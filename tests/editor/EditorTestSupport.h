// Shared fixtures of the editor tests: manual queues, recording ports and sources that hand out
// small generated pictures.
#pragma once

#include "develop/core/HalfFloat.h"
#include "develop/core/HalfImage.h"
#include "editor/FQRawEditView.h"
#include "editor/RawDecodeSources.h"
#include "editor/RawEditEnvironment.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace fq::test {

// A queue whose tasks run only when the test says so.
struct ManualQueue {
    // Lets a test drive an FQRawEditView step by step. Work the view posts waits in deques, timers
    // tick on request, decodes are answered from preset fields, and the port counts or stores what
    // the view asks of it. ViewFixture ties these together: fill in its sources, call make() or
    // makeDecoded(), drain the queues, then send mouse and key input. The executors and the timer
    // factory point back into the manual queues, so those must stay in place for as long as a view
    // can still call them.
    std::deque<RawTask> tasks;
    RawExecutor executor()
    {
        // Tasks are only stored, without a lock, so posting and running must happen on the same
        // thread.
        return [this](RawTask task) { tasks.push_back(std::move(task)); };
    }
    bool runOne()
    {
        if (tasks.empty())
            return false;
        // The task is moved out and popped before it runs, so a task that posts more work, or
        // calls runOne() itself, finds a consistent deque and cannot start itself again.
        RawTask task = std::move(tasks.front());
        tasks.pop_front();
        task();
        return true;
    }
    int runAll()
    {
        // Tasks posted by running tasks run and count in the same call: two queued tasks, the
        // first of which posts a third, give 3. A task that keeps reposting itself would never let
        // this return.
        int n = 0;
        while (runOne())
            ++n;
        return n;
    }
};

// Repeating timers that tick only when the test says so.
struct ManualTimers {
    std::vector<std::pair<std::weak_ptr<int>, RawTask>> timers;
    RawTimerFactory factory()
    {
        return [this](Clock::Duration, RawTask tick) -> std::shared_ptr<void> {
            // The caller holds the only strong reference and the list keeps a weak one, so
            // dropping the returned handle is what stops the timer. The value of the int is never
            // read.
            auto handle = std::make_shared<int>(0);
            timers.emplace_back(handle, std::move(tick));
            return handle;
        };
    }
    int running() const
    {
        // Stopped timers stay in the list, so its size would count too many; an expired handle
        // marks them.
        return int(std::count_if(timers.begin(), timers.end(),
            [](const auto &t) { return !t.first.expired(); }));
    }
    // One tick of every timer still running.
    void tick()
    {
        // A tick may start another timer, which can reallocate the vector, so the loop walks a
        // copy; the new timer waits for the next tick. The copied weak handles still notice when
        // an earlier tick in the same round has stopped a timer.
        auto copy = timers;
        for (auto &[handle, task] : copy)
            if (!handle.expired())
                task();
    }
};

// Every queue of a view, each manual; delayed main work is kept with its delay.
struct ManualQueues {
    ManualQueue decode, scope, ofx, background, main;
    // The duration is the time still to wait, not a point in time; runDelayed() shortens it for
    // work it leaves behind.
    std::vector<std::pair<Clock::Duration, RawTask>> delayed;
    ManualTimers timers;

    RawEditQueues queues()
    {
        RawEditQueues q;
        q.decode = decode.executor();
        q.scope = scope.executor();
        q.ofx = ofx.executor();
        q.background = background.executor();
        q.main = main.executor();
        q.mainAfter = [this](Clock::Duration d, RawTask task) {
            delayed.emplace_back(d, std::move(task));
        };
        q.mainTimer = timers.factory();
        return q;
    }
    // Runs decode and main work alternately until both are empty.
    void drain()
    {
        // Each pass runs one task and starts again at decode, because || stops at the first queue
        // that had work. With two decodes and one main task queued, both decodes run before the
        // main task. Delayed work and timers are left alone.
        while (decode.runOne() || main.runOne() || scope.runOne() || ofx.runOne()
            || background.runOne()) { }
    }
    // Queues the delayed work due within `within`, in deadline order; later work stays.
    void runDelayed(Clock::Duration within = Clock::Duration::max())
    {
        // The stable sort keeps work with equal delays in the order it was posted.
        std::stable_sort(delayed.begin(), delayed.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
        // Work not yet due is kept with its remaining time: after a call with 100 ms, a task of
        // 250 ms waits another 150 ms.
        std::vector<std::pair<Clock::Duration, RawTask>> later;
        for (auto &entry : delayed) {
            // Due work is only posted to the main queue; it runs when the test next drains or runs
            // that queue.
            if (entry.first <= within)
                main.executor()(std::move(entry.second));
            else
                later.emplace_back(entry.first - within, std::move(entry.second));
        }
        delayed = std::move(later);
    }
};

// A port of a fixed size that counts frame requests and records what the view asked of it.
struct RecordingPort : RawEditPort {
    double w = 1000, h = 800;
    int frames = 0;
    int closes = 0;
    RawCursor cursor = RawCursor::Arrow;
    // Borrowed, and null until a test sets it, so by default the view gets no undo manager.
    RawUndoManager *undo = nullptr;
    QStringList valueChanges;
    int layoutChanges = 0;
    // Nothing is drawn in response, so a test that needs a frame calls frameWillRender() itself,
    // as makeDecoded() does.
    void scheduleFrame() override { ++frames; }
    double pointWidth() const override { return w; }
    double pointHeight() const override { return h; }
    // With a scale of 1, points and backing pixels are the same numbers in the tests.
    double backingScale() const override { return 1; }
    bool hasWindow() const override { return true; }
    void setPreviewCursor(RawCursor c) override { cursor = c; }
    RawUndoManager *undoManager() override { return undo; }
    void performClose() override { ++closes; }
    void accessibilityValueChanged(const QString &id) override { valueChanges << id; }
    void accessibilityLayoutChanged() override { ++layoutChanges; }
};

// A uniform half-float image.
inline FQImage uniformImage(int w, int h, float r, float g, float b)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < w; ++x) {
            // Each pixel takes four halves, so pixel x starts at x * 4; the fourth is alpha and
            // stays opaque whatever the colour.
            row[x * 4] = FQFloatToHalf(r);
            row[x * 4 + 1] = FQFloatToHalf(g);
            row[x * 4 + 2] = FQFloatToHalf(b);
            row[x * 4 + 3] = kHalfOne;
        }
    }
    return image;
}

// Sources that answer from a table and record each call.
struct FakeSources : RawDecodeSources {
    // Answers are read when a source is called, not when the view is made, so a test can change
    // them between decodes. An optional left unset answers as empty.
    std::optional<QString> renderPath;
    FQImage render;
    RawQuickPreview preview;
    std::optional<RawDecodedRaster> half, full, filterHalf, filterFull, imageIO;
    // Holds the calls in the order they came, including those answered with nothing, so a test can
    // check which sources were tried and in what order.
    std::vector<QString> calls;

    std::optional<QString> cachedRenderPath(const QString &) override
    {
        calls.push_back(QStringLiteral("resolver"));
        return renderPath;
    }
    FQImage decodeCachedRender(const QString &) override
    {
        calls.push_back(QStringLiteral("render"));
        return render;
    }
    RawQuickPreview embeddedPreview(const QString &, int) override
    {
        calls.push_back(QStringLiteral("embedded"));
        return preview;
    }
    std::optional<RawDecodedRaster> rawBridgeDecode(const QString &, bool isHalf) override
    {
        calls.push_back(isHalf ? QStringLiteral("bridgeHalf") : QStringLiteral("bridgeFull"));
        return isHalf ? half : full;
    }
    std::optional<RawDecodedRaster> rawFilterDecode(const QString &, double scale, bool) override
    {
        // Any scale below 1 counts as the half decode: 0.5 answers filterHalf, 1.0 answers
        // filterFull.
        calls.push_back(scale < 1 ? QStringLiteral("filterHalf") : QStringLiteral("filterFull"));
        return scale < 1 ? filterHalf : filterFull;
    }
    std::optional<RawDecodedRaster> imageIODecode(const QString &) override
    {
        calls.push_back(QStringLiteral("imageIO"));
        return imageIO;
    }

    static RawDecodedRaster raster(int w, int h, float value, QString camera = {})
    {
        return { uniformImage(w, h, value, value, value), w, h, std::move(camera) };
    }
};

// A view on manual queues and fake sources, with a recording port attached.
struct ViewFixture {
    // Members are destroyed in reverse order, so the view goes first. It holds executors that
    // point into q and a plain pointer to port, and both must outlive it.
    ManualQueues q;
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    RecordingPort port;
    std::unique_ptr<FQRawEditView> view;

    // The view with a full raster of w × h adopted.
    void makeDecoded(int w = 400, int h = 300)
    {
        // The raster has to be in place before the drain, because that is when the queued decode
        // asks the sources for it.
        sources->full = FakeSources::raster(w, h, 0.3f);
        make();
        q.drain();
        view->frameWillRender();
    }

    void press(double x, double y, int clicks = 1, uint64_t mods = 0)
    {
        // The braces fill the event by position: x, y, click count, modifiers.
        view->mouseDown({ x, y, clicks, mods });
    }
    void drag(double x, double y) { view->mouseDragged({ x, y, 1, 0 }); }
    void release(double x, double y, int clicks = 1, uint64_t mods = 0)
    {
        view->mouseUp({ x, y, clicks, mods });
    }
    void click(double x, double y, uint64_t mods = 0)
    {
        press(x, y, 1, mods);
        release(x, y, 1, mods);
    }
    void clickRect(const FQRect &r, uint64_t mods = 0) { click(r.centerX(), r.centerY(), mods); }
    bool key(int code, uint64_t mods = 0, bool repeat = false)
    {
        // The event takes the repeat flag before the modifiers, the other way round from this
        // method's parameters.
        return view->keyDown({ code, repeat, mods });
    }
    bool keyUp(int code, uint64_t mods = 0) { return view->keyUp({ code, false, mods }); }

    void make(const QString &path = QStringLiteral("/photos/a.dng"),
        std::optional<QString> previewSource = {},
        RawDecodeEngine engine = RawDecodeEngine::Bridge)
    {
        FQRawEditView::Options options;
        options.engine = engine;
        options.sources = sources;
        options.queues = q.queues();
        // A second call replaces the view, but tasks the earlier one queued remain in q. The port
        // is attached after construction, so nothing the constructor does can reach it.
        view = std::make_unique<FQRawEditView>(path, previewSource, options);
        view->setPort(&port);
    }
};

} // namespace fq::test
