// The body of the plug-in parameter palette: the presets bar, the scrolling stack of collapsible
// sections for the plug-in's parameter groups with one row per parameter, and the footer with
// "Reset to defaults" and the status line. It hands the controls' actions to the palette's model
// and follows what the model tells it (values, enabled states, options, hidden rows, status).
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "palettes/FQPaletteControls.h"

#include <functional>

namespace fq {

class FQOFXParamRowView;
class FQOFXParamSlider;
class FQPaletteButton;
class FQPaletteLabel;
class FQPaletteSectionStack;
class FQPaletteStackScrollView;
class OFXParamsPanelController;

// Main thread only. The model must outlive the body.
class FQOFXParamsBody : public QWidget
{
    Q_OBJECT

public:
    explicit FQOFXParamsBody(OFXParamsPanelController &controller, QWidget *parent = nullptr);
    ~FQOFXParamsBody() override;

    // The presets button was clicked.
    std::function<void()> onPresetsClicked;
    // Rows were hidden or shown, or sections collapsed or expanded: the window refits its height.
    std::function<void()> onLayoutChanged;

    QWidget *presetsBar() const { return m_presetsBar; }
    FQPaletteButton *presetsButton() const { return m_presetsButton; }
    FQPaletteStackScrollView *scroll() const { return m_scroll; }
    FQPaletteSectionStack *sections() const { return m_sections; }
    FQPaletteButton *resetButton() const { return m_resetButton; }
    FQPaletteLabel *statusLabel() const { return m_statusLabel; }
    // The row of a parameter that has one.
    FQOFXParamRowView *row(const QString &name) const { return m_rows.value(name); }

    // The heights the window is fitted to: the presets bar and the stack with its visible rows.
    int presetsBarHeight() const;
    int stackHeight() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPresetsBar();
    void buildRows();
    void buildFooter();
    void connectControls(FQOFXParamRowView &row);
    void followModel();
    void showStatus();

    // Control actions: the control's identifier names the parameter and component.
    void sliderChanged(FQOFXParamSlider *slider, bool mouseUp);
    void textFieldChanged(QWidget *field, const QString &text);
    void checkboxChanged(QWidget *checkbox, bool on);
    void popupChanged(QWidget *popup, int index);
    void colorChanged(FQPaletteColorWell *well, bool mouseUp);
    void pushButtonPressed(QWidget *button);

    OFXParamsPanelController &m_controller;
    QWidget *m_presetsBar = nullptr;
    FQPaletteButton *m_presetsButton = nullptr;
    FQPaletteStackScrollView *m_scroll = nullptr;
    FQPaletteSectionStack *m_sections = nullptr;
    FQPaletteButton *m_resetButton = nullptr;
    FQPaletteLabel *m_statusLabel = nullptr;
    QHash<QString, FQOFXParamRowView *> m_rows;
    // The colour well whose chooser is being dragged in: its release ends the drag.
    QPointer<FQPaletteColorWell> m_draggedWell;
};

} // namespace fq
