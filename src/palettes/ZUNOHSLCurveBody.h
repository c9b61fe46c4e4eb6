// The curve field of the HSL-curves palette: the rendered curve of the current mode under a drag
// surface through which points are added, selected, dragged, neutralised and deleted.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

namespace fq {

class ZUNOHSLCurvesVM;
class ZUNOPaletteDragSurface;

class ZUNOHSLCurveBody : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 170;
    static constexpr double kHitDistance = 12;
    static constexpr double kDeadZone = 8;
    static constexpr double kDeleteDistance = 28;

    explicit ZUNOHSLCurveBody(ZUNOHSLCurvesVM &model, QWidget *parent = nullptr);

    // The nearest point of the current curve closer than 12 points; the earlier on ties.
    std::optional<int> hitTest(QPointF location) const;

    // The surface's handlers.
    void mouseDown(QPointF location);
    void mouseDrag(QPointF location);
    void mouseUp(QPointF location);
    void doubleClick(QPointF location);
    void rightClick(QPointF location);

    bool isDragging() const { return m_dragging.has_value(); }
    ZUNOPaletteDragSurface *surface() const { return m_surface; }
    // The image the field shows now (rendered again after every change of the model).
    QImage renderedImage();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Dragging {
        int i;
        double sx, sy;
        QPointF from;
        bool engaged;
    };

    double fieldWidth() const;
    double fieldHeight() const;
    void invalidate();

    QPointer<ZUNOHSLCurvesVM> m_model;
    ZUNOPaletteDragSurface *m_surface;
    std::optional<Dragging> m_dragging;
    QImage m_image;
    bool m_imageValid = false;
};

} // namespace fq
