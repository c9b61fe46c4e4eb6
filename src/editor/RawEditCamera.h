// The preview's camera: a zoom relative to the fitted image (0.5 … 16) and a pan of the image
// centre in view points, zooming about an anchor, the pan clamp, the eased 0.28 s animation on
// the program's clock, and the scrub zoom of the zoom tool. Main thread.
#pragma once

#include "editor/FQRawLayout.h"
#include "editor/RawEditEnvironment.h"

#include <functional>
#include <memory>

namespace fq {

// The preview area and the size of the image shown in it (0 × 0 for none).
struct RawCameraFrame {
    FQRect preview;
    int imageWidth = 0;
    int imageHeight = 0;
    bool hasImage() const { return imageWidth > 0 && imageHeight > 0; }
    // Points per image pixel at zoom 1; 0 for an empty preview or no image.
    float fitScale() const;
};

class RawEditCamera
{
public:
    static constexpr float kMinZoom = 0.5f;
    static constexpr float kMaxZoom = 16.0f;
    static constexpr double kAnimationSeconds = 0.28;

    // render asks for a frame; log writes a "[ZOOM]" line (none in the LibRaw variant).
    RawEditCamera(std::function<void()> render, std::function<void(const QString &)> log,
        RawTimerFactory timers);

    float zoom = 1;
    float panX = 0;
    float panY = 0;

    void reset();
    void fit();
    void clampPan(const RawCameraFrame &frame);
    void panBy(double dx, double dy, const RawCameraFrame &frame);
    void zoomBy(double factor, double ax, double ay, const RawCameraFrame &frame);
    void setZoomAnchored(double target, double ax, double ay, const RawCameraFrame &frame);
    void toggleDoubleClickZoom(double x, double y, const RawCameraFrame &frame);

    bool animating() const { return bool(m_timer); }
    void cancelAnimation();
    void animateTo(float zoom, float panX, float panY);
    // Runs change (which moves the camera), then animates from where the camera was to where
    // change left it; frames requested meanwhile show the old camera.
    void animateApplying(const std::function<void()> &change);

    // Scrub zoom: 100 points to the right multiply the zoom by e.
    void beginScrub(double x, double y, const RawCameraFrame &frame);
    void scrubTo(double x, const RawCameraFrame &frame);
    bool scrubActive = false;
    bool scrubMoved = false;
    double scrubAnchorX = 0, scrubAnchorY = 0;

private:
    // The pan that keeps the image point under the anchor there while the zoom moves to z.
    void applyAnchoredZoom(float z, double ax, double ay, const RawCameraFrame &frame);
    void tick();

    std::function<void()> m_render;
    std::function<void(const QString &)> m_log;
    RawTimerFactory m_timers;
    std::shared_ptr<void> m_timer;
    Clock::TimePoint m_animStart;
    float m_z0 = 1, m_z1 = 1, m_px0 = 0, m_px1 = 0, m_py0 = 0, m_py1 = 0;
    double m_scrubOffX = 0, m_scrubOffY = 0, m_scrubZoom0 = 1;
};

} // namespace fq
