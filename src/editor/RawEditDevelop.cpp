// The editor view's develop setters: each stores through RawDevelopValues, then redraws and
// refreshes the scopes (and the plug-in pass); none of them is a user edit.
#include "editor/FQRawEditView.h"

namespace fq {

// The curve and colour wheel setters pass interactive as true, which also calls
// ofxTouchInteractive; the switches and the slider values pass false.
void FQRawEditView::afterDevelopChange(bool interactive)
{
    setNeedsRender();
    if (interactive)
        ofxTouchInteractive();
    scheduleScopeUpdate();
}

void FQRawEditView::setAdjustmentValues(const std::vector<double> &values)
{
    m_values.setAdjustmentValues(values);
    afterDevelopChange(false);
}

void FQRawEditView::resetAllDevelop()
{
    // Taken before anything changes; captured later, the step would restore the state that was
    // just reset.
    RawUndoStep putBack = callbacks.developStateStep ? callbacks.developStateStep() : RawUndoStep {};
    m_values.resetDevelop();
    // Goes through the setter, not the stored value, because turning denoise off may need a new
    // decode.
    setDenoise(false);
    m_values.resetPrintBounds();
    resetPluginSelection();
    resetGeometryForDevelopReset();
    setNeedsRender();
    scheduleScopeUpdate();
    // Runs once all values and the geometry are reset, so the host is told about the finished
    // state and not about one in between.
    notifyAdjustmentsChanged();
    RawUndoManager *undo = port().undoManager();
    // The whole reset becomes a single undo step, registered only when the callback supplied one
    // that can run.
    if (undo && putBack.run)
        undo->registerChange(QStringLiteral("Reset"), std::move(putBack));
}

// Marks a change as an edit: the preset name is dropped, a pending plug-in interaction is settled
// and the host is told. The plain setters do not call it, so code that makes an edit through them
// must do so itself, as commitCrop and endCropRotation do.
void FQRawEditView::notifyAdjustmentsChanged()
{
    if (m_values.setPresetName(std::nullopt))
        setNeedsRender();
    settleOFXInteraction();
    fqHostAdjustmentsChanged();
}

void FQRawEditView::setPreserveHighlights(bool on)
{
    if (on == m_values.preserveHighlights)
        return;
    m_values.preserveHighlights = on;
    afterDevelopChange(false);
}

void FQRawEditView::setPreserveColors(bool on)
{
    if (on == m_values.preserveColors)
        return;
    m_values.preserveColors = on;
    afterDevelopChange(false);
}

void FQRawEditView::setPrintSimulation(bool on)
{
    if (on == m_values.printSimulation)
        return;
    m_values.printSimulation = on;
    afterDevelopChange(false);
}

void FQRawEditView::setCMYKSimulation(bool on)
{
    if (on == m_values.cmykSimulation)
        return;
    m_values.cmykSimulation = on;
    afterDevelopChange(false);
}

// In the platform variant a change needs just a new frame. Otherwise the image is decoded again,
// and until that is done the full-resolution result counts as absent.
void FQRawEditView::setDenoise(bool on)
{
    if (on == m_values.denoise)
        return;
    m_values.denoise = on;
    if (isPlatformVariant()) {
        setNeedsRender();
        return;
    }
    // The generation must move on before decoding restarts, so that results still carrying the old
    // number can be recognised as stale and dropped.
    m_stages->bumpGeneration();
    m_images.haveFullRes = false;
    setStatus(RawDecodeStages::statusDevelopingPreview(m_engine));
    startDecoding();
    setNeedsRender();
}

void FQRawEditView::setAppliedPresetName(const std::optional<QString> &name)
{
    if (m_values.setPresetName(name))
        setNeedsRender();
}

void FQRawEditView::setToneCurvePoints(const float *xy, int count)
{
    // Points that m_values does not take up, reported by false, cause no redraw and no scope
    // update.
    if (!m_values.setToneCurvePoints(xy, count))
        return;
    afterDevelopChange(true);
}

void FQRawEditView::setLUTDomain(int domain)
{
    if (m_values.setLUTDomain(domain))
        afterDevelopChange(false);
}

void FQRawEditView::setLUTEnabled(bool on)
{
    if (on == m_values.lutEnabled)
        return;
    m_values.lutEnabled = on;
    afterDevelopChange(false);
}

// Does not compare with the present table, so each call redraws and updates the scopes, even with
// the same paths.
void FQRawEditView::setLUTPath(const std::optional<QString> &path,
    const std::optional<QString> &name, const std::optional<QString> &resolvedPath)
{
    m_values.setLUT(path, name, resolvedPath);
    afterDevelopChange(false);
}

void FQRawEditView::setColorWheelsValues(const std::vector<double> &values)
{
    m_values.setColorWheelsValues(values);
    afterDevelopChange(true);
}

std::vector<double> FQRawEditView::hslCurvePoints() const
{
    const std::vector<float> &points = m_values.hslPoints();
    return std::vector<double>(points.begin(), points.end());
}

void FQRawEditView::setHSLCurvePoints(const std::vector<double> &values)
{
    m_values.setHSLCurvePoints(values);
    afterDevelopChange(true);
}

void FQRawEditView::setWheelsEnabled(bool on)
{
    if (on == m_values.wheelsEnabled)
        return;
    m_values.wheelsEnabled = on;
    afterDevelopChange(false);
}

void FQRawEditView::setHslEnabled(bool on)
{
    if (on == m_values.hslEnabled)
        return;
    m_values.hslEnabled = on;
    afterDevelopChange(false);
}

// For the preview's shader, with the debug option on. The export snapshot uses
// capturedAdjustValues instead, which leaves the capture options at their defaults.
FQAdjustValues FQRawEditView::previewAdjustValues()
{
    return m_values.captureValues(m_images.scopeSource, { /*withDebug=*/true, true });
}

// Returns null when the shared effect or the image is missing, so callers need a way to draw
// without it.
std::shared_ptr<const FQDevelopShader> FQRawEditView::developShaderForImage(
    const FQImage &image, const Affine &localMatrix)
{
    std::shared_ptr<const FQDevelopEffect> effect = FQSharedDevelopEffect();
    if (!effect || !image)
        return nullptr;
    FQDevelopShaderBuilder builder(effect);
    builder.setChild("src", { image, localMatrix });
    const FQAdjustValues values = previewAdjustValues();
    // The mask has to belong to this very image, since the uncropped preview has one of its own.
    // It may be smaller than the image, hence the image size passed along. The result tells the
    // uniforms whether a mask is there.
    const bool hasMask = FQSetDevelopMaskChild(
        builder, highlightMaskFor(image), localMatrix, image->width(), image->height());
    FQSetDevelopUniforms(builder, values, /*outputLinear=*/false, m_values.preserveHighlights,
        hasMask, effectiveEDRHeadroom());
    return builder.makeShader();
}

FQAdjustValues FQRawEditView::capturedAdjustValues()
{
    return m_values.captureValues(m_images.scopeSource);
}

} // namespace fq
