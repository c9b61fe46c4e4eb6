// An editor view for the window's tests: it keeps a develop state the way the view's setters leave
// it (Temperature and Tint clamped to their sliders, an unknown profile falling back to the
// default), records what the window asks of it, and hands the window's callbacks to the test.
#pragma once

#include "develop/XMPDevelopInputs.h"
#include "editor/RawEditWindowView.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <vector>

namespace fq::test {

// Stands in for the whole editor view, so window code can run without decoding or drawing. What
// the window sends ends up in public fields, as logs, counters or last values, and what the window
// asks for is read from fields the test fills in beforehand. Develop, table and plug-in setters
// share one payload, state, which is corrected when applied as a whole but written unchanged by
// the curve and wheel setters. The test plays the user through the stored callbacks. Snapshot
// answers arrive through the main dispatch queue, and the undo calls do nothing.
class FakeEditView : public RawEditWindowView
{
public:
    RawDevelopClipboard::Payload state = RawDevelopClipboard::Payload::neutral();
    std::optional<QString> presetName;
    QStringList knownProfiles { QStringLiteral("sRGB (default)"), QStringLiteral("Display P3") };
    std::vector<RawDevelopClipboard::Payload> applied;
    std::vector<int> snapshotRequests;
    QStringList statuses;
    QImage snapshot = makeSnapshot();
    std::optional<QString> lutResolvedPath;
    std::vector<RawEditLUTChoice> lutChoices;
    std::optional<QString> pluginLabel;
    std::vector<bool> interactiveParams;

    // Window side.
    QPointer<QWidget> content = new QWidget;
    // Filled by setCallbacks; a test calls these to act as the view reporting to its window.
    RawEditViewCallbacks callbacks;
    QList<QRectF> handles;
    QRectF header;
    QRectF resetAll;
    QStringList loads;
    std::optional<QString> previewSource;
    QStringList profileNames;
    // Optional, so a test can tell a window that never set it from one that set it to false.
    std::optional<bool> deepColor;
    std::optional<double> headroom;
    int renders = 0;
    bool scopeSlot = false;
    QRectF curve;
    QRectF viewport;
    QRectF scope;
    QString tool = QStringLiteral("pan");
    int resigns = 0;

    ~FakeEditView() override
    {
        // A widget the window has put under a parent is deleted by that parent, so only an
        // unparented one is deleted here. The QPointer turns null if the widget has already been
        // destroyed, which prevents a second delete.
        if (content && !content->parent())
            delete content;
    }

    static QImage makeSnapshot()
    {
        QImage image(64, 40, QImage::Format_RGBA8888);
        image.fill(Qt::darkCyan);
        return image;
    }

    // Develop state.
    RawDevelopClipboard::Payload currentPayload() const override { return state; }
    void applyPayload(const RawDevelopClipboard::Payload &payload) override
    {
        // Logged before any correction, so a test sees exactly what the window sent, while state
        // holds the corrected copy.
        applied.push_back(payload);
        state = payload;
        // Gives the list exactly 12 entries, so the clamp below can index 1 and 2 even for an
        // empty list.
        state.values.resize(12, 0.0);
        for (int index : { 1, 2 })
            state.values[size_t(index)] = std::clamp(state.values[size_t(index)], -100.0, 100.0);
        // A missing name and an unknown one end the same way, while "Display P3" is in the list
        // and is kept.
        if (!state.profileName || !knownProfiles.contains(*state.profileName))
            state.profileName = QStringLiteral("sRGB (default)");
    }
    std::optional<QString> appliedPresetName() const override { return presetName; }
    void setAppliedPresetName(const std::optional<QString> &name) override
    {
        // Both no name and an empty name clear the preset.
        presetName = name && !name->isEmpty() ? name : std::nullopt;
    }
    RawEditLUTChoice lutChoice() const override { return { state.lutPath, state.lutName, lutResolvedPath }; }
    void setLUTChoice(const RawEditLUTChoice &choice) override
    {
        lutChoices.push_back(choice);
        state.lutPath = choice.path;
        state.lutName = choice.name;
        lutResolvedPath = choice.resolvedPath;
    }
    void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion) override
    {
        snapshotRequests.push_back(longEdge);
        // Queued rather than called at once, so the window has to cope with an answer that comes
        // after its request has returned. The lambda holds its own copies of the picture and the
        // completion and does not use the view.
        DispatchQueue::main().async([picture = snapshot, completion] { completion(picture); });
    }
    void showTransientStatus(const QString &text) override { statuses.append(text); }

    // Plug-in state.
    std::optional<QString> pluginIdentifier() const override { return state.ofxPlugin; }
    void setPlugin(const std::optional<QString> &identifier, const std::optional<QString> &label) override
    {
        state.ofxPlugin = identifier;
        pluginLabel = label;
    }
    QVariantMap pluginParams() const override
    {
        // The parameters are kept as text and parsed on each read, so a value the window gets back
        // has been through formatOFXParams and parseOFXParams.
        return state.ofxParams ? ofxParameterMap(parseOFXParams(*state.ofxParams)) : QVariantMap();
    }
    void setPluginParams(const QVariantMap &params, bool interactive) override
    {
        state.ofxParams = params.isEmpty() ? std::nullopt : std::optional(formatOFXParams(ofxParamsFromMap(params)));
        // One entry per call, so a test can tell the interactive steps of a drag from the final
        // change.
        interactiveParams.push_back(interactive);
    }

    // Window side.
    QWidget *widget() override { return content; }
    void setCallbacks(RawEditViewCallbacks c) override { callbacks = std::move(c); }
    void setUndoStack(QUndoStack *) override { }
    void load(const QString &imageURL, const std::optional<QString> &source) override
    {
        loads.append(imageURL);
        // Only the latest source is kept, and a load without one clears it, whereas loads keeps
        // the whole history of image paths.
        previewSource = source;
    }
    void setColorProfiles(const QStringList &names, const QStringList &) override { profileNames = names; }
    void setDeepColorEnabled(bool enabled) override { deepColor = enabled; }
    void setEDRTargetHeadroom(double value) override { headroom = value; }
    void setNeedsRender() override { ++renders; }
    QRectF curveFrame() const override { return curve; }
    QRectF panelViewportFrame() const override { return viewport; }
    QRectF scopeFrame() const override { return scope; }
    void setScopeSlotEnabled(bool enabled) override { scopeSlot = enabled; }
    // A fixed pair that does not follow Temperature or Tint in state.
    std::array<double, 2> cameraWBMarkerUV() const override { return { 0.1, -0.2 }; }
    std::vector<float> toneCurvePoints() const override { return state.toneCurve; }
    // Written straight into the payload, so the next currentPayload already carries the new curve;
    // nothing is clamped or logged in applied.
    void setToneCurvePoints(const std::vector<float> &xy) override { state.toneCurve = xy; }
    QString activeToolID() const override { return tool; }
    QList<QRectF> cropHandleFrames() const override { return handles; }
    QRectF headerFrame() const override { return header; }
    QRectF resetAllFrame() const override { return resetAll; }
    // The next activeToolID returns this tool; no callback is fired.
    void armTool(const QString &t) override { tool = t; }
    std::vector<double> colorWheelsValues() const override { return state.colorWheels; }
    void setColorWheelsValues(const std::vector<double> &values) override { state.colorWheels = values; }
    void registerColorWheelsUndo() override { }
    std::vector<double> hslCurvePoints() const override { return state.hslCurves; }
    void setHSLCurvePoints(const std::vector<double> &values) override { state.hslCurves = values; }
    void registerHSLCurvesUndo() override { }
    void windowDidResignKey() override { ++resigns; }
};

} // namespace fq::test
