/*
 * Lets an editor window drive the raw editor widget through the RawEditWindowView interface,
 * translating types while the view itself keeps the state. makeRawEditWindowView builds a view for
 * the window kind, puts it in a widget and has wrapRawEditWidget return the adapter around it.
 * Develop settings travel as one Payload: currentPayload reads it from the view and applyPayload
 * writes it back field by field, so a setting added to one has to be added to the other.
 * Rectangles, optional strings and curve points change form on the way. The adapter owns the
 * widget only while that widget has no parent.
 */
#include "editor/RawEditViewAdapter.h"

#include "develop/LUTLibrary.h"
#include "develop/XMPDevelopInputs.h"
#include "editor/FQRawEditView.h"
#include "editor/FQRawEditWidget.h"

#include <QtCore/QPointer>

namespace fq {

namespace {

using RawDevelopClipboard::Payload;

// Turns an empty string from the view into an absent value, so a payload read from the view has no
// profile name rather than an empty one.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// For slots only: right and bottom hold a width and a height here. A slot of 100, 50, 300, 200
// becomes a rectangle at (100, 50) that ends at (400, 250). Frames whose right and bottom are real
// corners must be converted as in headerFrame instead.
QRectF rectOf(const FQRect &frame)
{
    // The view answers its slots as left, top, width, height.
    return QRectF(frame.left, frame.top, frame.right, frame.bottom);
}

class ViewAdapter final : public RawEditWindowView
{
public:
    explicit ViewAdapter(FQRawEditWidget *widget)
        : m_widget(widget)
    {
    }
    // m_widget is a QPointer, so it reads null once a parent window has destroyed the widget, and
    // nothing is left to do. A widget that still has a parent is left for that parent to delete.
    ~ViewAdapter() override
    {
        // Until a window took it, the widget (and the view inside it) is this object's.
        if (m_widget && !m_widget->parent())
            delete m_widget;
    }

    // Dereferences the widget without a check, so the members that go through view() may be called
    // only while the widget lives.
    FQRawEditView &view() const { return m_widget->view(); }
    FQRawEditWidget *editWidget() const { return m_widget; }

    // ---- Develop state
    Payload currentPayload() const override
    {
        const FQRawEditView &v = view();
        const RawDevelopValues &values = v.values();
        Payload payload;
        // Widened from float to double in the view's own order; applyPayload hands the same list
        // back.
        for (float value : v.adjustmentValues())
            payload.values.push_back(double(value));
        payload.profileName = nonEmpty(v.selectedProfileName());
        payload.preserveHighlights = values.preserveHighlights;
        payload.preserveColors = values.preserveColors;
        payload.printSimulation = values.printSimulation;
        payload.cmykSimulation = values.cmykSimulation;
        payload.lutPath = values.lutPath();
        payload.lutName = values.lutName();
        payload.toneCurve = toneCurvePoints();
        payload.straighten = v.straightenDeg();
        const RawCrop crop = v.crop();
        payload.crop = { crop.left, crop.top, crop.right, crop.bottom };
        payload.lutDomain = values.lutDomain();
        payload.lutEnabled = values.lutEnabled;
        payload.ofxPlugin = v.ofxPluginIdentifier();
        // Parameters stay absent when the view has none. applyPayload turns that absence back into
        // an empty map, so the round trip also clears the parameters of an earlier state.
        if (!v.ofxParams().isEmpty())
            payload.ofxParams = formatOFXParams(ofxParamsFromMap(v.ofxParams()));
        payload.ofxEnabled = v.ofxEnabled();
        payload.colorWheels = v.colorWheelsValues();
        payload.hslCurves = v.hslCurvePoints();
        payload.wheelsEnabled = values.wheelsEnabled;
        payload.hslEnabled = values.hslEnabled;
        payload.denoise = values.denoise;
        return payload;
    }

    void applyPayload(const Payload &payload) override
    {
        FQRawEditView &v = view();
        // A curve needs two points, that is four floats. An empty or shorter list is replaced by
        // the straight line from (0, 0) to (1, 1), so a payload without a curve resets the
        // previous one instead of leaving it in place.
        const std::vector<float> curve
            = payload.toneCurve.size() >= 4 ? payload.toneCurve : std::vector<float> { 0, 0, 1, 1 };
        v.setAdjustmentValues(payload.values);
        v.setPreserveHighlights(payload.preserveHighlights);
        v.setPreserveColors(payload.preserveColors);
        v.setPrintSimulation(payload.printSimulation);
        v.setCMYKSimulation(payload.cmykSimulation);
        v.setDenoise(payload.denoise);
        // currentPayload stores only the path and the name, so the resolved location is worked out
        // again on each apply.
        v.setLUTPath(payload.lutPath, payload.lutName,
            RawDevelopClipboard::resolveLUTURL(payload.lutName, payload.lutPath));
        v.setStraightenDeg(payload.straighten);
        v.setCrop(payload.crop.left, payload.crop.top, payload.crop.right, payload.crop.bottom);
        v.setLUTDomain(int(payload.lutDomain));
        v.setLUTEnabled(payload.lutEnabled);
        // Without a labeler the identifier itself serves as the label.
        v.setOFXPluginIdentifier(
            payload.ofxPlugin, m_labeler ? m_labeler(payload.ofxPlugin) : payload.ofxPlugin);
        v.setOFXParams(payload.ofxParams ? ofxParameterMap(parseOFXParams(*payload.ofxParams)) : QVariantMap());
        v.setOFXEnabled(payload.ofxEnabled);
        // Nineteen values: twelve zeros, four ones, then 0.12, 0.22 and 0.22. They stand in for an
        // empty list, so applying a payload without wheel values does not pass an empty list to
        // the view. The list is static because it never changes.
        static const std::vector<double> neutralWheels { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0.12, 0.22, 0.22 };
        v.setColorWheelsValues(payload.colorWheels.empty() ? neutralWheels : payload.colorWheels);
        v.setHSLCurvePoints(payload.hslCurves);
        v.setWheelsEnabled(payload.wheelsEnabled);
        v.setHslEnabled(payload.hslEnabled);
        // The count is in points, not floats: the four floats of the straight line give 2.
        v.setToneCurvePoints(curve.data(), int(curve.size() / 2));
        // The name is dereferenced only when isDefaultProfileName answers false, so that function
        // has to answer true for an absent name.
        v.selectProfileNamed(RawDevelopClipboard::isDefaultProfileName(payload.profileName)
                ? QStringLiteral("sRGB (default)")
                : *payload.profileName);
    }

    std::optional<QString> appliedPresetName() const override { return view().appliedPresetName(); }
    void setAppliedPresetName(const std::optional<QString> &name) override { view().setAppliedPresetName(name); }
    RawEditLUTChoice lutChoice() const override
    {
        const RawDevelopValues &values = view().values();
        return { values.lutPath(), values.lutName(), values.lutResolvedPath() };
    }
    void setLUTChoice(const RawEditLUTChoice &choice) override
    {
        view().setLUTPath(choice.path, choice.name, choice.resolvedPath);
    }
    void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion) override
    {
        view().developedSnapshot(longEdge, std::move(completion));
    }
    void showTransientStatus(const QString &text) override { view().showTransientStatus(text); }

    // ---- Plug-in
    std::optional<QString> pluginIdentifier() const override { return view().ofxPluginIdentifier(); }
    void setPlugin(const std::optional<QString> &identifier, const std::optional<QString> &label) override
    {
        view().setOFXPluginIdentifier(identifier, label);
    }
    QVariantMap pluginParams() const override { return view().ofxParams(); }
    void setPluginParams(const QVariantMap &params, bool interactive) override
    {
        view().setOFXParams(params, interactive);
    }

    // ---- Window side
    QWidget *widget() override { return m_widget; }
    void setCallbacks(RawEditViewCallbacks c) override
    {
        // The callbacks are moved one by one into the view's own struct, which is a different
        // type. A callback added to RawEditViewCallbacks does not reach the view until it is also
        // assigned here.
        RawEditCallbacks &callbacks = view().callbacks;
        callbacks.onClose = std::move(c.onClose);
        callbacks.onSaveAlias = std::move(c.onSaveAlias);
        callbacks.onCancel = std::move(c.onCancel);
        callbacks.onXMPFileDropped = std::move(c.onXMPFileDropped);
        callbacks.onNavigate = std::move(c.onNavigate);
        callbacks.onAdjustmentsChanged = std::move(c.onAdjustmentsChanged);
        callbacks.onOpenColorWheels = std::move(c.onOpenColorWheels);
        callbacks.onOpenHSLCurves = std::move(c.onOpenHSLCurves);
        callbacks.onCurveFrameChanged = std::move(c.onCurveFrameChanged);
        callbacks.onCurveHistograms = std::move(c.onCurveHistograms);
        callbacks.onChoosePreset = std::move(c.onChoosePreset);
        callbacks.onChooseLUT = std::move(c.onChooseLUT);
        callbacks.onChooseOFX = std::move(c.onChooseOFX);
        callbacks.onOpenOFXParams = std::move(c.onOpenOFXParams);
        callbacks.onScopeFrameChanged = std::move(c.onScopeFrameChanged);
        callbacks.onScopeHistogram = std::move(c.onScopeHistogram);
        callbacks.onToolChanged = std::move(c.onToolChanged);
        callbacks.developStateStep = std::move(c.developStateStep);
    }
    void setUndoStack(QUndoStack *stack) override { m_widget->setUndoStack(stack); }
    void load(const QString &imageURL, const std::optional<QString> &previewSource) override
    {
        view().loadURL(imageURL, previewSource);
    }
    void setColorProfiles(const QStringList &names, const QStringList &paths) override
    {
        view().setColorProfileNames(names, paths);
    }
    void setDeepColorEnabled(bool enabled) override { view().setDeepColorEnabled(enabled); }
    void setEDRTargetHeadroom(double headroom) override { view().setEDRTargetHeadroom(headroom); }
    void setNeedsRender() override { view().setNeedsRender(); }
    QRectF curveFrame() const override { return rectOf(view().curveFrame()); }
    QRectF panelViewportFrame() const override { return rectOf(view().panelViewportFrame()); }
    QRectF scopeFrame() const override { return rectOf(view().scopeFrame()); }
    void setScopeSlotEnabled(bool enabled) override { view().setScopeSlotEnabled(enabled); }
    std::array<double, 2> cameraWBMarkerUV() const override { return view().cameraWBMarkerUV(); }
    std::vector<float> toneCurvePoints() const override
    {
        // Returns the points as a flat list x0, y0, x1, y1 and so on: 3 points give 6 floats. The
        // buffer is sized before the view fills it, and a negative count is taken as zero for the
        // size.
        const int count = view().values().toneCurvePointCount();
        std::vector<float> xy(size_t(std::max(count, 0)) * 2);
        view().getToneCurvePoints(xy.data(), count);
        return xy;
    }
    void setToneCurvePoints(const std::vector<float> &xy) override
    {
        // Halving the size gives the point count; a stray last float is dropped, so 7 floats pass
        // as 3 points.
        view().setToneCurvePoints(xy.data(), int(xy.size() / 2));
    }
    QString activeToolID() const override { return view().activeToolID(); }
    QList<QRectF> cropHandleFrames() const override
    {
        QList<QRectF> frames;
        // These rectangles hold corners, unlike the slots that rectOf converts: 100, 50, 300, 200
        // is 200 wide and 150 high.
        for (const FQRect &reach : view().cropHandleReaches())
            frames.append(QRectF(QPointF(reach.left, reach.top), QPointF(reach.right, reach.bottom)));
        return frames;
    }
    QRectF headerFrame() const override
    {
        const FQRect header = view().currentLayout().header;
        return QRectF(QPointF(header.left, header.top), QPointF(header.right, header.bottom));
    }
    QRectF resetAllFrame() const override
    {
        const FQRawLayout &layout = view().currentLayout();
        // The button belongs to the panel, so only the part inside the panel's viewport counts.
        // With the button from 700 to 740 and the viewport ending at 720, the frame is 20 high.
        const FQRect shown = layout.resetAll.intersected(layout.panelViewport);
        return QRectF(QPointF(shown.left, shown.top), QPointF(shown.right, shown.bottom));
    }
    void armTool(const QString &tool) override { view().armTool(tool); }
    std::vector<double> colorWheelsValues() const override { return view().colorWheelsValues(); }
    void setColorWheelsValues(const std::vector<double> &values) override { view().setColorWheelsValues(values); }
    void registerColorWheelsUndo() override { view().registerColorWheelsUndo(); }
    std::vector<double> hslCurvePoints() const override { return view().hslCurvePoints(); }
    void setHSLCurvePoints(const std::vector<double> &values) override { view().setHSLCurvePoints(values); }
    void registerHSLCurvesUndo() override { view().registerHSLCurvesUndo(); }
    void windowDidResignKey() override { view().windowDidResignKey(); }
    void setPluginLabeler(std::function<std::optional<QString>(const std::optional<QString> &)> labeler) override
    {
        m_labeler = std::move(labeler);
    }

private:
    QPointer<FQRawEditWidget> m_widget;
    // Used by applyPayload only, so it has to be set before the first payload that names a plug-in
    // is applied.
    std::function<std::optional<QString>(const std::optional<QString> &)> m_labeler;
};

} // namespace

std::unique_ptr<RawEditWindowView> makeRawEditWindowView(
    RawEditWindowKind kind, const QString &imageURL, const std::optional<QString> &previewSource)
{
    FQRawEditViewOptions options;
    // Own is the one kind that gets the Bridge engine; any other value falls to LibRaw.
    options.engine = kind == RawEditWindowKind::Own ? RawDecodeEngine::Bridge : RawDecodeEngine::LibRaw;
    auto view = std::make_unique<FQRawEditView>(imageURL, previewSource, std::move(options));
    // The widget takes over the view, and the adapter takes the widget, which has no parent yet.
    return wrapRawEditWidget(new FQRawEditWidget(std::move(view)));
}

std::unique_ptr<RawEditWindowView> wrapRawEditWidget(FQRawEditWidget *widget)
{
    return std::make_unique<ViewAdapter>(widget);
}

FQRawEditWidget *rawEditWidget(RawEditWindowView &view)
{
    // The pointer form of dynamic_cast yields null for another implementation instead of throwing,
    // and that null is passed on to the caller.
    auto *adapter = dynamic_cast<ViewAdapter *>(&view);
    return adapter ? adapter->editWidget() : nullptr;
}

} // namespace fq
