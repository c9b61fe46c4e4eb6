// The vectorscope the raw editor windows float over their editor view: a circular graticule
// (outer circle, ticks every 2° and 10°, axes, the skin-tone line, target boxes lettered for the
// primary and secondary colours), the image's density picture drawn additively inside the circle,
// the camera white balance's marker and a centre cross. It takes no mouse input: clicks reach
// the editor view underneath.
#pragma once

#include "palettes/FQScopeRendererView.h"

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <cstdint>

namespace fq {

// The settings key that chooses the back end: "nanovg" (the default and any unknown value),
// "wgpu" (not in this build: the scope falls back to the drawn one) or "off".
inline const QString kRawScopeBackendKey = QStringLiteral("RawScopeBackend");

enum class ScopeBackend { off = 0, drawn = 1, wgpu = 2 };

ScopeBackend scopeBackendFromName(const QString &name);

// Main thread only.
class FQScopeView : public QWidget, public FQScopeRendererView
{
    Q_OBJECT

public:
    // Pictures larger than this per side are refused (the editor sends 256 × 256).
    static constexpr int kMaximumPictureSide = 4096;

    explicit FQScopeView(QWidget *parent = nullptr);

    void updateHistogram(QByteArrayView rgba, int width, int height) override;
    QString backendName() const override { return QStringLiteral("nanovg"); }
    void setWBMarker(float u, float v, bool valid) override;
    bool answersWBMarker() const override { return true; }
    QWidget *scopeWidget() override { return this; }

    bool hasPicture() const { return m_haveHist; }
    // The picture as last drawn: recreated when a picture of another size arrives, updated in
    // place otherwise, dropped at the first draw after the picture was removed.
    const QImage &pictureImage() const { return m_histImage; }
    // Draw requests made so far (repeated identical markers make none).
    int drawRequests() const { return m_drawRequests; }

    // R = max(min(W, H) / 2 − 5, 4).
    static double scopeRadius(double width, double height);
    // Draws the scope at the view's size in its own points; nothing below 8 × 8.
    void drawScope(QPainter &painter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleDraw();
    void syncHistogramImage();

    QByteArray m_hist;
    int m_histW = 0;
    int m_histH = 0;
    bool m_haveHist = false;
    QImage m_histImage;
    float m_wbU = 0;
    float m_wbV = 0;
    bool m_wbValid = false;
    int m_drawRequests = 0;
};

// A drawn scope for the drawn back end; none for the others (wgpu is not in this build).
FQScopeView *makeScopeView(ScopeBackend backend, QWidget *parent = nullptr);
// The scope a window shows for the setting's value: none for "off", the drawn scope otherwise
// (also for "wgpu", which falls back to it).
FQScopeRendererView *makeScopeViewForSetting(const QString &value, QWidget *parent = nullptr);
// The value of "RawScopeBackend" in Defaults, "nanovg" when unset.
QString scopeBackendSetting();

} // namespace fq
