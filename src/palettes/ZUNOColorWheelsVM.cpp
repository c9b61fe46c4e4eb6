/*
 * Holds the grading values and groups edits into gestures for whichever owner is bound. Setters
 * only change the model; pushLive sends a snapshot to the owner and, unless a drag holds the
 * gesture, starts the commit delay anew. When the delay runs out, or flushPendingCommit is called,
 * the gesture closes. Values coming from the owner enter through load, which ignores them while a
 * gesture is open.
 */
#include "palettes/ZUNOColorWheelsVM.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QPointer>

#include <chrono>
#include <utility>

namespace fq {

namespace {

// A burst of edits with gaps shorter than this is one gesture, one undo step.
constexpr std::chrono::milliseconds kCommitDelay { 220 };

// The owner keeps single precision: a value equal at that precision is the model's own echo.
bool sameForTheOwner(double a, double b)
{
    // For example, 0.3 and the same number after a trip through float differ as doubles but are
    // equal here.
    return float(a) == float(b);
}

template <std::size_t N> bool sameForTheOwner(const std::array<double, N> &a, const std::array<double, N> &b)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (!sameForTheOwner(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

ZUNOColorWheelsVM::ZUNOColorWheelsVM(QObject *parent)
    : QObject(parent)
{
}

ZUNOColorWheelsVM::~ZUNOColorWheelsVM()
{
    cancelCommitTask();
}

ZUNOColorWheelsVM &ZUNOColorWheelsVM::shared()
{
    // Never deleted, so it stays usable while other static objects are torn down at exit.
    static auto *model = new ZUNOColorWheelsVM;
    return *model;
}

void ZUNOColorWheelsVM::setWheels(const Wheels &wheels)
{
    assign(m_wheels, wheels);
}

void ZUNOColorWheelsVM::setWheel(int index, const Wheel &wheel)
{
    if (index < 0 || index >= kColorWheelCount)
        return;
    // Changes a copy and hands over the whole array, so single-wheel edits take the same path as
    // full ones.
    Wheels wheels = m_wheels;
    wheels[std::size_t(index)] = wheel;
    setWheels(wheels);
}

void ZUNOColorWheelsVM::setRange(const Ranges &range)
{
    assign(m_range, range);
}

void ZUNOColorWheelsVM::setRangeAt(int index, double value)
{
    if (index < 0 || index >= kToneZoneCount)
        return;
    Ranges range = m_range;
    range[std::size_t(index)] = value;
    setRange(range);
}

void ZUNOColorWheelsVM::bind(BeginGesture begin, LiveChange live, Commit commit)
{
    // Must come before the callbacks are replaced: an open gesture belongs to the old owner and
    // has to be closed with it.
    flushPendingCommit();
    m_gesture.setCallbacks(std::move(begin), std::move(live), std::move(commit));
    const bool bound = isBound();
    assignIfDifferent(m_isPhoto, bound);
    assignIfDifferent(m_canApply, bound);
    assignIfDifferent(m_chromaEnabled, bound);
    if (bound) {
        assignIfDifferent(m_statusNote, QString());
        return;
    }
    assign(m_layerName, QString());
    assign(m_statusNote, kNoImageNote);
}

void ZUNOColorWheelsVM::load(const std::vector<float> &values)
{
    // An update from the owner must not overwrite values the user is still changing.
    if (m_gesture.isOpen())
        return;
    const FQColorWheelArrays arrays = colorWheelsFromFlatValues(values);
    const FQColorWheelArrays current = snapshot();
    if (!sameForTheOwner(arrays.x, current.x) || !sameForTheOwner(arrays.y, current.y)
        || !sameForTheOwner(arrays.luma, current.luma) || !sameForTheOwner(arrays.sat, current.sat)) {
        // Starts from the current wheels because the arrays carry no exp, which would otherwise be
        // lost.
        Wheels wheels = m_wheels;
        for (std::size_t i = 0; i < wheels.size(); ++i) {
            wheels[i].x = arrays.x[i];
            wheels[i].y = arrays.y[i];
            wheels[i].luma = arrays.luma[i];
            wheels[i].sat = arrays.sat[i];
        }
        assign(m_wheels, wheels);
    }
    if (!sameForTheOwner(arrays.range, current.range))
        assign(m_range, arrays.range);
}

void ZUNOColorWheelsVM::cancelCommitTask()
{
    if (!m_commitTask)
        return;
    m_commitTask->cancel();
    m_commitTask.reset();
}

void ZUNOColorWheelsVM::flushPendingCommit()
{
    // With the hold cleared, a releaseGesture that comes later finds nothing to release and arms
    // no commit.
    m_held = false;
    cancelCommitTask();
    m_gesture.close();
}

void ZUNOColorWheelsVM::holdGesture()
{
    m_held = true;
    cancelCommitTask();
}

void ZUNOColorWheelsVM::releaseGesture()
{
    // The hold ends in either case, but a press that changed nothing has opened no gesture and so
    // needs no commit.
    if (!std::exchange(m_held, false) || !m_gesture.isOpen())
        return;
    armCommit();
}

void ZUNOColorWheelsVM::pushLive()
{
    if (!m_gesture.sendLive(colorWheelsToFlatValues(snapshot())))
        return;
    // Each push restarts the delay: edits at 0, 100 and 200 ms are committed together at 420 ms.
    cancelCommitTask();
    if (!m_held)
        armCommit();
}

void ZUNOColorWheelsVM::armCommit()
{
    cancelCommitTask();
    DispatchWorkItem task([model = QPointer<ZUNOColorWheelsVM>(this)] {
        if (!model)
            return;
        // The finished task is forgotten before the gesture closes, so code run by the close finds
        // no stale task and can arm a new one.
        model->m_commitTask.reset();
        model->m_gesture.close();
    });
    m_commitTask = task;
    DispatchQueue::main().asyncAfter(kCommitDelay, task);
}

FQColorWheelArrays ZUNOColorWheelsVM::snapshot() const
{
    FQColorWheelArrays arrays;
    for (std::size_t i = 0; i < m_wheels.size(); ++i) {
        arrays.x[i] = m_wheels[i].x;
        arrays.y[i] = m_wheels[i].y;
        arrays.luma[i] = m_wheels[i].luma;
        arrays.sat[i] = m_wheels[i].sat;
    }
    arrays.range = m_range;
    return arrays;
}

// Compares exactly. Saturation and contrast are neutral at 1, the rest at 0; pivot and the tonal
// ranges do not count.
bool ZUNOColorWheelsVM::isNeutral() const
{
    for (const Wheel &wheel : m_wheels) {
        if (wheel.x != 0 || wheel.y != 0 || wheel.luma != 0 || wheel.exp != 0 || wheel.sat != 1)
            return false;
    }
    return m_temp == 0 && m_tint == 0 && m_hue == 0 && m_contrast == 1 && m_blackOfs == 0;
}

// Does not push, so a caller that wants the owner to see the reset must call pushLive afterwards.
void ZUNOColorWheelsVM::resetAll()
{
    setWheels(Wheels {});
    setRange(kInitialRanges);
    setTemp(0);
    setTint(0);
    setHue(0);
    setContrast(1);
    setPivot(0);
    setBlackOfs(0);
}

void ZUNOColorWheelsVM::resetWheel(int index)
{
    if (index < 0 || index >= kColorWheelCount)
        return;
    setWheel(index, Wheel {});
    if (index < kToneZoneCount)
        setRangeAt(index, kInitialRanges[std::size_t(index)]);
    // Pushed once, after both the wheel and its zone are reset, so the owner gets them together.
    pushLive();
}

} // namespace fq
