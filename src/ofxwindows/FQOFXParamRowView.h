// One parameter's row in the plug-in parameter palette: a line of label and controls, or one line
// per component of a numeric parameter, built from the row model and showing the palette's
// current values. The controls carry their parameter's identifier as object name ("name#index"
// for sliders and fields, the bare name otherwise), which is how their actions find the
// parameter again.
#pragma once

#include "ofx/OFXParamRows.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

namespace fq {

class FQOFXCheckbox;
class FQOFXParamSlider;
class FQPaletteButton;
class FQPaletteColorWell;
class FQPalettePopUpButton;
class FQPaletteTextField;
class OFXParamsPanelController;

// Main thread only, like the palette.
class FQOFXParamRowView : public QWidget
{
    Q_OBJECT

public:
    FQOFXParamRowView(const OFXParamRow &row, const OFXParamsPanelController &controller, QWidget *parent = nullptr);

    const OFXParamRow &model() const { return m_row; }

    // The row's controls; those of other kinds stay empty.
    QList<FQOFXParamSlider *> sliders;
    QList<FQPaletteTextField *> fields; // one per numeric component, or the text parameter's one
    FQOFXCheckbox *checkbox = nullptr;
    FQPalettePopUpButton *popup = nullptr;
    FQPaletteColorWell *colorWell = nullptr;
    FQPaletteButton *button = nullptr;

    // Shows the parameter's current value in every control; sends no action.
    void refresh(const OFXParamsPanelController &controller);
    void setParamEnabled(bool enabled, bool popupEnabled);
    // Replaces the popup's items (the plug-in changed its options); the selection follows with
    // the next refresh.
    void setOptions(const QStringList &options);

private:
    void addLine(const QString &label, const QList<QWidget *> &controls);

    OFXParamRow m_row;
};

} // namespace fq
