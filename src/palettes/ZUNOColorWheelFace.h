// One wheel of the colour-grading palette, 160 × 140 points: a hue disc with the puck (the
// wheel's chroma offset), a left arc for the wheel's tonal zone (the master value on the Global
// wheel) and a right arc for its saturation. Every edit is written into the shared model and
// pushed to the owner at once.
#pragma once

#include "palettes/ZUNOColorWheelsVM.h"

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>
#include <utility>

class QPainter;

namespace fq {

class ZUNOPaletteDragSurface;

namespace wheel_face {

constexpr double kWidth = 160;
constexpr double kHeight = 140;
constexpr QPointF kCentre { 80, 70 };
constexpr double kDiscRadius = 56;
constexpr double kPuckRadius = 44; // distance of the puck from the centre at chroma 1
constexpr double kArcSensitivity = 96; // points of travel over an arc's whole range

// round(v × 1000) / 1000 and round(v × 100) / 100, halves away from zero.
double roundToThousandths(double value);
double roundToHundredths(double value);
// The candidate puck position, back on the unit circle when outside it, in thousandths.
std::pair<double, double> constrainedPuck(double x, double y);
// The bar's y for a value 0 … 1 (0 at y 132, 1 at y 8).
double arcY(double value);
// The left arc's zone band (low, high), none for the Global wheel.
std::optional<std::pair<double, double>> tonalBand(int index, const ZUNOColorWheelsVM::Ranges &range);
// The left arc's marker, 0 … 1.
double tonalPosition(int index, const ZUNOColorWheelsVM::Wheels &wheels,
    const ZUNOColorWheelsVM::Ranges &range);
// The zone a left-arc value (-2 … 2) sets on wheel 0, 1 or 2: (index into range, extent).
std::pair<int, double> tonalRangeForArcValue(int index, double value);
// The hue the puck points at, 0 … 1: 0 straight up (red), 0.75 straight right; 0 near the centre.
double puckHue(double x, double y);
QPointF puckCentre(double x, double y);

} // namespace wheel_face

// Main thread only. The arrow keys nudge the puck while the face has the keyboard.
class ZUNOColorWheelFace : public QWidget
{
    Q_OBJECT

public:
    enum class Arc { left, right };

    ZUNOColorWheelFace(ZUNOColorWheelsVM &model, int index, QWidget *parent = nullptr);

    int index() const { return m_index; }

    // The edits the surfaces and keys drive.
    void beginPuckDrag(QPointF point);
    void dragPuck(QPointF point);
    void endPuckDrag();
    void centrePuck();
    void keyNudge(int dx, int dy, bool shift);
    void nudgePuck(double dx, double dy);
    void beginArcDrag(Arc arc, QPointF point);
    void dragArc(Arc arc, QPointF point);
    void endArcDrag();
    void resetArc(Arc arc);
    void setTonalRange(double value);
    void selectWheel();

    bool isDraggingPuck() const { return m_puckGrab.has_value(); }
    bool isDraggingArc() const { return m_arcGrab.has_value(); }
    ZUNOPaletteDragSurface *puckSurface() const { return m_puckSurface; }
    ZUNOPaletteDragSurface *arcSurface(Arc arc) const;

    // Draws the face in its own points.
    void paintFace(QPainter &painter) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct PuckGrab {
        double x, y;
        QPointF from;
    };
    struct ArcGrab {
        double value;
        double y;
    };

    ZUNOColorWheelsVM::Wheel wheel() const;
    void writeWheel(const ZUNOColorWheelsVM::Wheel &wheel);
    void writePuck(double x, double y);
    void modelChanged();

    // What the face last showed; other wheels' edits leave it as it is.
    struct Shown {
        ZUNOColorWheelsVM::Wheel wheel;
        ZUNOColorWheelsVM::Ranges range;
        bool chroma;
        qint64 scope;
        bool operator==(const Shown &) const = default;
    };

    QPointer<ZUNOColorWheelsVM> m_model;
    int m_index;
    std::optional<Shown> m_shown;
    std::optional<PuckGrab> m_puckGrab;
    std::optional<ArcGrab> m_arcGrab;
    ZUNOPaletteDragSurface *m_puckSurface;
    ZUNOPaletteDragSurface *m_leftSurface;
    ZUNOPaletteDragSurface *m_rightSurface;
};

} // namespace fq
