// The editor view as its window uses it: the widget to show, loading, the develop and plug-in
// state, colour depth, the panel slots the window lays its curve and scope views over, the tools
// and grading values its palettes drive, and the view's seventeen callbacks. The program's view
// answers it through an adapter; window tests answer it with a fake.
#pragma once

#include "editor/RawEditDevelopSurface.h"
#include "editor/RawEditEnvironment.h"
#include "editor/RawEditPlugins.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QUndoStack;
class QWidget;

namespace fq {

using RawEditHistogram = std::array<float, 64>;

// What the view reports to its window; each fires on the main thread.
struct RawEditViewCallbacks {
    std::function<void()> onClose;
    std::function<void()> onAdjustmentsChanged;
    std::function<void()> onOpenColorWheels;
    std::function<void()> onOpenHSLCurves;
    std::function<void(int64_t step)> onNavigate;
    std::function<void(const QString &tool)> onToolChanged;
    std::function<void()> onCurveFrameChanged;
    std::function<void(const RawEditHistogram &before, const RawEditHistogram &after)> onCurveHistograms;
    std::function<void()> onChooseLUT;
    std::function<void()> onSaveAlias;
    std::function<void()> onCancel;
    std::function<void(const QString &sidecarPath)> onXMPFileDropped;
    std::function<void()> onChoosePreset;
    std::function<void()> onChooseOFX;
    std::function<void()> onOpenOFXParams;
    std::function<void()> onScopeFrameChanged;
    // A square grid of `side` × `side` RGBA cells, or empty data to clear the scope.
    std::function<void(const QByteArray &rgba, int64_t side)> onScopeHistogram;
    // A step that puts back the whole develop state as it is now (plug-in and palettes included).
    std::function<RawUndoStep()> developStateStep;
};

// Main thread.
class RawEditWindowView : public RawEditDevelopSurface, public RawEditPluginSurface
{
public:
    ~RawEditWindowView() override = default;

    // The widget the window shows as its content; owned by this object until the window takes it.
    virtual QWidget *widget() = 0;
    virtual void setCallbacks(RawEditViewCallbacks callbacks) = 0;
    virtual void setUndoStack(QUndoStack *stack) = 0;

    // Another image in the same view; the preview source is developed in place of the image.
    virtual void load(const QString &imageURL, const std::optional<QString> &previewSource) = 0;
    virtual void setColorProfiles(const QStringList &names, const QStringList &paths) = 0;
    virtual void setDeepColorEnabled(bool enabled) = 0;
    virtual void setEDRTargetHeadroom(double headroom) = 0;
    virtual void setNeedsRender() = 0;

    // The panel slots in the widget's coordinates; empty when not shown.
    virtual QRectF curveFrame() const = 0;
    virtual QRectF panelViewportFrame() const = 0;
    virtual QRectF scopeFrame() const = 0;
    virtual void setScopeSlotEnabled(bool enabled) = 0;
    virtual std::array<double, 2> cameraWBMarkerUV() const = 0;
    // The tone curve as x, y pairs (all of its points), and a new one from the curve view.
    virtual std::vector<float> toneCurvePoints() const = 0;
    virtual void setToneCurvePoints(const std::vector<float> &xy) = 0;

    // Tools and the grading values the palettes edit.
    virtual QString activeToolID() const = 0;
    // While cropping, where each crop handle can be grabbed, in the widget's coordinates.
    virtual QList<QRectF> cropHandleFrames() const { return {}; }
    // The header with the tool buttons and the preset name, in the widget's coordinates.
    virtual QRectF headerFrame() const { return {}; }
    // The "Reset all" button where it shows in the panel, in the widget's coordinates.
    virtual QRectF resetAllFrame() const { return {}; }
    virtual void armTool(const QString &tool) = 0;
    virtual std::vector<double> colorWheelsValues() const = 0;
    virtual void setColorWheelsValues(const std::vector<double> &values) = 0;
    virtual void registerColorWheelsUndo() = 0;
    virtual std::vector<double> hslCurvePoints() const = 0;
    virtual void setHSLCurvePoints(const std::vector<double> &values) = 0;
    virtual void registerHSLCurvesUndo() = 0;

    // The window stopped being the active one.
    virtual void windowDidResignKey() = 0;
    // How the view names a plug-in it is given with a state (the host's label).
    virtual void setPluginLabeler(std::function<std::optional<QString>(const std::optional<QString> &)>) { }
};

} // namespace fq
