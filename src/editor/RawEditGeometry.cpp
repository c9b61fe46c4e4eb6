// The editor view's straighten angle and crop: storing them, re-deriving the working images on
// the decode queue, crop mode with its handles and rotation, and their undo steps.
#include "editor/FQRawEditView.h"

#include "develop/core/DevelopInputs.h"
#include "develop/core/Geometry.h"

#include <algorithm>
#include <cmath>

namespace fq {

// Stores the angle without reporting an edit or registering undo; endCropRotation does both
// itself. Values are held to ±45, so 50 becomes 45, and a change below 0.01 degrees is ignored to
// spare a new derivation of the images.
void FQRawEditView::setStraightenDeg(float degrees)
{
    if (!std::isfinite(degrees))
        return;
    const float d = std::clamp(degrees, -45.0f, 45.0f);
    if (std::fabs(d - m_straightenDeg) < 0.01f)
        return;
    m_straightenDeg = d;
    publishGeometry();
    rederiveWorkingImages();
    setNeedsRender();
}

void FQRawEditView::setCrop(float left, float top, float right, float bottom)
{
    RawCrop c { std::clamp(left, 0.0f, 1.0f), std::clamp(top, 0.0f, 1.0f),
        std::clamp(right, 0.0f, 1.0f), std::clamp(bottom, 0.0f, 1.0f) };
    // An inverted or nearly empty crop becomes the full frame: left 0.6 with right 0.4 gives 0, 0,
    // 1, 1. The negated test makes a NaN edge end up there too.
    if (!(c.right > c.left + 0.001f && c.bottom > c.top + 0.001f))
        c = RawCrop();
    if (std::fabs(c.left - m_cropL) <= 0.0005f && std::fabs(c.top - m_cropT) <= 0.0005f
        && std::fabs(c.right - m_cropR) <= 0.0005f && std::fabs(c.bottom - m_cropB) <= 0.0005f)
        return;
    m_cropL = c.left;
    m_cropT = c.top;
    m_cropR = c.right;
    m_cropB = c.bottom;
    // Outside crop mode the draft follows the stored crop. Inside it the draft is the user's
    // unfinished work and must not be overwritten.
    if (!m_cropMode)
        m_dragCrop = c;
    publishGeometry();
    rederiveWorkingImages();
    setNeedsRender();
}

// Expects the angle from before the change, with the new one already set, so that the step can
// read the present angle for redo before it restores the old.
void FQRawEditView::registerStraightenUndo(float oldDegrees)
{
    registerSwapUndo<float>(
        QStringLiteral("Straighten"), oldDegrees, [](FQRawEditView &v) { return v.straightenDeg(); },
        [](FQRawEditView &v, const float &degrees) { v.setStraightenDeg(degrees); });
}

void FQRawEditView::registerSlidersUndo(const QString &actionName, const std::array<float, 12> &before)
{
    // A gesture that ended where it began leaves no undo step. The comparison reads the present
    // values, so call this after the edit with values saved beforehand.
    if (before == adjustmentValues())
        return;
    registerSwapUndo<std::array<float, 12>>(
        actionName, before, [](FQRawEditView &v) { return v.adjustmentValues(); },
        [](FQRawEditView &v, const std::array<float, 12> &values) {
            v.setAdjustmentValues(std::vector<double>(values.begin(), values.end()));
        });
}

void FQRawEditView::registerCropUndo(const RawCrop &old)
{
    registerSwapUndo<RawCrop>(
        QStringLiteral("Crop"), old, [](FQRawEditView &v) { return v.crop(); },
        [](FQRawEditView &v, const RawCrop &c) { v.setCrop(c.left, c.top, c.right, c.bottom); });
}

// Starts from the full original each time, so repeated changes do not resample an image that was
// already straightened or cropped. The work runs on the decode queue and the result is installed
// on the main queue. That queue is serial, so the results of quick successive changes arrive in
// order and the newest lands last.
void FQRawEditView::rederiveWorkingImages()
{
    const FQImage original = m_images.fullOriginal;
    if (!original)
        return;
    const RawGeometry geometry = this->geometry();
    const uint64_t generation = decodeGeneration();
    const WeakRef ref = weakRef();
    const RawExecutor main = m_queues.main;
    m_queues.decode([original, geometry, generation, ref, main] {
        RawDerivedImages derived = FQRederiveFromOriginal(original, geometry);
        main([ref, generation, derived = std::move(derived)]() mutable {
            FQRawEditView *view = ref.lock();
            // The view may be gone, or a newer decode may have replaced the original these images
            // came from.
            if (!view || view->decodeGeneration() != generation)
                return;
            RawWorkingImages &w = view->m_images;
            w.fullRaster = derived.raster;
            w.displayImage = derived.display;
            // These were made with the earlier angle. They must be cleared before
            // ensureUncroppedPreview runs, which returns at once while an uncropped image is
            // present.
            w.displayUncropped = w.uncroppedHighlightMask = nullptr;
            // The new images already contain the angle, so the provisional rotation ends in the
            // same step; kept any longer, it would be added a second time.
            view->m_cropRotHold = false;
            view->m_cropRotDelta = 0;
            if (view->m_cropMode)
                view->ensureUncroppedPreview();
            w.scopeSource = derived.scopeSource;
            w.highlightMask = derived.highlightMask;
            view->scheduleScopeUpdate();
            view->setNeedsRender();
        });
    });
}

void FQRawEditView::ensureUncroppedPreview()
{
    // With a full-frame crop the ordinary display image already shows everything, so no second one
    // is made.
    if (m_images.displayUncropped || !m_images.fullOriginal || crop().isFullFrame())
        return;
    const FQImage original = m_images.fullOriginal;
    const float degrees = m_straightenDeg;
    const uint64_t generation = decodeGeneration();
    const WeakRef ref = weakRef();
    const RawExecutor main = m_queues.main;
    m_queues.decode([original, degrees, generation, ref, main] {
        // Scaled first, so crop mode never straightens the full-size image a second time.
        FQImage uncropped
            = FQStraightenImage(FQDownscaleImage(original, kRawDisplayLongEdge), degrees);
        FQImage mask = FQMakeHighlightMask(FQDownscaleImage(uncropped, kRawScopeLongEdge));
        main([ref, generation, uncropped, mask] {
            FQRawEditView *view = ref.lock();
            // Crop mode is checked again because the user may have left it while the image was
            // being made; leaveCropMode has then already dropped these images.
            if (!view || !view->m_cropMode || view->decodeGeneration() != generation)
                return;
            view->m_images.displayUncropped = uncropped;
            view->m_images.uncroppedHighlightMask = mask;
            view->setNeedsRender();
        });
    });
}

// Prefers the uncropped image in crop mode, then the display image, and falls back to the embedded
// one while no display image exists.
FQImage FQRawEditView::shownPreviewImage() const
{
    if (m_cropMode && m_images.displayUncropped)
        return m_images.displayUncropped;
    if (m_images.displayImage)
        return m_images.displayImage;
    return m_images.embedded;
}

FQImage FQRawEditView::highlightMaskFor(const FQImage &image) const
{
    // The null test matters: with no uncropped preview, a null image would equal it and get the
    // wrong mask.
    if (image && image == m_images.displayUncropped)
        return m_images.uncroppedHighlightMask;
    return m_images.highlightMask;
}

// Until the uncropped preview arrives the image shown is already cropped, and a crop drawn over it
// would be measured against the wrong frame.
bool FQRawEditView::cropOverlayReady() const
{
    return m_images.displayUncropped || crop().isFullFrame();
}

FQRect FQRawEditView::cropFrameRect(const FQRawLayout &layout) const
{
    const FQImage shown = shownPreviewImage();
    if (!shown)
        return {};
    return imageRectInPreview(layout.preview, shown->width(), shown->height());
}

FQRect FQRawEditView::cropRectInView(const FQRawLayout &layout) const
{
    return FQCropRectInFrame(cropFrameRect(layout), m_dragCrop);
}

// One square per handle, centred on its point and twice kCropHandleReach wide. The list is empty
// outside crop mode or when there is no crop rectangle to grab.
std::vector<FQRect> FQRawEditView::cropHandleReaches() const
{
    if (!m_cropMode)
        return {};
    const FQRect rect = cropRectInView(currentLayout());
    if (rect.isEmpty())
        return {};
    std::vector<FQRect> reaches;
    for (int handle = 0; handle < 8; ++handle) {
        float x = 0, y = 0;
        FQCropHandlePoint(rect, handle, x, y);
        reaches.push_back({ x - kCropHandleReach, y - kCropHandleReach, x + kCropHandleReach, y + kCropHandleReach });
    }
    return reaches;
}

void FQRawEditView::updateCropDrag(double x, double y, const FQRawLayout &layout)
{
    const FQRect frame = cropFrameRect(layout);
    if (frame.width() < 1 || frame.height() < 1)
        return;
    if (m_cropHandle < 0 || m_cropHandle > kCropMove)
        return;
    // Worked out from the crop and pointer position saved when the drag began, not from the
    // previous move, so errors do not add up and dragging back restores the start.
    m_dragCrop
        = FQCropDragged(m_cropDrag0, m_cropHandle, x, y, m_cropDragAnchorX, m_cropDragAnchorY, frame);
    setNeedsRender();
}

void FQRawEditView::beginCropRotation(double x, double y, const FQRawLayout &layout)
{
    const FQRect rect = cropRectInView(layout);
    // The centre is fixed for the whole gesture, so the angles are all measured about one point.
    m_cropRotCenterX = rect.centerX();
    m_cropRotCenterY = rect.centerY();
    m_cropRotStartDeg = m_straightenDeg;
    m_cropRotDelta = 0;
    m_cropRotHold = false;
    m_cropRotAnchorDeg = FQCropRotationAngle(x, y, m_cropRotCenterX, m_cropRotCenterY, 0);
    m_cropRotating = true;
    setNeedsRender();
}

void FQRawEditView::updateCropRotation(double x, double y, const FQRawLayout &)
{
    if (!m_cropRotating)
        return;
    // Close to the centre a tiny movement swings the angle widely, so such positions leave the
    // rotation as it was.
    if (std::hypot(x - m_cropRotCenterX, y - m_cropRotCenterY) < kCropHandleReach)
        return;
    const double a
        = FQCropRotationAngle(x, y, m_cropRotCenterX, m_cropRotCenterY, m_cropRotAnchorDeg);
    // Limits the total, not the turn: starting at 40 degrees, a turn of 10 stops at 45 and gives a
    // delta of 5.
    const float delta
        = float(std::clamp(m_cropRotStartDeg + a, -45.0, 45.0) - m_cropRotStartDeg);
    if (std::fabs(delta - m_cropRotDelta) < 0.005f)
        return;
    m_cropRotDelta = delta;
    setNeedsRender();
}

void FQRawEditView::endCropRotation()
{
    if (!m_cropRotating)
        return;
    m_cropRotating = false;
    // Read before the delta is cleared below, since the total is the start angle with the turn
    // included.
    const float total = cropRotationTotalDeg();
    if (std::fabs(total - m_cropRotStartDeg) < 0.01f) {
        m_cropRotDelta = 0;
        setNeedsRender();
        return;
    }
    const float before = m_straightenDeg;
    setStraightenDeg(total);
    // setStraightenDeg may ignore or clamp the angle, so the edit and its undo step depend on what
    // was really stored.
    if (std::fabs(m_straightenDeg - before) >= 0.005f) {
        notifyAdjustmentsChanged();
        registerStraightenUndo(m_cropRotStartDeg);
        // The re-derived images clear the hold; without an original nothing will arrive.
        if (m_images.fullOriginal)
            m_cropRotHold = true;
        else
            m_cropRotDelta = 0;
    } else if (!m_cropRotHold) {
        m_cropRotDelta = 0;
    }
    setNeedsRender();
}

void FQRawEditView::enterCropMode()
{
    m_cropMode = true;
    m_cropHandle = -1;
    m_cropRotating = m_cropRotHold = false;
    m_cropRotDelta = 0;
    m_straightenMode = m_lineActive = false;
    // Dragging works on this draft; the crop in force stays as it is until commitCrop stores the
    // draft.
    m_dragCrop = crop();
    m_panToolArmed = false;
    // The uncropped image arrives later from the decode queue, and cropOverlayReady tells when it
    // can be used.
    ensureUncroppedPreview();
    refreshZoomCursor();
    setNeedsRender();
    notifyToolChanged();
}

// Leaves m_dragCrop alone, because commitCrop still needs the draft and cancelCropMode puts it
// back itself. Redrawing and reporting the tool change are left to both callers.
void FQRawEditView::leaveCropMode()
{
    m_cropMode = false;
    m_cropHandle = -1;
    m_cropRotating = m_cropRotHold = false;
    m_cropRotDelta = 0;
    m_images.displayUncropped = m_images.uncroppedHighlightMask = nullptr;
    refreshZoomCursor();
}

void FQRawEditView::cancelCropMode()
{
    if (!m_cropMode)
        return;
    leaveCropMode();
    m_dragCrop = crop();
    setNeedsRender();
    notifyToolChanged();
}

void FQRawEditView::commitCrop()
{
    if (!m_cropMode)
        return;
    const RawCrop old = crop();
    // Crop mode must be off before setCrop runs, so that the images derived for the new crop do
    // not bring a fresh uncropped preview with them.
    leaveCropMode();
    setCrop(m_dragCrop.left, m_dragCrop.top, m_dragCrop.right, m_dragCrop.bottom);
    const RawCrop now = crop();
    // Takes over what setCrop accepted, which can differ from the draft: one that is too small has
    // become the full frame, and a tiny change has been ignored.
    m_dragCrop = now;
    // Opening crop mode and confirming without a real change counts as no edit and adds no undo
    // step.
    if (std::fabs(now.left - old.left) >= 0.0005f || std::fabs(now.top - old.top) >= 0.0005f
        || std::fabs(now.right - old.right) >= 0.0005f
        || std::fabs(now.bottom - old.bottom) >= 0.0005f) {
        notifyAdjustmentsChanged();
        registerCropUndo(old);
    }
    setNeedsRender();
    notifyToolChanged();
}

// Registers no undo of its own, as resetAllDevelop covers the whole reset with one step. Crop mode
// is cancelled first, so an unfinished draft cannot outlive the reset.
void FQRawEditView::resetGeometryForDevelopReset()
{
    cancelCropMode();
    setCrop(0, 0, 1, 1);
    setStraightenDeg(0);
    notifyToolChanged();
}

} // namespace fq
