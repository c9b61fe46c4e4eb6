// The model behind the HSL-curves palette: six curves of control points, the selected point, the
// histograms the curve field shows, what the palette edits, and the owner's callbacks through
// which edits leave as gestures (begin, a live change per edit with the whole flat form, commit).
#pragma once

#include "palettes/GradingGesture.h"
#include "palettes/GradingValues.h"
#include "palettes/ZUNOHSLCurveMode.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fq {

using ZUNOHSLCurvePoint = FQHSLCurvePoint;

// Main thread only; the owner's callbacks run synchronously inside the operations. Each change
// of a published value emits changed().
class ZUNOHSLCurvesVM : public QObject
{
    Q_OBJECT

public:
    struct Target {
        enum class Kind { adjustment, none, pixel };
        Kind kind = Kind::none;
        std::uint64_t adjustmentID = 0; // only for adjustment

        bool operator==(const Target &other) const
        {
            return kind == other.kind && (kind != Kind::adjustment || adjustmentID == other.adjustmentID);
        }
    };

    static constexpr int kHistogramBins = 256;
    static constexpr int kSampleCount = 256;
    using Histogram = std::vector<std::uint32_t>;
    using Histograms = std::array<Histogram, 3>; // index: the mode's histogram channel
    using Samples = std::array<double, kSampleCount>;

    using BeginGesture = GradingGesture::Begin;
    using LiveChange = GradingGesture::LiveChange;
    using Commit = GradingGesture::Commit;

    explicit ZUNOHSLCurvesVM(QObject *parent = nullptr);

    // The palette's model, created on first use and never released.
    static ZUNOHSLCurvesVM &shared();

    ZUNOHSLCurveMode mode() const { return m_mode; }
    // A different mode clears the selection.
    void setMode(ZUNOHSLCurveMode mode);
    const FQHSLCurves &curves() const { return m_curves; }
    const FQHSLCurve &currentCurve() const { return m_curves[std::size_t(m_mode)]; }
    std::optional<int> selected() const { return m_selected; }
    void setSelected(std::optional<int> index);
    const Histograms &histograms() const { return m_histograms; }
    const Histograms &histogramsBefore() const { return m_histogramsBefore; }
    bool hasLivePreview() const { return m_hasLivePreview; }
    // For a producer of image histograms: three channels of 256 bins, before and after.
    void setHistograms(const Histograms &before, const Histograms &after, bool livePreview);
    const Target &target() const { return m_target; }
    const QString &targetLabel() const { return m_targetLabel; }

    // Installs the owner's callbacks (all absent to unbind); a gesture still open is first
    // committed to the previous owner. The target follows: pixel while bound, none otherwise.
    void bind(BeginGesture begin, LiveChange live, Commit commit);
    bool isBound() const { return m_gesture.isBound(); }
    // Replaces the curves with the flat list's; ignored while a gesture is open, and a list equal
    // to the current curves keeps the selection.
    void load(const std::vector<float> &values);
    std::vector<float> flatValues() const { return hslCurvesToFlatValues(m_curves); }

    // Point edits on the current curve; coordinates are clamped to 0 … 1.
    int addPoint(double x, double y);
    void movePoint(int index, double x, double y);
    void deletePoint(int index);
    void resetCurrentCurve();
    void resetAllCurves();
    std::optional<ZUNOHSLCurvePoint> selectedPoint() const;

    // The mode's curve at x = j / 255, monotone and within 0 … 1 (hue curves wrap at 1).
    Samples curveSamples(ZUNOHSLCurveMode mode) const;

    // Sends the flat form to the owner, opening a gesture first; nothing without an owner.
    void emitLiveChange();
    // Ends an open gesture with the owner's commit.
    void closeGesture();
    bool gestureOpen() const { return m_gesture.isOpen(); }

Q_SIGNALS:
    void changed();

private:
    ZUNOHSLCurveMode m_mode = ZUNOHSLCurveMode::hueVsHue;
    FQHSLCurves m_curves;
    std::optional<int> m_selected;
    Histograms m_histograms;
    Histograms m_histogramsBefore;
    bool m_hasLivePreview = false;
    Target m_target;
    QString m_targetLabel;

    GradingGesture m_gesture;
};

} // namespace fq
