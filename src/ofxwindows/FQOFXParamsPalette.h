// The floating palette that edits one OpenFX plug-in's parameters for a raw editor window: a
// chromed palette panel around the parameter body, over the palette's model
// (OFXParamsPanelController), with the options menu, the presets menu and the window's sizing.
// Every new palette starts centred on its editor's screen; its frame is not kept.
#pragma once

#include "ofx/OFXParamsPanelController.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantMap>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace fq {

class FQOFXParamsBody;
class FQPalettePanel;

// Main thread only. A palette serves one plug-in for its whole life and deletes itself (later)
// once closed: hold it with a QPointer and never delete it.
class FQOFXParamsPalette : public QObject
{
    Q_OBJECT

public:
    using OnChanged = OFXParamsPanelController::OnChanged;

    static constexpr int kContentWidth = 380;
    static constexpr int kInitialContentHeight = 420;
    static constexpr int kMinimumWidth = 360;
    static constexpr int kMinimumHeight = 240;

    // Builds the palette for the plug-in (label: its display label, the title and the base of
    // proposed preset names), with the editor's current parameter values as given, and shows it
    // in front of `anchorWindow`, centred on that window's screen, without taking the keyboard.
    // `onChanged` gets the overrides (the values that differ from the plug-in's defaults): interim
    // while a control moves (at most every 0.1 s), final on release, on a discrete change and
    // 0.35 s after the last interim change. `onClosed` is called once when the palette closes.
    // A preset name is asked through UiServices' text prompt on `anchorWindow`'s window (none
    // once that window is gone). Each callback must hold its target weakly.
    static FQOFXParamsPalette *open(const QString &identifier, const QString &label, const QVariantMap &values,
        OnChanged onChanged, std::function<void()> onClosed, QWidget *anchorWindow);

    ~FQOFXParamsPalette() override;

    const QString &pluginIdentifier() const { return m_controller.pluginIdentifier(); }
    // The editor's values for the same plug-in: laid over the defaults; reports nothing back.
    void applyValues(const QVariantMap &values);
    // In front again, without taking the keyboard.
    void bringToFront();
    // Closes the window: an uncommitted change is reported as final, then onClosed.
    void close();
    bool isClosed() const { return m_closed; }

    // The owner's picture of the edited photo for a preset's thumbnail (long edge in pixels);
    // the completion takes a null image when there is none. Without it presets have no picture.
    void setSnapshotRequest(std::function<void(int longEdge, std::function<void(const QImage &)> completion)> request);
    // For an owner that asks for preset names its own way (completion: the name, or none).
    void setPresetNameRequest(
        std::function<void(const QString &suggested, std::function<void(std::optional<QString>)> completion)> request);

    OFXParamsPanelController &controller() { return m_controller; }
    FQPalettePanel *panel() const { return m_panel.get(); }
    FQOFXParamsBody *body() const { return m_body; }

    // The options menu of the chrome, built afresh for each click.
    std::unique_ptr<QMenu> buildOptionsMenu();
    // Expands (true) or collapses every section.
    void setAllSections(bool expanded);
    // The content height the body asks for on the window's screen.
    int preferredContentHeight() const;
    // Refits the window's height to the body, keeping its top edge where it is.
    void fitHeightToContent();
    // The presets menu under the presets button.
    void showPresetsMenu();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FQOFXParamsPalette(const QString &identifier, const QString &label, const QVariantMap &values,
        OnChanged onChanged, std::function<void()> onClosed);

    void windowWillClose();
    void centreOn(QWidget *anchorWindow);

    OFXParamsPanelController m_controller;
    std::unique_ptr<FQPalettePanel> m_panel;
    FQOFXParamsBody *m_body = nullptr;
    bool m_closed = false;
};

} // namespace fq
