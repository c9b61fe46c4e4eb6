// The tiled viewer's GL view: draws the renderer on demand and hands its input to the viewer:
// a drag with the primary button pans, a pinch (or the wheel, for mice) zooms, and Ctrl with
// = / + / - zooms and with ] / [ turns the file. Points are converted here, once, to the
// renderer's y-up space.
#pragma once

#include <QtCore/QPointF>
#include <QtOpenGLWidgets/QOpenGLWidget>

namespace fq {

class ImageGLView;

class ImageInputView : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit ImageInputView(ImageGLView *keyHandler, QWidget *parent = nullptr);
    ~ImageInputView() override;

    // The view's size in points, each side at least 1.
    QSizeF viewSize() const;
    // Makes the context current around `body` when the view has one; false otherwise.
    bool withContext(const std::function<void()> &body);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void releaseGL();

    ImageGLView *m_keyHandler;
    bool m_panning = false;
    QPointF m_panStart;
};

} // namespace fq
