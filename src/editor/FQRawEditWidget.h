// The raw editor view on screen: a QOpenGLWidget that shows an FQRawEditView, forwards its events
// to it (keys by their place on the keyboard), and draws its frames: the preview with the develop
// program in the widget's context, the panel and overlays painted with QPainter into cached images
// redrawn only when what they show changed.
#pragma once

#include "editor/FQRawEditView.h"

#include <QtCore/QPointF>
#include <QtOpenGLWidgets/QOpenGLWidget>

#include <memory>
#include <optional>

class QMimeData;
class QUndoStack;

namespace fq {

class RawPreviewRenderer;
class RawUndoStack;
enum class RawPreviewDevelopPath;

class FQRawEditWidget : public QOpenGLWidget, private RawEditPort
{
    Q_OBJECT
public:
    explicit FQRawEditWidget(std::unique_ptr<FQRawEditView> view, QWidget *parent = nullptr);
    // A view of the image (and, offline, of its cached render).
    explicit FQRawEditWidget(const QString &imagePath,
        const std::optional<QString> &previewSource = {}, QWidget *parent = nullptr);
    ~FQRawEditWidget() override;

    FQRawEditView &view() { return *m_view; }
    // The window's undo stack for the straighten, crop and grading steps.
    void setUndoStack(QUndoStack *stack);

    // Frames drawn so far (tests and benchmarks wait on it).
    int framesDrawn() const { return m_framesDrawn; }
    // Where the preview is developed: chosen from the GL renderer when the context is made; tests
    // and benchmarks set it to compare both paths (kept across a new context).
    RawPreviewDevelopPath previewDevelopPath() const;
    void setPreviewDevelopPathForTesting(RawPreviewDevelopPath path);
    // The cursor the widget shows now: the tool's over the preview, the arrow over the side panel.
    RawCursor shownCursor() const { return m_shownCursor; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool event(QEvent *event) override;

private:
    // RawEditPort
    void scheduleFrame() override;
    void renderNow() override;
    double pointWidth() const override;
    double pointHeight() const override;
    double backingScale() const override;
    bool hasWindow() const override;
    float textWidth(const QString &text, float pointSize) const override;
    void setPreviewCursor(RawCursor cursor) override;
    RawUndoManager *undoManager() override;
    void performClose() override;
    void takeFocus() override;
    void accessibilityValueChanged(const QString &identifier) override;
    void accessibilityLayoutChanged() override;

    void drawPreview(const FQRawEditState &state, const FQRawLayout &layout, GLuint target);
    void drawOverlays(const FQRawEditState &state, const FQRawLayout &layout);
    // The dark frame around the picture: the frame's rectangle less the picture's (device
    // pixels from the top), which the picture's drawing covers.
    void fillFrame(const QRect &frame, const QRect &picture);
    RawPointerEvent pointerEvent(const QMouseEvent &event, int clicks) const;
    QStringList droppedPaths(const QMimeData *mime) const;
    // Shows the tool's cursor where the pointer is over the preview, or while a button is down.
    void showCursor();
    // Modifier changes reach the view as the platform's flags changes, Option being Alt.
    void modifiersChanged(Qt::KeyboardModifiers modifiers);

    std::unique_ptr<FQRawEditView> m_view;
    std::unique_ptr<RawPreviewRenderer> m_renderer;
    std::unique_ptr<RawUndoStack> m_undo;
    bool m_glReady = false;
    std::optional<RawPreviewDevelopPath> m_developPathForTesting;
    int m_framesDrawn = 0;
    int m_pressClicks = 1;
    RawCursor m_previewCursor = RawCursor::Arrow; // what the tool asks for over the preview
    RawCursor m_shownCursor = RawCursor::Arrow;
    std::optional<QPointF> m_pointer; // over the widget, as the last move saw it
    QImage m_panelImage;
    QImage m_overlayImage;
    QString m_panelKey;
    QString m_overlayKey;
    QRect m_overlayPart; // of m_overlayImage, in its pixels
    GLuint m_deepFramebuffer = 0;
    GLuint m_deepTexture = 0;
    QSize m_deepSize;
};

} // namespace fq
