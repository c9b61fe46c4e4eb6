// The editor view's pointer and key dispatch: which region and mode each press, drag, release,
// wheel turn, pinch and key goes to. Positions are view points, y downward.
#include "editor/FQRawEditView.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"
#include "editor/FQRawSliderSpecs.h"
#include "editor/RawEditLog.h"

#include <algorithm>
#include <cmath>

namespace fq {

// Ends gestures begun on the previous picture so that their next drag event can't act on the new
// one. An index of -1 means no slider and a code of 0 no button.
void FQRawEditView::resetInteractionForLoad()
{
    m_dragIndex = -1;
    m_pressedButton = 0;
    m_middlePanning = false;
    m_spacePanning = false;
    m_scopeWBDragging = false;
    m_probePixel.clear();
    closeProfileDropdown();
}

QString FQRawEditView::headerPresetLabel() const
{
    const std::optional<QString> &name = m_values.presetName();
    return QStringLiteral("Preset: ") + (name ? *name : QStringLiteral("—"));
}

// The rectangle follows from the measured label, so the area that takes clicks changes with the
// preset's name.
FQRect FQRawEditView::headerPresetRect(const FQRawLayout &layout) const
{
    return FQHeaderPresetRect(layout, port().textWidth(headerPresetLabel(), 13));
}

void FQRawEditView::requestClose()
{
    // The platform variant knows only the callback and skips the host. In both variants the port
    // closes the window when nobody else takes the request.
    if (isPlatformVariant()) {
        if (callbacks.onClose) {
            callbacks.onClose();
            return;
        }
        port().performClose();
        return;
    }
    if (!fqHostClose())
        port().performClose();
}

// --- Press ---------------------------------------------------------------------------------------

void FQRawEditView::mouseDown(const RawPointerEvent &e)
{
    // Stops a running camera animation first, so the gesture starts from a camera that no longer
    // moves by itself.
    m_camera.cancelAnimation();
    port().takeFocus();
    const FQRawLayout layout = currentLayout();
    m_lastMouseX = e.x;
    m_lastMouseY = e.y;

    // The cases from here on are in order of priority, and the first match takes the press. An
    // open profile list comes first and swallows the press wherever it lands: outside the list it
    // just closes it.
    if (m_profiles.open) {
        const int index = FQProfileIndexAtPoint(
            e.x, e.y, profileDropdownRect(layout), m_profiles.scroll, m_profiles.count());
        // Kept for comparison, so picking the profile already in use does not report a change.
        const int before = m_profiles.index();
        closeProfileDropdown();
        if (index >= 0) {
            selectProfileIndex(index);
            if (m_profiles.index() != before)
                notifyAdjustmentsChanged();
        }
        return;
    }
    // Both ends start at the press, giving a line of length zero. If the pointer hardly moves, the
    // release finds it shorter than 8 points and applies no correction.
    if (m_straightenMode && layout.preview.contains(e.x, e.y)) {
        m_lineActive = true;
        m_lineX1 = m_lineX2 = e.x;
        m_lineY1 = m_lineY2 = e.y;
        setNeedsRender();
        return;
    }
    const bool inPanel = layout.panel.contains(e.x, e.y);
    zoomLog(QString::asprintf("[ZOOM] mouseDown space=%d panTool=%d zKey=%d crop=%d straighten=%d "
                              "inPanel=%d",
        int(m_spaceHeld), int(m_panToolArmed), int(m_zKeyDown), int(m_cropMode),
        int(m_straightenMode), int(inPanel)));
    // Space pans whatever else is held, but the armed pan tool gives way while Z is down, so that
    // press reaches the camera scrub below. Marking the space bar as used keeps its release from
    // closing the editor, see keyUp().
    if ((m_spaceHeld || (m_panToolArmed && !m_zKeyDown)) && !inPanel) {
        m_spacePanning = m_spaceUsedForPan = true;
        m_spacePanLastX = e.x;
        m_spacePanLastY = e.y;
        port().setPreviewCursor(RawCursor::ClosedHand);
        return;
    }
    if (m_cropMode && cropOverlayReady() && layout.preview.contains(e.x, e.y)) {
        // The first click of the pair has already begun and ended an ordinary crop drag; the
        // second press commits and starts no drag.
        if (e.clickCount == 2) {
            commitCrop();
            return;
        }
        m_cropDragAnchorX = e.x;
        m_cropDragAnchorY = e.y;
        // The rectangle as it was at the press. releaseGesture() returns to it if the drag leaves
        // the crop too small.
        m_cropDrag0 = m_dragCrop;
        m_cropHandle = FQCropHandleAtPoint(e.x, e.y, cropRectInView(layout));
        if (m_cropHandle == kCropRotate)
            beginCropRotation(e.x, e.y, layout);
        setNeedsRender();
        return;
    }
    // Whether this becomes a click or a drag is open until the pointer has moved 3 points;
    // releaseGesture() zooms if it never did.
    if (!inPanel) {
        m_camera.beginScrub(e.x, e.y, cameraFrame(layout));
        return;
    }
    panelMouseDown(e, layout);
}

// Looks for the target under the pointer, from the fixed parts of the panel to the scrolling rows.
// Buttons and rows only note their code here and act on release through fireButton(), while
// sliders change at once.
void FQRawEditView::panelMouseDown(const RawPointerEvent &e, const FQRawLayout &layout)
{
    if (m_scopeSlotEnabled && layout.scopeSlot.contains(e.x, e.y)) {
        m_scopeWBDragging = true;
        m_scopeWBLastX = e.x;
        m_scopeWBLastY = e.y;
        return;
    }
    const auto press = [this](int code) {
        m_pressedButton = code;
        setNeedsRender();
    };
    // The four header tools take the codes 25 to 28, so these must stay free in the tables below.
    for (int i = 0; i < 4; ++i) {
        if (FQHeaderToolRect(layout, i).contains(e.x, e.y)) {
            press(25 + i);
            return;
        }
    }
    // Searched in order: where two rectangles overlap, the earlier entry gets the press.
    const std::pair<FQRect, int> fixed[] = { { headerPresetRect(layout), 20 },
        { layout.saveTIFF, 2 }, { layout.saveAlias, 29 }, { layout.cancel, 30 },
        { layout.saveHDR, 6 }, { layout.save, 3 }, { layout.saveTIFFsRGB, kButtonSaveTIFFsRGB } };
    for (const auto &[rect, code] : fixed) {
        if (rect.contains(e.x, e.y)) {
            press(code);
            return;
        }
    }
    // Everything below scrolls with the panel, so a row's rectangle may reach past the visible
    // part. This test keeps such hidden rows from taking a press.
    if (!layout.panelViewport.contains(e.x, e.y))
        return;
    const std::pair<FQRect, int> rows[] = { { layout.preserveHighlightsRow, 7 },
        { layout.preserveColorsRow, 8 }, { layout.filmSimulationRow, 9 },
        { layout.colorGradingOpen, 21 }, { layout.colorGradingPower, 23 },
        { layout.hslCurvesOpen, 22 }, { layout.hslCurvesPower, 24 }, { layout.presetRow, 18 },
        { layout.lutRow, 10 }, { layout.lutPower, 19 }, { layout.ofxRow, 14 },
        { layout.ofxPower, 17 }, { layout.ofxGear, 16 }, { layout.ofxParamsRow, 15 },
        { layout.printSimulationRow, 11 }, { layout.denoiseRow, 31 }, { layout.lutDomainRow, 13 },
        { layout.separationDebugRow, 12 }, { layout.profileRow, 4 }, { layout.resetAll, 1 } };
    for (const auto &[rect, code] : rows) {
        if (rect.contains(e.x, e.y)) {
            press(code);
            return;
        }
    }
    for (int i = 0; i < kRawSliderCount; ++i) {
        // The variant on LibRaw's processing takes clicks on every row it lays out.
        if (!isPlatformVariant() && FQRawSliderHidden(i))
            continue;
        if (!layout.sliderRows[std::size_t(i)].contains(e.x, e.y))
            continue;
        // A double click puts the slider back to its default. It reports the change itself and
        // clears the drag index, so the release that follows does not report it again as the end
        // of a drag.
        if (e.clickCount == 2) {
            m_values.setAdjust(i, FQRawSliderSpecs()[std::size_t(i)].defaultValue);
            m_dragIndex = -1;
            setNeedsRender();
            scheduleScopeUpdate();
            notifyAdjustmentsChanged();
            return;
        }
        // The value jumps to the pointer at the press, but the change is only reported on release,
        // once for the whole drag.
        m_dragIndex = i;
        m_values.setAdjust(i, valueForSlider(i, e.x, layout));
        setNeedsRender();
        scheduleScopeUpdate();
        return;
    }
}

// --- Drag ----------------------------------------------------------------------------------------

void FQRawEditView::mouseDragged(const RawPointerEvent &e)
{
    // The layout is computed anew for each event. The tests below then run from the crop handles
    // down to the sliders, and the first gesture found active takes the event.
    const FQRawLayout layout = currentLayout();
    if (m_cropHandle == kCropRotate) {
        updateCropRotation(e.x, e.y, layout);
        return;
    }
    // Handles from 0 to kCropMove shift or resize the crop; -1 means none is held, and rotation
    // was dealt with above.
    if (m_cropHandle >= 0 && m_cropHandle <= kCropMove) {
        updateCropDrag(e.x, e.y, layout);
        return;
    }
    if (m_lineActive) {
        m_lineX2 = e.x;
        m_lineY2 = e.y;
        const double length = std::hypot(m_lineX2 - m_lineX1, m_lineY2 - m_lineY1);
        // The same 8-point limit applies on release, so an angle is only shown for a line long
        // enough to count.
        if (length >= 8) {
            const double c = FQStraightenCorrection(m_lineX1, m_lineY1, m_lineX2, m_lineY2);
            setStatus(QString::asprintf("Straighten %+.2f° (line %.0f px)", c, length));
        }
        setNeedsRender();
        return;
    }
    if (m_spacePanning) {
        // Pans by the distance since the last event, so the stored position must be updated each
        // time. Without that, earlier movement would be added again.
        panCamera(e.x - m_spacePanLastX, e.y - m_spacePanLastY);
        m_spacePanLastX = e.x;
        m_spacePanLastY = e.y;
        return;
    }
    if (m_scopeWBDragging) {
        const double dx = e.x - m_scopeWBLastX, dy = e.y - m_scopeWBLastY;
        // Each point moves the value by 0.6 the other way: 10 points right take slider 1 from 20
        // to 14. From -97 the result would be -103 and is held at -100. The next step starts from
        // the clamped value, so turning back takes effect at once.
        m_values.setAdjust(1, float(std::clamp(m_values.adjustAt(1) - 0.6 * dx, -100.0, 100.0)));
        m_values.setAdjust(2, float(std::clamp(m_values.adjustAt(2) - 0.6 * dy, -100.0, 100.0)));
        m_scopeWBLastX = e.x;
        m_scopeWBLastY = e.y;
        setNeedsRender();
        ofxTouchInteractive();
        scheduleScopeUpdate();
        return;
    }
    if (m_camera.scrubActive) {
        // Below 3 points from the press this still counts as a click. Once set, the flag stays set
        // until release, even if the pointer returns to where it started.
        if (std::hypot(e.x - m_camera.scrubAnchorX, e.y - m_camera.scrubAnchorY) >= 3)
            m_camera.scrubMoved = true;
        if (m_camera.scrubMoved) {
            // With the zoom tool the horizontal position sets the zoom; otherwise the same drag
            // pans by the distance since the last event.
            if (zoomToolOwnsPreview())
                m_camera.scrubTo(e.x, cameraFrame(layout));
            else
                panCamera(e.x - m_lastMouseX, e.y - m_lastMouseY);
        }
    } else if (m_dragIndex >= 0) {
        const float v = valueForSlider(m_dragIndex, e.x, layout);
        // Moving along the slider without a change of value, as with a purely vertical move, costs
        // no redraw and no new scope.
        if (v != m_values.adjustAt(m_dragIndex)) {
            m_values.setAdjust(m_dragIndex, v);
            setNeedsRender();
            ofxTouchInteractive();
            scheduleScopeUpdate();
        }
    }
    // Reached by camera and slider drags; the gestures that return earlier keep their own last
    // position. It is updated before the 3-point threshold too, so a pan starts with the latest
    // step only, without a jump.
    m_lastMouseX = e.x;
    m_lastMouseY = e.y;
}

// --- Release -------------------------------------------------------------------------------------

bool FQRawEditView::isInteracting() const
{
    // A camera scrub counts only once it has moved, and a pressed button does not count at all, so
    // a plain click is not an interaction.
    return m_dragIndex >= 0 || m_scopeWBDragging || m_spacePanning || m_middlePanning
        || (m_camera.scrubActive && m_camera.scrubMoved) || m_camera.animating() || m_cropRotating
        || m_cropHandle >= 0 || m_lineActive;
}

void FQRawEditView::mouseUp(const RawPointerEvent &e)
{
    // Must be read first: releaseGesture() clears the flags it depends on.
    const bool wasInteracting = isInteracting();
    releaseGesture(e);
    // The drafts of the gesture give way to a full frame.
    if (wasInteracting)
        setNeedsRender();
}

void FQRawEditView::releaseGesture(const RawPointerEvent &e)
{
    const FQRawLayout layout = currentLayout();
    // If space is still down the hand stays open for the next pan; otherwise the cursor goes back
    // to what the current tool needs.
    if (m_spacePanning) {
        m_spacePanning = false;
        if (m_spaceHeld)
            port().setPreviewCursor(RawCursor::OpenHand);
        else
            refreshZoomCursor();
        return;
    }
    if (m_scopeWBDragging) {
        m_scopeWBDragging = false;
        // The drag changed the sliders step by step without reporting it; this is the single
        // report for the whole gesture.
        scheduleScopeUpdate();
        notifyAdjustmentsChanged();
        return;
    }
    if (m_cropHandle == kCropRotate) {
        m_cropHandle = -1;
        endCropRotation();
        return;
    }
    if (m_cropHandle >= 0 && m_cropHandle <= kCropMove) {
        // If either side is too short, the whole rectangle returns to its state at the press, not
        // just the short side.
        if (m_dragCrop.right - m_dragCrop.left < kCropMinSize
            || m_dragCrop.bottom - m_dragCrop.top < kCropMinSize)
            m_dragCrop = m_cropDrag0;
        m_cropHandle = -1;
        setNeedsRender();
        return;
    }
    if (m_lineActive) {
        // Straightening is armed for one line only: the mode ends here even if the line is too
        // short to use.
        m_lineActive = false;
        m_straightenMode = false;
        port().setPreviewCursor(RawCursor::Arrow);
        if (std::hypot(m_lineX2 - m_lineX1, m_lineY2 - m_lineY1) >= 8) {
            const double c = FQStraightenCorrection(m_lineX1, m_lineY1, m_lineX2, m_lineY2);
            // Corrections under 0.05° are dropped. Others are added to the angle already set: with
            // 1.0° in place and a line asking for 0.5°, setStraightenDeg() gets 1.5. The old angle
            // is kept for the undo step.
            if (std::fabs(c) >= 0.05) {
                const float old = m_straightenDeg;
                setStraightenDeg(float(old + c));
                notifyAdjustmentsChanged();
                registerStraightenUndo(old);
            }
        }
        setNeedsRender();
        notifyToolChanged();
        return;
    }
    if (m_camera.scrubActive) {
        m_camera.scrubActive = false;
        // The pointer never moved far enough, so this is a click. On a double click the first
        // release has already zoomed, and the second one fits the picture.
        if (!m_camera.scrubMoved) {
            if (e.clickCount < 2)
                clickZoom(e.x, e.y, (e.modifiers & rawmod::Option) != 0, e.clickCount);
            else
                fitPreview();
        }
        m_camera.scrubMoved = false;
        return;
    }
    // Copied and cleared before anything fires, so no pressed button or slider is left over while
    // fireButton() runs.
    const int code = m_pressedButton;
    const int slider = m_dragIndex;
    m_pressedButton = 0;
    m_dragIndex = -1;
    // Without a slider the press was on a button, or on nothing, which is code 0. The release
    // point goes along because it may differ from the point pressed.
    if (slider < 0) {
        fireButton(code, e.x, e.y, e.modifiers, layout);
        setNeedsRender();
        return;
    }
    setNeedsRender();
    scheduleScopeUpdate();
    notifyAdjustmentsChanged();
}

// --- Middle button, wheel, pinch -----------------------------------------------------------------

bool FQRawEditView::middleMouseDown(const RawPointerEvent &e)
{
    // Refused during a slider drag, so that two gestures do not run at once, and outside the
    // preview. False tells the caller that the press was not taken.
    if (m_dragIndex >= 0 || !currentLayout().preview.contains(e.x, e.y))
        return false;
    m_middlePanning = true;
    m_middlePanLastX = e.x;
    m_middlePanLastY = e.y;
    port().setPreviewCursor(RawCursor::ClosedHand);
    return true;
}

void FQRawEditView::middleMouseDragged(const RawPointerEvent &e)
{
    if (!m_middlePanning)
        return;
    panCamera(e.x - m_middlePanLastX, e.y - m_middlePanLastY);
    m_middlePanLastX = e.x;
    m_middlePanLastY = e.y;
}

void FQRawEditView::middleMouseUp(const RawPointerEvent &)
{
    // Releases whose press was refused end here and leave the cursor alone.
    if (!m_middlePanning)
        return;
    m_middlePanning = false;
    port().setPreviewCursor(RawCursor::Arrow);
    setNeedsRender();
}

void FQRawEditView::scrollWheel(const RawWheelEvent &e)
{
    zoomLog(QString::asprintf(
        "[ZOOM] scrollWheel dy=%.2f mods=0x%llx", e.deltaY, (unsigned long long)e.modifiers));
    m_camera.cancelAnimation();
    const FQRawLayout layout = currentLayout();
    // A line-based wheel moves ten points a line.
    const double step = e.precise ? e.deltaY : e.deltaY * 10;
    if (m_profiles.open) {
        const FQRect list = profileDropdownRect(layout);
        if (list.contains(e.x, e.y)) {
            // One line down on a line-based wheel has a deltaY of -1, so step is -10 and the list
            // scrolls 10 points further. The clamp stops it at both ends.
            m_profiles.scroll = std::clamp(float(m_profiles.scroll - step), 0.0f,
                FQProfileDropdownMaxScroll(list, m_profiles.count()));
            // The list moved under a pointer that stood still, so the entry below it has to be
            // found again.
            m_profiles.hover = FQProfileIndexAtPoint(
                e.x, e.y, list, m_profiles.scroll, m_profiles.count());
            setNeedsRender();
            return;
        }
        // Turning the wheel outside the list closes it, and the same event then goes on to scroll
        // or zoom below.
        closeProfileDropdown();
    }
    if (layout.panel.contains(e.x, e.y)) {
        setPanelScroll(float(m_panelScroll - step));
        setNeedsRender();
        // Scrolling the panel carries the curve along, so the owner has to hear of its new frame.
        if (isPlatformVariant()) {
            if (callbacks.onCurveFrameChanged)
                callbacks.onCurveFrameChanged();
        } else {
            fqHostCurveFrameChanged();
        }
        return;
    }
    constexpr uint64_t kZoomModifiers = rawmod::Control | rawmod::Option | rawmod::Command;
    // Smooth scrolling pans unless Control, Option or Command is held. A line-based wheel zooms
    // with or without them.
    if (e.precise && !(e.modifiers & kZoomModifiers)) {
        // A delta that is not finite counts as no movement, since one such value would spoil the
        // camera position.
        panCamera(std::isfinite(e.deltaX) ? e.deltaX : 0, std::isfinite(e.deltaY) ? e.deltaY : 0);
        return;
    }
    // Line wheels turn a notch at a time; a notch zooms as far as 16 points of smooth scrolling,
    // so both devices feel alike.
    const double delta = e.precise ? e.deltaY : e.deltaY * kWheelNotchPoints;
    if (delta == 0)
        return;
    // The exponential makes opposite turns cancel out: a delta of 16 gives about 1.083 and -16
    // about 0.923, whose product is 1.
    double factor = std::exp(0.005 * delta);
    // A huge delta overflows to infinity; a factor of 1 then leaves the zoom as it is.
    if (!std::isfinite(factor))
        factor = 1;
    zoomBy(factor, e.x, e.y);
}

void FQRawEditView::magnify(double magnification, double x, double y)
{
    if (!currentLayout().preview.contains(x, y))
        return;
    // A pinch of 0.1 enlarges by 1.1. At -1 or below the factor would be zero or negative, so 0.05
    // is the floor.
    double factor = 1 + magnification;
    if (!std::isfinite(factor) || factor < 0.05)
        factor = 0.05;
    zoomBy(factor, x, y);
}

// --- Hover ---------------------------------------------------------------------------------------

void FQRawEditView::mouseMoved(double x, double y)
{
    const FQRawLayout layout = currentLayout();
    // While the list is open, movement only changes its highlighted entry; crop cursor and pixel
    // readout wait until it closes.
    if (m_profiles.open) {
        const int hover = FQProfileIndexAtPoint(
            x, y, profileDropdownRect(layout), m_profiles.scroll, m_profiles.count());
        if (hover != m_profiles.hover) {
            m_profiles.hover = hover;
            setNeedsRender();
        }
        return;
    }
    if (m_cropMode && layout.preview.contains(x, y))
        port().setPreviewCursor(FQCropHandleAtPoint(x, y, cropRectInView(layout)) == kCropRotate
                ? RawCursor::Rotate
                : RawCursor::Crosshair);
    updateProbeAt(x, y, layout);
}

void FQRawEditView::mouseExited()
{
    if (m_profiles.open && m_profiles.hover >= 0) {
        m_profiles.hover = -1;
        setNeedsRender();
    }
    if (!m_probePixel.isEmpty()) {
        m_probePixel.clear();
        setNeedsRender();
    }
}

void FQRawEditView::updateProbeAt(double x, double y, const FQRawLayout &layout)
{
    QString text;
    // The full raster is preferred, and the embedded picture serves only if it is linear. With
    // neither, the readout stays empty.
    const FQImage source = m_images.fullRaster
        ? m_images.fullRaster
        : (m_images.embeddedLinear ? m_images.embedded : nullptr);
    if (!m_cropMode && source && layout.preview.contains(x, y)) {
        const int w = source->width(), h = source->height();
        const FQRect r = imageRectInPreview(layout.preview, w, h);
        if (r.contains(x, y)) {
            // Scales from view points to pixels: with 4000 columns shown across 400 points, a
            // pointer 100 points from the left reads column 1000. The clamp keeps the far edge,
            // where the result would be w, inside the picture.
            const int col = std::clamp(int(std::floor((x - r.left) / r.width() * w)), 0, w - 1);
            const int row = std::clamp(int(std::floor((y - r.top) / r.height() * h)), 0, h - 1);
            // Only this one pixel is developed, with the preview's adjustments, so the readout
            // shows processed values without rendering the whole picture.
            const FQImage pixel = source->subset(col, row, col + 1, row + 1);
            DevelopedPixels out;
            int32_t ow = 0, oh = 0;
            if (pixel
                && FQRenderDevelopRaster(pixel, previewAdjustValues(),
                    m_values.preserveHighlights, out, ow, oh)
                && ow == 1 && oh == 1) {
                const auto channel = [&out](int c) {
                    // Out-of-range values are clamped before scaling: 0.5 gives 127.5 and reads
                    // 128, and anything above 1 reads 255.
                    return int(std::lround(std::clamp(FQHalfToFloat(out[std::size_t(c)]), 0.0f, 1.0f)
                        * 255));
                };
                text = QStringLiteral("R %1  G %2  B %3").arg(channel(0)).arg(channel(1)).arg(channel(2));
            }
        }
    }
    // The text is empty throughout crop mode, so a readout left from before is cleared once and
    // later moves stop here.
    if (m_cropMode && m_probePixel.isEmpty())
        return;
    if (text != m_probePixel) {
        m_probePixel = text;
        setNeedsRender();
    }
}

// --- Keys ----------------------------------------------------------------------------------------

bool FQRawEditView::keyDown(const RawKeyEvent &e)
{
    // The result says whether the key was taken; false leaves it to whoever passed the event on.
    // Several keys are taken on repeat without acting again.
    const bool command = e.modifiers & rawmod::Command;
    const bool control = e.modifiers & rawmod::Control;
    if (e.keyCode == rawkey::Z)
        zoomLog(QString::asprintf("[ZOOM] keyDown Z repeat=%d mods=0x%llx firstResp=%s",
            int(e.isRepeat), (unsigned long long)e.modifiers, "FQRawEditWidget"));
    switch (e.keyCode) {
    case rawkey::S:
        if (!command)
            return false;
        saveDevelopedTIFF();
        return true;
    case rawkey::Z:
        if (command) {
            // The key counts as handled even without an undo manager, so it does not go on to the
            // plain Z behaviour.
            if (RawUndoManager *undo = port().undoManager()) {
                if (e.modifiers & rawmod::Shift)
                    undo->redo();
                else
                    undo->undo();
            }
            return true;
        }
        if (control)
            return false;
        if (m_profiles.open) {
            closeProfileDropdown();
            return true;
        }
        // Holding Z repeats the key; arming on each repeat would restart the zoom mode again and
        // again.
        if (!e.isRepeat) {
            m_zKeyDown = true;
            notifyToolChanged();
            refreshZoomCursor();
            armZoomMode(e.modifiers);
        }
        return true;
    case rawkey::C:
        if (control || command)
            return false;
        // C leaves crop mode without committing; Return or a double click commits. Acting on
        // repeats would flip the mode on and off while the key is held.
        if (!e.isRepeat) {
            if (m_cropMode)
                cancelCropMode();
            else
                enterCropMode();
        }
        return true;
    case rawkey::R:
        if (command)
            return false;
        resetAllDevelop();
        return true;
    case rawkey::Equal:
    case rawkey::KeypadPlus:
    case rawkey::Minus:
    case rawkey::KeypadMinus: {
        if (!command && !control)
            return false;
        const FQRect preview = currentLayout().preview;
        const bool in = e.keyCode == rawkey::Equal || e.keyCode == rawkey::KeypadPlus;
        // The two factors are inverses, so one step in and one step out cancel, both around the
        // centre of the preview.
        zoomBy(in ? 2.0 : 0.5, preview.centerX(), preview.centerY());
        return true;
    }
    case rawkey::Digit0:
        if (!command)
            return false;
        animateCameraApplying([this] { fitPreview(); });
        return true;
    case rawkey::Return:
    case rawkey::KeypadEnter:
        if (!m_cropMode)
            return false;
        commitCrop();
        return true;
    case rawkey::L:
        if (command)
            return false;
        if (!e.isRepeat) {
            // Crop, straighten and the pan tool all want presses in the preview, so turning
            // straightening on switches the others off. L pressed again leaves the mode, and a
            // half-drawn line is dropped.
            cancelCropMode();
            m_straightenMode = !m_straightenMode;
            m_lineActive = false;
            if (m_straightenMode)
                m_panToolArmed = false;
            refreshZoomCursor();
            setNeedsRender();
            notifyToolChanged();
        }
        return true;
    case rawkey::Space:
        if (m_profiles.open) {
            closeProfileDropdown();
            return true;
        }
        if (!e.isRepeat && !m_spaceHeld) {
            m_spaceHeld = true;
            // Cleared at each new press of the bar and set by mouseDown() when it pans; keyUp()
            // uses it to tell a tap from a pan.
            m_spaceUsedForPan = false;
            if (!m_spacePanning)
                port().setPreviewCursor(RawCursor::OpenHand);
        }
        return true;
    case rawkey::Escape:
        // Each press leaves one level, innermost first: the open list, then crop mode, and only
        // then the editor itself.
        if (m_profiles.open)
            closeProfileDropdown();
        else if (m_cropMode)
            cancelCropMode();
        else
            requestClose();
        return true;
    case rawkey::Left:
    case rawkey::Right: {
        if (m_profiles.open) {
            closeProfileDropdown();
            return true;
        }
        const bool canNavigate
            = isPlatformVariant() ? bool(callbacks.onNavigate) : fqHostCanNavigate();
        // Without anyone to navigate, the arrow key stays unhandled.
        if (!canNavigate)
            return false;
        // While a save is running the step is refused but the key is still taken, so the picture
        // being saved stays open.
        if (m_saving) {
            setStatus(QStringLiteral("Saving…"));
            return true;
        }
        const int64_t step = e.keyCode == rawkey::Left ? -1 : 1;
        if (isPlatformVariant())
            callbacks.onNavigate(step);
        else
            fqHostNavigate(step);
        return true;
    }
    default:
        return false;
    }
}

bool FQRawEditView::keyUp(const RawKeyEvent &e)
{
    if (e.keyCode == rawkey::Z) {
        m_zKeyDown = false;
        notifyToolChanged();
        refreshZoomCursor();
        // The scrub is tested as well because one may still be running after the mode itself is no
        // longer armed.
        if (m_zoomModeArmed || m_camera.scrubActive)
            disarmZoomMode();
        return true;
    }
    if (e.keyCode == rawkey::Space && m_spaceHeld) {
        m_spaceHeld = false;
        // If the bar is let go in the middle of a pan, the pan goes on until the mouse button is
        // released, and releaseGesture() then sets the cursor.
        if (!m_spacePanning) {
            refreshZoomCursor();
            // A tap of the space bar closes the editor.
            if (!m_spaceUsedForPan)
                requestClose();
        }
        return true;
    }
    return false;
}

void FQRawEditView::flagsChanged(uint64_t modifiers)
{
    // Option matters here only while zoom mode is armed, and the cursor is refreshed only when its
    // state really changes.
    if (!m_zoomModeArmed)
        return;
    const bool option = (modifiers & rawmod::Option) != 0;
    if (option == m_zoomModeOptionDown)
        return;
    m_zoomModeOptionDown = option;
    refreshZoomCursor();
}

// The release of a held key may go elsewhere once focus is lost. Without this reset the view would
// take space as still held and pan on the next press.
void FQRawEditView::resignFirstResponder()
{
    disarmZoomMode();
    m_spaceHeld = false;
    m_spacePanning = false;
}

} // namespace fq
