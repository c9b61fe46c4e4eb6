// The content of the HSL-curves palette: a header with the title, the six mode buttons and the
// reset controls; the curve field; and a row of swatches, numeric fields and the delete and
// reset buttons. Follows every change of the model. Accessibility identifiers are object names.
#pragma once

#include "palettes/FQPaletteHostingView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <array>
#include <vector>

class QAbstractButton;
class QHBoxLayout;

namespace fq {

class FQPaletteButton;
class FQPaletteLabel;
class ZUNOHSLCurveBody;
class ZUNOHSLCurveField;
class ZUNOHSLCurvesVM;

class ZUNOHSLCurvesPaletteView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 460;
    static constexpr int kMinimumHeight = 250;

    explicit ZUNOHSLCurvesPaletteView(ZUNOHSLCurvesVM &model, QWidget *parent = nullptr);

    ZUNOHSLCurveBody *body() const { return m_body; }
    ZUNOHSLCurveField *inputField() const { return m_input; }
    ZUNOHSLCurveField *outputField() const { return m_output; }
    QAbstractButton *modeButton(int raw) const { return m_modeButtons[std::size_t(raw)]; }
    QAbstractButton *deleteButton() const { return m_delete; }
    FQPaletteButton *resetAllButton() const { return m_resetAll; }
    QAbstractButton *resetCurveButton() const { return m_resetCurve; }
    const std::vector<QAbstractButton *> &swatches() const { return m_swatches; }
    FQPaletteLabel *title() const { return m_title; }
    FQPaletteLabel *targetLabel() const { return m_target; }

    // A swatch's action: a neutral point at x, selected, and the gesture ended.
    void addNeutralPoint(double x);
    void deleteSelected();

private:
    void modelChanged();
    void rebuildSwatches();

    QPointer<ZUNOHSLCurvesVM> m_model;
    FQPaletteLabel *m_title;
    FQPaletteLabel *m_target;
    std::array<QAbstractButton *, 6> m_modeButtons {};
    QAbstractButton *m_resetCurve;
    ZUNOHSLCurveBody *m_body;
    QHBoxLayout *m_swatchRow;
    std::vector<QAbstractButton *> m_swatches;
    int m_swatchMode = -1;
    FQPaletteLabel *m_inputLabel;
    ZUNOHSLCurveField *m_input;
    FQPaletteLabel *m_outputLabel;
    ZUNOHSLCurveField *m_output;
    QAbstractButton *m_delete;
    FQPaletteButton *m_resetAll;
};

// The palette's root: the view over the model; when it leaves the screen an open gesture ends.
class ZUNOHSLCurvesPaletteRoot : public FQPaletteRootView
{
    Q_OBJECT

public:
    explicit ZUNOHSLCurvesPaletteRoot(ZUNOHSLCurvesVM &model, QWidget *parent = nullptr);

    ZUNOHSLCurvesPaletteView *view() const { return m_view; }

private:
    ZUNOHSLCurvesPaletteView *m_view;
};

} // namespace fq
