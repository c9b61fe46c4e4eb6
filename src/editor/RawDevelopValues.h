// The develop state the editor view edits: twelve values, five switches, the tone curve, the
// lookup table, the colour wheels and HSL curves and the applied preset's name, with the two
// measurements of the image the develop program needs (print-simulation bounds and the "Desat
// white" anchor), cached per source image and inputs. Main thread only; no rendering here.
#pragma once

#include "develop/core/DevelopInputs.h"

#include <QtCore/QString>

#include <array>
#include <optional>
#include <vector>

namespace fq {

class RawDevelopValues
{
public:
    // The identity tone curve is two points (0, 0), (1, 1), or three with the mid point for the
    // variant that decodes through LibRaw's own processing.
    explicit RawDevelopValues(bool threePointCurve = false);

    // Every field back to its neutral value, as a load or a reset leaves it (the denoise switch
    // and the measurement caches are the caller's and stay).
    void resetDevelop();

    // Values by index: a NaN or infinite element leaves its value, others are clamped to the
    // slider's range; elements past 12 are ignored and values past the list keep theirs.
    void setAdjustmentValues(const std::vector<double> &values);
    const std::array<float, 12> &adjust() const { return m_adjust; }
    void setAdjust(int index, float value);
    float adjustAt(int index) const;

    bool preserveHighlights = true;
    bool preserveColors = true;
    bool printSimulation = false; // shown as "Film simulation"
    bool cmykSimulation = false; // shown as "Print simulation"
    bool denoise = false;
    int32_t cmykDebug = 0;

    // Tone curve from count (x, y) pairs; false (nothing changed) for no points or count < 2.
    bool setToneCurvePoints(const float *xy, int count);
    int toneCurvePointCount() const { return int(m_curveXs.size()); }
    // Copies the first min(capacity, count) points when xy is given; answers the count.
    int getToneCurvePoints(float *xy, int capacity) const;
    const std::vector<float> &curveXs() const { return m_curveXs; }
    const std::vector<float> &curveYs() const { return m_curveYs; }
    const FQImage &curveLUT() const { return m_curveLUT; }
    bool curveOn() const { return m_curveOn; }

    // The nineteen colour-wheel numbers (x ×4, y ×4, luma ×4, sat ×4, range ×3).
    std::vector<double> colorWheelsValues() const;
    void setColorWheelsValues(const std::vector<double> &values);
    void resetColorWheels();
    const FQColorWheels &wheels() const { return m_wheels; }
    bool wheelsEnabled = true;

    // The flat HSL point list (per curve: count, then count x, y pairs).
    const std::vector<float> &hslPoints() const { return m_hslPoints; }
    void setHSLCurvePoints(const std::vector<double> &values);
    const FQImage &hslLUT() const { return m_hslLUT; }
    bool hslOn() const { return m_hslOn; }
    bool hslEnabled = true;

    // Lookup table: an empty text counts as none. A changed path turns the table on and detects
    // its domain; a failed load keeps path and name but no resolved path.
    void setLUT(const std::optional<QString> &path, const std::optional<QString> &name,
        const std::optional<QString> &resolvedPath);
    const std::optional<QString> &lutPath() const { return m_lutPath; }
    const std::optional<QString> &lutName() const { return m_lutName; }
    const std::optional<QString> &lutResolvedPath() const { return m_lutResolvedPath; }
    const FQImage &lutImage() const { return m_lutImage; }
    int lutSize() const { return m_lutSize; }
    // Only the two low bits count; answers whether the domain changed.
    bool setLUTDomain(int domain);
    int lutDomain() const { return m_lutDomain; }
    bool lutEnabled = true;

    // The applied preset; an empty name counts as none. Answers whether it changed.
    bool setPresetName(const std::optional<QString> &name);
    const std::optional<QString> &presetName() const { return m_presetName; }

    // Measurements on the scope source (identity compared, never retained).
    void ensurePrintSimBounds(const FQImage &source);
    void ensureDesatWhiteMax(const FQImage &source);
    float printL0() const { return m_printL0; }
    float printL1() const { return m_printL1; }
    float desatWhiteMax() const { return m_desatWhiteMax; }
    void resetPrintBounds();

    // The develop inputs as the preview, probe, scopes, plug-in pass, snapshots and export take
    // them: the anchor measured first, then the print bounds (unless left to the develop step),
    // switched-off groups neutral; the separation-debug mode only where asked for.
    struct CaptureOptions {
        bool withDebug = false;
        bool measurePrintBounds = true;
    };
    FQAdjustValues captureValues(const FQImage &source, CaptureOptions options);
    FQAdjustValues captureValues(const FQImage &source) { return captureValues(source, {}); }

    // The camera white-balance point (u, v) of Temperature and Tint on the vectorscope.
    std::array<double, 2> cameraWBMarkerUV() const;

private:
    using MeasureKey = std::array<float, 14>;
    MeasureKey measureKey(bool zeroDesatWhite) const;
    FQAdjustValues neutralMeasureValues() const;

    bool m_threePointCurve;
    std::array<float, 12> m_adjust {};
    std::vector<float> m_curveXs, m_curveYs;
    FQImage m_curveLUT;
    bool m_curveOn = false;
    FQColorWheels m_wheels;
    std::vector<float> m_hslPoints;
    FQImage m_hslLUT;
    bool m_hslOn = false;
    std::optional<QString> m_lutPath, m_lutName, m_lutResolvedPath, m_presetName;
    FQImage m_lutImage;
    int m_lutSize = 0;
    int m_lutDomain = 0;

    float m_printL0 = 0, m_printL1 = 1;
    bool m_printBoundsValid = false;
    MeasureKey m_printBoundsKey {};
    const void *m_printBoundsSrc = nullptr;
    float m_desatWhiteMax = 1;
    bool m_desatBoundsValid = false;
    MeasureKey m_desatBoundsKey {};
    const void *m_desatBoundsSrc = nullptr;
};

} // namespace fq
