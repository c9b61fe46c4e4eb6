// The editor's develop state; see RawDevelopValues.h.
#include "editor/RawDevelopValues.h"

#include "develop/core/AutoAdjust.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/LookupTables.h"
#include "editor/FQRawSliderSpecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fq {

namespace {

// Turns an empty text into none, so later comparisons know one form of "not set".
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

} // namespace

RawDevelopValues::RawDevelopValues(bool threePointCurve)
    : m_threePointCurve(threePointCurve)
{
    resetDevelop();
}

// Also serves the constructor, so a new object and a reset one agree on these fields. The curve
// shape depends on m_threePointCurve, which must be set before the call.
void RawDevelopValues::resetDevelop()
{
    for (int i = 0; i < 12; ++i)
        m_adjust[std::size_t(i)] = FQRawSliderSpecs()[std::size_t(i)].defaultValue;
    preserveHighlights = preserveColors = true;
    printSimulation = cmykSimulation = false;
    if (m_threePointCurve) {
        m_curveXs = { 0, 0.5f, 1 };
        m_curveYs = { 0, 0.5f, 1 };
    } else {
        m_curveXs = { 0, 1 };
        m_curveYs = { 0, 1 };
    }
    // The points above lie on the identity line, so no table is needed.
    m_curveLUT = nullptr;
    m_curveOn = false;
    m_wheels = FQColorWheels();
    m_hslPoints.clear();
    m_hslLUT = nullptr;
    m_hslOn = false;
    wheelsEnabled = hslEnabled = true;
    m_lutPath = m_lutName = m_lutResolvedPath = std::nullopt;
    m_lutImage = nullptr;
    m_lutSize = 0;
    m_lutDomain = 0;
    lutEnabled = true;
    m_presetName = std::nullopt;
}

void RawDevelopValues::setAdjustmentValues(const std::vector<double> &values)
{
    // A shorter list changes only the leading sliders, and entries past the twelfth are ignored.
    const std::size_t n = std::min<std::size_t>(values.size(), 12);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = float(values[i]);
        // Both forms are tested because a value such as 1e300 is finite as a double but does not
        // fit a float. A rejected entry leaves its slider as it was.
        if (std::isfinite(values[i]) && std::isfinite(v))
            setAdjust(int(i), v);
    }
}

void RawDevelopValues::setAdjust(int index, float value)
{
    // NaN must be stopped here, as std::clamp would pass it through.
    if (index < 0 || index >= 12 || !std::isfinite(value))
        return;
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(index)];
    m_adjust[std::size_t(index)] = std::clamp(value, spec.minimum, spec.maximum);
}

float RawDevelopValues::adjustAt(int index) const
{
    return index >= 0 && index < 12 ? m_adjust[std::size_t(index)] : 0.0f;
}

// xy holds count pairs of x and y. A null pointer or fewer than two points returns false with the
// old curve untouched.
bool RawDevelopValues::setToneCurvePoints(const float *xy, int count)
{
    if (!xy || count < 2)
        return false;
    bool on = false;
    m_curveXs.assign(std::size_t(count), 0);
    m_curveYs.assign(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        const float x = std::clamp(xy[2 * i], 0.0f, 1.0f);
        const float y = std::clamp(xy[2 * i + 1], 0.0f, 1.0f);
        m_curveXs[std::size_t(i)] = x;
        m_curveYs[std::size_t(i)] = y;
        on = on || std::fabs(y - x) > 0.002f;
    }
    // A curve squeezed into a sliver of the input range is widened to span it.
    if (m_curveXs.back() < m_curveXs.front() + 0.02f) {
        // Ends at 0.5 and 0.51 fail the test (0.51 < 0.52) and move to 0 and 1. Only the x of the
        // two end points changes; inner points and all y values stay.
        m_curveXs.front() = 0;
        m_curveXs.back() = 1;
    }
    // Widening can take points off the identity line, so they are tested again: (0.5, 0.5) passes
    // the first loop as unchanged, but becomes (0, 0.5), which turns the curve on.
    for (std::size_t i = 0; i < m_curveXs.size(); ++i)
        on = on || std::fabs(m_curveYs[i] - m_curveXs[i]) > 0.002f;
    m_curveOn = on;
    m_curveLUT = on ? FQCurveLUTImage(m_curveXs.data(), m_curveYs.data(), count) : nullptr;
    return true;
}

// Returns the full point count even when capacity is smaller, so a call with null xy serves to
// size the buffer, two floats per point.
int RawDevelopValues::getToneCurvePoints(float *xy, int capacity) const
{
    const int count = int(m_curveXs.size());
    if (xy) {
        for (int i = 0; i < std::min(capacity, count); ++i) {
            xy[2 * i] = m_curveXs[std::size_t(i)];
            xy[2 * i + 1] = m_curveYs[std::size_t(i)];
        }
    }
    return count;
}

std::vector<double> RawDevelopValues::colorWheelsValues() const
{
    float values[19];
    FQColorWheelsToArray(m_wheels, values);
    return std::vector<double>(values, values + 19);
}

void RawDevelopValues::setColorWheelsValues(const std::vector<double> &values)
{
    std::vector<float> floats(values.begin(), values.end());
    FQColorWheelsFromArray(floats.empty() ? nullptr : floats.data(), int(floats.size()), m_wheels);
}

void RawDevelopValues::resetColorWheels()
{
    m_wheels = FQColorWheels();
}

void RawDevelopValues::setHSLCurvePoints(const std::vector<double> &values)
{
    m_hslPoints.assign(values.begin(), values.end());
    std::vector<float> samples(std::size_t(kHSLCurveCount) * kCurveTableWidth, 0.5f);
    const bool effect = FQHSLCurveSamples(
        m_hslPoints.empty() ? nullptr : m_hslPoints.data(), int(m_hslPoints.size()), samples.data());
    m_hslLUT = effect ? FQHSLCurvesLUTImage(samples.data()) : nullptr;
    // The curves count as on only if they have an effect and their table image was also made.
    m_hslOn = effect && m_hslLUT;
}

void RawDevelopValues::setLUT(const std::optional<QString> &pathIn,
    const std::optional<QString> &nameIn, const std::optional<QString> &resolvedIn)
{
    const std::optional<QString> path = nonEmpty(pathIn);
    const std::optional<QString> name = nonEmpty(nameIn);
    const std::optional<QString> resolved = nonEmpty(resolvedIn);
    // Must be worked out before m_lutPath is overwritten. Going from none to "a.cube" is new,
    // setting "a.cube" again is not, and clearing it is.
    const bool isNew = path ? (!m_lutPath || *m_lutPath != *path) : m_lutPath.has_value();
    // A newly chosen table switches itself on, while reloading the same path respects a switch the
    // user turned off.
    if (path && isNew)
        lutEnabled = true;
    m_lutPath = path;
    m_lutName = name;
    m_lutResolvedPath = resolved;
    // The old table goes first, so every early return below leaves no image from a previous path.
    m_lutImage = nullptr;
    m_lutSize = 0;
    if (!resolved)
        return;
    // The loader opens only a regular ".cube" file of bounded size, never a FIFO or device.
    int size = 0;
    FQImage table = FQLoadCubeLUT(*resolved, size);
    if (!table || size <= 1) {
        // The chosen path and name survive a failed load; only the resolved path is dropped.
        m_lutResolvedPath = std::nullopt;
        return;
    }
    m_lutImage = std::move(table);
    m_lutSize = size;
    // Detection runs for a new path only, so a domain set by setLUTDomain survives a reload of the
    // same table. A negative answer keeps the current domain.
    if (isNew) {
        const int domain = FQDetectLUTDomain(*resolved);
        if (domain >= 0)
            m_lutDomain = domain;
    }
}

bool RawDevelopValues::setLUTDomain(int domain)
{
    // Keeps the low two bits, so the result lies in 0 to 3: 5 becomes 1.
    const int d = domain & 3;
    if (d == m_lutDomain)
        return false;
    m_lutDomain = d;
    return true;
}

bool RawDevelopValues::setPresetName(const std::optional<QString> &name)
{
    const std::optional<QString> n = nonEmpty(name);
    if (n == m_presetName)
        return false;
    m_presetName = n;
    return true;
}

// Collects the inputs the measurements depend on: slots 0 to 11 hold the sliders, 12 and 13 the
// two preserve flags. Anything new that affects a measurement belongs here too, or a cached result
// would outlive the change.
RawDevelopValues::MeasureKey RawDevelopValues::measureKey(bool zeroDesatWhite) const
{
    MeasureKey key {};
    std::copy(m_adjust.begin(), m_adjust.end(), key.begin());
    if (zeroDesatWhite)
        key[8] = 0;
    key[12] = preserveHighlights ? 1.0f : 0.0f;
    key[13] = preserveColors ? 1.0f : 0.0f;
    return key;
}

// Carries the sliders and preserveColors only. Curve, wheels, HSL and LUT stay at their defaults,
// which is why editing them calls for no new measurement and the key omits them.
FQAdjustValues RawDevelopValues::neutralMeasureValues() const
{
    FQAdjustValues v;
    std::copy(m_adjust.begin(), m_adjust.end(), v.adjust);
    v.preserveColors = preserveColors;
    return v;
}

void RawDevelopValues::resetPrintBounds()
{
    m_printL0 = 0;
    m_printL1 = 1;
}

void RawDevelopValues::ensurePrintSimBounds(const FQImage &source)
{
    if (!printSimulation || !source) {
        resetPrintBounds();
        return;
    }
    const MeasureKey key = measureKey(false);
    // The bytes are compared, so 0.0 and -0.0 differ, which costs no more than an extra
    // measurement.
    if (m_printBoundsValid && m_printBoundsSrc == source.get()
        && std::memcmp(key.data(), m_printBoundsKey.data(), sizeof(MeasureKey)) == 0)
        return;
    float l0 = 0, l1 = 1;
    if (FQPrintSimulationLevels(source, neutralMeasureValues(), preserveHighlights, l0, l1)) {
        m_printL0 = l0;
        m_printL1 = l1;
    } else {
        resetPrintBounds();
    }
    // Stored after a failure too, so the fallback range 0 to 1 is not measured again until the
    // source or key changes.
    m_printBoundsKey = key;
    m_printBoundsSrc = source.get();
    m_printBoundsValid = true;
}

void RawDevelopValues::ensureDesatWhiteMax(const FQImage &source)
{
    if (m_adjust[8] > -0.001f || !source) {
        m_desatWhiteMax = 1;
        return;
    }
    // Desat white itself is left out of the key, so dragging it does not measure again.
    const MeasureKey key = measureKey(true);
    if (m_desatBoundsValid && m_desatBoundsSrc == source.get()
        && std::memcmp(key.data(), m_desatBoundsKey.data(), sizeof(MeasureKey)) == 0)
        return;
    float anchor = 1;
    m_desatWhiteMax
        = FQDesatWhiteMax(source, neutralMeasureValues(), preserveHighlights, anchor) ? anchor : 1;
    m_desatBoundsKey = key;
    m_desatBoundsSrc = source.get();
    m_desatBoundsValid = true;
}

// Gathers the state into one value for rendering. It is not const because it may refresh the
// cached measurements on the way.
FQAdjustValues RawDevelopValues::captureValues(const FQImage &source, CaptureOptions options)
{
    FQAdjustValues v;
    std::copy(m_adjust.begin(), m_adjust.end(), v.adjust);
    v.preserveColors = preserveColors;
    v.printSim = printSimulation;
    if (m_adjust[8] < -0.001f) {
        ensureDesatWhiteMax(source);
        v.desatWhiteMax = m_desatWhiteMax;
    }
    // Without measurePrintBounds the simulation flag is still passed on, but the bounds keep the
    // defaults of FQAdjustValues.
    if (printSimulation && options.measurePrintBounds) {
        ensurePrintSimBounds(source);
        v.printL0 = m_printL0;
        v.printL1 = m_printL1;
    }
    v.cmyk = cmykSimulation;
    v.curveImage = m_curveLUT;
    v.curveOn = m_curveOn;
    // Switching a group off only withholds it from the result; the stored settings stay and return
    // when it is switched on again.
    if (wheelsEnabled)
        v.wheels = m_wheels;
    if (hslEnabled) {
        v.hslImage = m_hslLUT;
        v.hslOn = m_hslOn;
    }
    v.cmykDebug = options.withDebug ? cmykDebug : 0;
    if (lutEnabled) {
        v.lutImage = m_lutImage;
        v.lutSize = m_lutSize;
        v.lutDomain = m_lutDomain;
    }
    return v;
}

// Encodes the gains with a 1/2.2 power, then takes blue and red minus Rec. 709 luma as the two
// coordinates. Equal gains give {0, 0}. Encoded r = g = 1 and b = 0 give y = 0.9278, so the first
// coordinate is -1 / 1.1913178, about -0.839.
std::array<double, 2> RawDevelopValues::cameraWBMarkerUV() const
{
    const std::array<float, 3> gains = FQWhiteBalanceGains(m_adjust[1], m_adjust[2]);
    // A negative base with a fractional exponent would yield NaN, hence the floor at zero.
    const double r = std::pow(std::max(double(gains[0]), 0.0), 0.45454544);
    const double g = std::pow(std::max(double(gains[1]), 0.0), 0.45454544);
    const double b = std::pow(std::max(double(gains[2]), 0.0), 0.45454544);
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return { 2 * (b - y) / 1.8556 / 1.1913178, 2 * (r - y) / 1.5748 / 1.1913178 };
}

} // namespace fq
