// The content of the colour-grading palette: four wheel columns (header and face), a divider and
// a bottom bar with the status line and the Reset button. Usable only while an owner is bound:
// otherwise dimmed to 0.55 and disabled. Accessibility identifiers are object names.
#pragma once

#include "palettes/FQPaletteHostingView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <array>

class QAbstractButton;
class QGraphicsOpacityEffect;

namespace fq {

class FQPaletteButton;
class FQPaletteLabel;
class ZUNOColorWheelFace;
class ZUNOColorWheelsVM;

// One wheel: the header row (symbol, title, reset-wheel button) above its face; a click anywhere
// makes it the active wheel.
class ZUNOColorWheelColumn : public QWidget
{
    Q_OBJECT

public:
    ZUNOColorWheelColumn(ZUNOColorWheelsVM &model, int index, QWidget *parent = nullptr);

    ZUNOColorWheelFace *face() const { return m_face; }
    QAbstractButton *resetButton() const { return m_resetButton; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<ZUNOColorWheelsVM> m_model;
    int m_index;
    ZUNOColorWheelFace *m_face;
    QAbstractButton *m_resetButton;
};

class ZUNOColorWheelsPaletteView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 712;
    static inline const QString kHelpLine = QStringLiteral(
        "Drag the puck to grade · left arc = tonal range (luma on Global) · right arc = saturation");

    explicit ZUNOColorWheelsPaletteView(ZUNOColorWheelsVM &model, QWidget *parent = nullptr);

    ZUNOColorWheelColumn *column(int index) const { return m_columns[std::size_t(index)]; }
    FQPaletteButton *resetButton() const { return m_resetButton; }
    FQPaletteLabel *statusLine() const { return m_status; }
    double shownOpacity() const;

private:
    void modelChanged();

    QPointer<ZUNOColorWheelsVM> m_model;
    std::array<ZUNOColorWheelColumn *, 4> m_columns {};
    FQPaletteLabel *m_status;
    FQPaletteButton *m_resetButton;
    QGraphicsOpacityEffect *m_dimming;
};

// The palette's root: the view over the model; when it leaves the screen an open gesture is
// committed at once.
class ZUNOColorWheelsPaletteRoot : public FQPaletteRootView
{
    Q_OBJECT

public:
    explicit ZUNOColorWheelsPaletteRoot(ZUNOColorWheelsVM &model, QWidget *parent = nullptr);

    ZUNOColorWheelsPaletteView *view() const { return m_view; }

private:
    ZUNOColorWheelsPaletteView *m_view;
};

} // namespace fq
