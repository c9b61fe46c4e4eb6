// The preview's camera; see RawEditCamera.h.
#include "editor/RawEditCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace fq {

namespace {

bool positiveNormal(double v)
{
    return std::isfinite(v) && std::isnormal(v) && v > 0;
}

} // namespace

// The tighter axis decides, and 0.96 leaves a small margin. A 6000 × 4000 image in a 1200 × 900
// preview gives min(0.2, 0.225) × 0.96 = 0.192 points per pixel.
float RawCameraFrame::fitScale() const
{
    if (!hasImage() || preview.width() <= 0 || preview.height() <= 0)
        return 0;
    return std::min(preview.width() / float(imageWidth), preview.height() / float(imageHeight))
        * 0.96f;
}

RawEditCamera::RawEditCamera(
    std::function<void()> render, std::function<void(const QString &)> log, RawTimerFactory timers)
    : m_render(std::move(render))
    , m_log(std::move(log))
    , m_timers(std::move(timers))
{
}

// Unlike fit, this asks for no frame, so the caller must request one. Neither of them stops a
// running animation, whose next tick writes zoom and pan again.
void RawEditCamera::reset()
{
    zoom = 1;
    panX = panY = 0;
    scrubActive = scrubMoved = false;
}

void RawEditCamera::fit()
{
    zoom = 1;
    panX = panY = 0;
    m_render();
}

void RawEditCamera::clampPan(const RawCameraFrame &frame)
{
    const float fit = frame.fitScale();
    if (!frame.hasImage() || frame.preview.isEmpty() || fit <= 0)
        return;
    const float s = fit * zoom;
    // A pan that is not finite, or an image without extent, falls back to the centred position.
    const auto clampAxis = [s](float pan, float view, float pixels) {
        const float d = s * pixels;
        if (!std::isfinite(pan) || !(d > 0))
            return 0.0f;
        // Keeps a quarter of the smaller of image and view visible on each axis. With the image
        // 2000 points wide in a 1000 point view the limit is 1500 - 250 = 1250, which leaves 250
        // points showing.
        const float limit = std::max(0.0f, (d + view) / 2 - std::min(d, view) / 4);
        return std::clamp(pan, -limit, limit);
    };
    panX = clampAxis(panX, frame.preview.width(), float(frame.imageWidth));
    panY = clampAxis(panY, frame.preview.height(), float(frame.imageHeight));
}

void RawEditCamera::panBy(double dx, double dy, const RawCameraFrame &frame)
{
    if (dx == 0 && dy == 0)
        return;
    panX += float(dx);
    panY += float(dy);
    clampPan(frame);
    m_render();
}

// Needs a zoom above 0, since it divides by the old one; both callers check that. With the centre
// at 500, the anchor at 700 and no pan, going from 1 to 2 gives 2 × (500 - 700) + 200 = -200: the
// image centre moves to 300 and the point under the anchor stays at 700. The clamp afterwards may
// still shift it.
void RawEditCamera::applyAnchoredZoom(float z, double ax, double ay, const RawCameraFrame &frame)
{
    const float old = zoom;
    const float cx = frame.preview.centerX(), cy = frame.preview.centerY();
    zoom = z;
    panX = float((double(z) / old) * (panX + cx - ax) + ax - cx);
    panY = float((double(z) / old) * (panY + cy - ay) + ay - cy);
    clampPan(frame);
    m_render();
}

void RawEditCamera::zoomBy(double factor, double ax, double ay, const RawCameraFrame &frame)
{
    if (m_log)
        m_log(QString::asprintf("[ZOOM] zoomBy %.3f (zoom %.3f)", factor, double(zoom)));
    if (!frame.hasImage() || !positiveNormal(factor))
        return;
    double z = factor * zoom;
    if (!(std::isfinite(z) && z > 0))
        z = 1;
    const float target = std::clamp(float(z), kMinZoom, kMaxZoom);
    // At a limit nothing moves and no frame is requested: at zoom 16 a factor of 1.2 gives 19.2,
    // which clamps back to 16.
    if (!(zoom > 0) || std::fabs(double(target) - zoom) < 1e-9)
        return;
    applyAnchoredZoom(target, ax, ay, frame);
}

// Unlike zoomBy, this requests a frame even when the zoom ends up unchanged, as long as there is
// an image. A target that is not finite or not above 0 counts as 1.
void RawEditCamera::setZoomAnchored(double target, double ax, double ay, const RawCameraFrame &frame)
{
    if (m_log)
        m_log(QString::asprintf("[ZOOM] setCameraZoom %.3f (was %.3f)", target, double(zoom)));
    if (!frame.hasImage())
        return;
    if (zoom > 0) {
        const double t = (std::isfinite(target) && target > 0)
            ? std::clamp(target, double(kMinZoom), double(kMaxZoom))
            : 1.0;
        const double ratio = t / zoom;
        if (std::isfinite(ratio) && ratio > 0) {
            double z = ratio * zoom;
            if (!(std::isfinite(z) && z > 0))
                z = 1;
            const float clamped = std::clamp(float(z), kMinZoom, kMaxZoom);
            if (std::fabs(double(clamped) - zoom) >= 1e-9) {
                applyAnchoredZoom(clamped, ax, ay, frame);
                return;
            }
        }
    }
    m_render();
}

void RawEditCamera::toggleDoubleClickZoom(double x, double y, const RawCameraFrame &frame)
{
    // Only a zoom within 0.001 of 1 goes to 2 about the clicked point; any other, such as 1.5,
    // returns to the centred fit.
    if (std::fabs(zoom - 1) < 0.001f)
        setZoomAnchored(2.0, x, y, frame);
    else
        fit();
}

void RawEditCamera::cancelAnimation()
{
    m_timer.reset();
}

void RawEditCamera::animateTo(float z, float x, float y)
{
    cancelAnimation();
    m_z0 = zoom;
    m_px0 = panX;
    m_py0 = panY;
    // The floor keeps the ratio in tick above 0, so its power stays defined.
    m_z1 = std::max(z, 0.0001f);
    m_px1 = x;
    m_py1 = y;
    m_animStart = Clock::now();
    if (m_timers)
        m_timer = m_timers(std::chrono::microseconds(16667), [this] { tick(); });
}

void RawEditCamera::tick()
{
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_animStart).count();
    const double t = std::clamp(elapsed / kAnimationSeconds, 0.0, 1.0);
    // Cubic ease-out: halfway through, e is 1 - 0.125 = 0.875. The zoom moves geometrically, so
    // going from 1 to 4 it is then 4^0.875, about 3.36, while the pan has covered 87.5 % of its
    // way in a straight line.
    const double e = 1 - std::pow(1 - t, 3);
    zoom = float(m_z0 * std::pow(m_z1 / std::max(m_z0, 0.0001f), e));
    panX = float(m_px0 + (m_px1 - m_px0) * e);
    panY = float(m_py0 + (m_py1 - m_py0) * e);
    m_render();
    if (t >= 1)
        m_timer.reset();
}

void RawEditCamera::animateApplying(const std::function<void()> &change)
{
    const float z = zoom, x = panX, y = panY;
    change();
    const float tz = zoom, tx = panX, ty = panY;
    // animateTo takes its starting point from these members, so the old camera must be back in
    // place before the call.
    zoom = z;
    panX = x;
    panY = y;
    animateTo(tz, tx, ty);
}

void RawEditCamera::beginScrub(double x, double y, const RawCameraFrame &frame)
{
    scrubActive = true;
    scrubMoved = false;
    scrubAnchorX = x;
    scrubAnchorY = y;
    m_scrubZoom0 = positiveNormal(zoom) ? zoom : 1.0;
    // The offset from image centre to anchor, scaled back to zoom 1, so that scrubTo can place the
    // same image point under the anchor at any zoom.
    m_scrubOffX = (x - (panX + frame.preview.centerX())) / m_scrubZoom0;
    m_scrubOffY = (y - (panY + frame.preview.centerY())) / m_scrubZoom0;
}

void RawEditCamera::scrubTo(double x, const RawCameraFrame &frame)
{
    const double dx = x - scrubAnchorX;
    // Computed from the zoom at the start of the scrub, not from the last step, so returning to
    // the anchor restores it. About 69 points to the right double the zoom.
    const double z = std::isfinite(dx) ? std::exp(0.01 * dx) * m_scrubZoom0 : m_scrubZoom0;
    zoom = std::clamp(float(z), kMinZoom, kMaxZoom);
    panX = float(scrubAnchorX - m_scrubOffX * zoom - frame.preview.centerX());
    panY = float(scrubAnchorY - m_scrubOffY * zoom - frame.preview.centerY());
    clampPan(frame);
    m_render();
}

} // namespace fq
