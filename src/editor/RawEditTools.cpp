// The editor view's tools (pan, zoom, crop, straighten), the camera operations it offers its input
// handlers, and the cursor the preview shows.
#include "editor/FQRawEditView.h"

#include "editor/RawEditLog.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {
constexpr uint64_t kOptionMask = 0x80000;
}

// The order decides between flags set together: crop and straighten come before a held Z key, and
// that comes before the armed pan tool. Zoom is the answer when nothing is armed.
QString FQRawEditView::activeToolID() const
{
    if (m_cropMode)
        return QStringLiteral("crop");
    if (m_straightenMode)
        return QStringLiteral("straighten");
    if (m_zKeyDown || !m_panToolArmed)
        return QStringLiteral("zoom");
    return QStringLiteral("pan");
}

// Unlike activeToolID, a held Z key wins here even over crop and straighten. In crop mode with Z
// down the tool is still "crop", yet the preview belongs to zoom.
bool FQRawEditView::zoomToolOwnsPreview() const
{
    if (m_zKeyDown)
        return true;
    if (m_panToolArmed)
        return false;
    return !m_cropMode && !m_straightenMode;
}

void FQRawEditView::notifyToolChanged()
{
    const QString tool = activeToolID();
    // The first call gets past this because nothing has been recorded yet. Later calls report only
    // a real change.
    if (m_lastNotifiedTool && *m_lastNotifiedTool == tool)
        return;
    // Recorded before the listeners run, so a nested call for the same tool ends at the check
    // above.
    m_lastNotifiedTool = tool;
    if (isPlatformVariant()) {
        if (callbacks.onToolChanged)
            callbacks.onToolChanged(tool);
        return;
    }
    fqHostToolChanged(tool);
}

void FQRawEditView::armTool(const QString &tool)
{
    if (tool == QLatin1String("crop")) {
        // Leaves the other tools' flags off. Crop mode is entered only if it is not already on, so
        // arming crop again does not restart it.
        m_panToolArmed = m_straightenMode = m_lineActive = false;
        if (!m_cropMode)
            enterCropMode();
    } else if (tool == QLatin1String("straighten")) {
        m_panToolArmed = false;
        cancelCropMode();
        m_straightenMode = true;
        m_lineActive = false;
    } else if (tool == QLatin1String("pan")) {
        cancelCropMode();
        m_straightenMode = m_lineActive = false;
        m_panToolArmed = true;
    } else {
        // Any other name, "zoom" included, ends here: zoom has no flag of its own and is the state
        // with all the others off.
        cancelCropMode();
        m_straightenMode = m_lineActive = m_panToolArmed = false;
    }
    // Follows the flag changes, since the cursor is derived from them.
    refreshZoomCursor();
    setNeedsRender();
    notifyToolChanged();
}

// --- Camera --------------------------------------------------------------------------------------

RawCameraFrame FQRawEditView::cameraFrame(const FQRawLayout &layout) const
{
    RawCameraFrame frame;
    frame.preview = layout.preview;
    // The embedded image stands in until there is a display image. With neither, the frame's image
    // size is left at its initial value.
    const FQImage image = m_images.displayImage ? m_images.displayImage : m_images.embedded;
    if (image) {
        frame.imageWidth = image->width();
        frame.imageHeight = image->height();
    }
    return frame;
}

FQRect FQRawEditView::imageRectInPreview(const FQRect &preview, int width, int height) const
{
    return FQImageRectInPreview(preview, width, height, m_camera.zoom, m_camera.panX, m_camera.panY);
}

void FQRawEditView::zoomLog(const QString &line) const
{
    if (!isPlatformVariant())
        rawEditLog(className(), line);
}

void FQRawEditView::zoomBy(double factor, double x, double y)
{
    m_camera.zoomBy(factor, x, y, cameraFrame(currentLayout()));
}

void FQRawEditView::setCameraZoom(double zoom, double x, double y)
{
    m_camera.setZoomAnchored(zoom, x, y, cameraFrame(currentLayout()));
}

void FQRawEditView::panCamera(double dx, double dy)
{
    m_camera.panBy(dx, dy, cameraFrame(currentLayout()));
}

void FQRawEditView::animateCameraApplying(const std::function<void()> &change)
{
    m_camera.animateApplying(change);
}

// A double click fits the image. A single click fits it too when option is held or the view is
// already zoomed in, and otherwise zooms around the clicked point. The change is immediate when
// the zoom tool owns the preview and animated under another tool.
void FQRawEditView::clickZoom(double x, double y, bool option, int clickCount)
{
    if (clickCount >= 2) {
        fitPreview();
        return;
    }
    const bool immediate = zoomToolOwnsPreview();
    // The small margin above 1 keeps rounding left over in the zoom from counting as zoomed in.
    if (option || m_camera.zoom > 1.001f) {
        if (immediate)
            fitPreview();
        else
            animateCameraApplying([this] { fitPreview(); });
        return;
    }
    const FQRawLayout layout = currentLayout();
    const RawCameraFrame frame = cameraFrame(layout);
    // The full width is a divisor below, so it must be positive.
    if (!frame.hasImage() || m_images.imageWidth <= 0)
        return;
    // The displayed width over the full width: the zoom at which one image pixel is one point.
    const double factor = (double(frame.imageWidth) / m_images.imageWidth)
        / std::max(double(frame.fitScale()), 0.000001) / std::max(double(m_camera.zoom), 0.000001);
    if (immediate)
        m_camera.zoomBy(factor, x, y, frame);
    else
        animateCameraApplying([this, factor, x, y, frame] { m_camera.zoomBy(factor, x, y, frame); });
}

void FQRawEditView::armZoomMode(uint64_t modifiers)
{
    zoomLog(QStringLiteral("[ZOOM] armZoomMode"));
    // Arming again while armed changes nothing, and the option state from the first call stays.
    if (m_zoomModeArmed)
        return;
    m_zoomModeArmed = true;
    m_zoomModeOptionDown = (modifiers & kOptionMask) != 0;
    refreshZoomCursor();
}

void FQRawEditView::disarmZoomMode()
{
    m_zoomModeOptionDown = false;
    m_camera.scrubActive = false;
    m_camera.scrubMoved = false;
    refreshZoomCursor();
}

// Crop and straighten show the crosshair even while Z is held. After them come the held key, the
// pan tool and the armed zoom mode, and the arrow is left for none of these.
RawCursor FQRawEditView::previewCursor() const
{
    const RawCursor zoomCursor = m_zoomModeOptionDown ? RawCursor::ZoomOut : RawCursor::ZoomIn;
    if (m_cropMode || m_straightenMode)
        return RawCursor::Crosshair;
    if (m_zKeyDown)
        return zoomCursor;
    if (m_panToolArmed)
        return RawCursor::OpenHand;
    if (m_zoomModeArmed)
        return zoomCursor;
    return RawCursor::Arrow;
}

// Callers change their flags first, because the cursor is worked out from them at this moment.
void FQRawEditView::refreshZoomCursor()
{
    port().setPreviewCursor(previewCursor());
}

} // namespace fq
