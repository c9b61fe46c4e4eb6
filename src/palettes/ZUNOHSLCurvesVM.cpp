/*
 * Holds one point list per mode and passes edits on in a fixed order: the stored curve changes
 * first, then changed() is emitted, then the whole flat form goes out through m_gesture. Adding,
 * moving and deleting leave the gesture open, so the caller ends it with closeGesture(); the two
 * resets end it themselves. Values come back from the owner through load().
 */
#include "palettes/ZUNOHSLCurvesVM.h"

#include "develop/core/DevelopTables.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// NaN needs its own case because std::clamp would return it unchanged; infinities end at 0 or 1.
double clampUnit(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

ZUNOHSLCurvesVM::ZUNOHSLCurvesVM(QObject *parent)
    : QObject(parent)
{
    for (Histogram &histogram : m_histograms)
        histogram.assign(kHistogramBins, 0);
    m_histogramsBefore = m_histograms;
}

ZUNOHSLCurvesVM &ZUNOHSLCurvesVM::shared()
{
    // The static is only a pointer, so no destructor runs at program exit.
    static auto *model = new ZUNOHSLCurvesVM;
    return *model;
}

void ZUNOHSLCurvesVM::setMode(ZUNOHSLCurveMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // The index belongs to the previous mode's list and would mark an unrelated point in the new
    // one.
    m_selected.reset();
    Q_EMIT changed();
}

void ZUNOHSLCurvesVM::setSelected(std::optional<int> index)
{
    // The index is stored unchecked; selectedPoint() tests the range when it is read.
    m_selected = index;
    Q_EMIT changed();
}

void ZUNOHSLCurvesVM::setHistograms(const Histograms &before, const Histograms &after, bool livePreview)
{
    m_histogramsBefore = before;
    m_histograms = after;
    m_hasLivePreview = livePreview;
    Q_EMIT changed();
}

void ZUNOHSLCurvesVM::bind(BeginGesture begin, LiveChange live, Commit commit)
{
    closeGesture();
    m_gesture.setCallbacks(std::move(begin), std::move(live), std::move(commit));
    // Read after the callbacks are replaced, so it reflects the new owner. Going from one owner to
    // another with the target already pixel and no label emits nothing.
    const Target target { isBound() ? Target::Kind::pixel : Target::Kind::none, 0 };
    bool changedAny = false;
    if (!(target == m_target)) {
        m_target = target;
        changedAny = true;
    }
    if (!m_targetLabel.isEmpty()) {
        m_targetLabel.clear();
        changedAny = true;
    }
    if (changedAny)
        Q_EMIT changed();
}

void ZUNOHSLCurvesVM::load(const std::vector<float> &values)
{
    // Values arriving in the middle of a drag would replace the points that the drag's index
    // refers to.
    if (m_gesture.isOpen())
        return;
    FQHSLCurves curves = hslCurvesFromFlatValues(values);
    // Compared as the owner keeps them, in single precision: the model's own echo changes nothing.
    if (hslCurvesToFlatValues(curves) == flatValues())
        return;
    m_curves = std::move(curves);
    m_selected.reset();
    Q_EMIT changed();
}

int ZUNOHSLCurvesVM::addPoint(double x, double y)
{
    FQHSLCurve &curve = m_curves[std::size_t(m_mode)];
    // Points are appended, not sorted by x, so existing indices and the selection stay valid.
    curve.push_back({ clampUnit(x), clampUnit(y) });
    Q_EMIT changed();
    emitLiveChange();
    // Counted after the slots and the owner's callback have run. The new point is not selected
    // here.
    return int(m_curves[std::size_t(m_mode)].size()) - 1;
}

void ZUNOHSLCurvesVM::movePoint(int index, double x, double y)
{
    FQHSLCurve &curve = m_curves[std::size_t(m_mode)];
    if (index < 0 || std::size_t(index) >= curve.size())
        return;
    // The point keeps its place in the list even when its x passes a neighbour's, so an index held
    // during a drag stays right.
    curve[std::size_t(index)] = { clampUnit(x), clampUnit(y) };
    Q_EMIT changed();
    emitLiveChange();
}

void ZUNOHSLCurvesVM::deletePoint(int index)
{
    FQHSLCurve &curve = m_curves[std::size_t(m_mode)];
    if (index < 0 || std::size_t(index) >= curve.size())
        return;
    curve.erase(curve.begin() + index);
    // The selection follows its point: with 3 selected, deleting 1 makes it 2, deleting 3 clears
    // it and deleting 5 leaves it alone.
    if (m_selected == index)
        m_selected.reset();
    else if (m_selected && *m_selected > index)
        m_selected = *m_selected - 1;
    Q_EMIT changed();
    emitLiveChange();
}

void ZUNOHSLCurvesVM::resetCurrentCurve()
{
    m_curves[std::size_t(m_mode)].clear();
    m_selected.reset();
    Q_EMIT changed();
    // The emptied curve is sent before the gesture closes, so the commit comes after the final
    // state.
    emitLiveChange();
    closeGesture();
}

void ZUNOHSLCurvesVM::resetAllCurves()
{
    for (FQHSLCurve &curve : m_curves)
        curve.clear();
    m_selected.reset();
    Q_EMIT changed();
    emitLiveChange();
    closeGesture();
}

std::optional<ZUNOHSLCurvePoint> ZUNOHSLCurvesVM::selectedPoint() const
{
    const FQHSLCurve &curve = currentCurve();
    // Catches an index that setSelected() accepted but the current curve does not have.
    if (!m_selected || *m_selected < 0 || std::size_t(*m_selected) >= curve.size())
        return std::nullopt;
    return curve[std::size_t(*m_selected)];
}

ZUNOHSLCurvesVM::Samples ZUNOHSLCurvesVM::curveSamples(ZUNOHSLCurveMode mode) const
{
    // The develop engine's own monotone sampling (sort, thinning, hue wrap, flat ends), at the
    // display's 256 positions.
    const FQHSLCurve &curve = m_curves[std::size_t(mode)];
    // The sampler takes x and y as separate float arrays, so the points are split and narrowed
    // here; their order does not matter, as it sorts them.
    std::vector<float> xs, ys;
    xs.reserve(curve.size());
    ys.reserve(curve.size());
    for (const ZUNOHSLCurvePoint &point : curve) {
        xs.push_back(float(point.x));
        ys.push_back(float(point.y));
    }
    std::array<float, kSampleCount> samples {};
    FQHSLCurveToSamples(xs.data(), ys.data(), int(curve.size()),
        hslCurveModeInfo(mode).hasHueInput, samples.data(), kSampleCount);
    Samples result {};
    std::copy(samples.begin(), samples.end(), result.begin());
    return result;
}

void ZUNOHSLCurvesVM::emitLiveChange()
{
    m_gesture.sendLive(flatValues());
}

void ZUNOHSLCurvesVM::closeGesture()
{
    m_gesture.close();
}

} // namespace fq
