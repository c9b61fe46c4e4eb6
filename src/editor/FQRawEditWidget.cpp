// The raw editor view on screen; see FQRawEditWidget.h.
#include "editor/FQRawEditWidget.h"

#include "editor/RawCropGeometry.h"
#include "editor/RawEditAccessible.h"
#include "editor/RawPanelPainter.h"
#include "editor/RawPreviewRenderer.h"
#include "editor/RawUndoStack.h"
#include "platform/ui/PhysicalKeys.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QSurfaceFormat>
#include <QtGui/QWindow>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// The format is a request for an OpenGL 3.3 core context with no depth or stencil buffer. paintGL
// lays its layers down in painter's order and the QPainter work goes into images, so nothing in
// this file asks for either buffer.
QSurfaceFormat editorSurfaceFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

// The cursors the view draws itself: the zoom lens with + or −, and the circular arrow of a
// rotation drag (white over a black outline).
QCursor zoomCursor(bool out)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The same strokes are drawn twice: a black pass 4 wide, then a white pass 2 wide on top,
    // which leaves a black rim of 1 on each side, so the cursor shows on light and dark pictures
    // alike.
    for (int pass = 0; pass < 2; ++pass) {
        p.setPen(QPen(pass == 0 ? Qt::black : Qt::white, pass == 0 ? 4 : 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(10, 10), 7, 7);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        p.drawLine(QPointF(7, 10), QPointF(13, 10));
        if (!out)
            p.drawLine(QPointF(10, 7), QPointF(10, 13));
    }
    // The hot spot is the centre of the lens, not the corner of the pixmap, so a click lands on
    // the point seen in the middle of the ring.
    return QCursor(pixmap, 10, 10);
}

QCursor rotateCursor()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn with y up, as designed: flip the painter.
    p.translate(0, 22);
    // With the translation above, y becomes 22 - y, so a point designed at y = 4 is painted at 18.
    // Both the arc and its head rely on this flip.
    p.scale(1, -1);
    for (int pass = 0; pass < 2; ++pass) {
        const QColor color = pass == 0 ? Qt::black : Qt::white;
        p.setPen(QPen(color, pass == 0 ? 4 : 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        const QRectF oval(4, 4, 14, 14);
        // The path is first moved to the arc's start, since arcTo would otherwise join the origin
        // to it with a straight line. The arc runs from 30 to 300 degrees and leaves a quarter of
        // the circle open; the head sits at the 30 degree end.
        arc.arcMoveTo(oval, 30);
        arc.arcTo(oval, 30, 270);
        p.drawPath(arc);
        QPainterPath head;
        head.moveTo(10, 3.4378);
        head.lineTo(16, 0.9378);
        head.lineTo(17, 7.9378);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.fillPath(head, color);
    }
    return QCursor(pixmap, 11, 11);
}

// Nine significant digits are enough to tell any two float values apart. The comma ends each
// number, so 1 then 23 gives "1,23," and 12 then 3 gives "12,3,", which cannot be mistaken for
// each other.
void appendNumber(QString &key, double value)
{
    key += QString::number(value, 'g', 9);
    key += QLatin1Char(',');
}

// What the panel shows: it is painted again only when this changes.
QString panelKey(const FQRawEditState &s, const FQRawLayout &l, double dpr)
{
    // The key stands in for a comparison of the whole state. Anything FQDrawPanel comes to depend
    // on has to be added here as well, or drawOverlays keeps showing the old panel image after
    // that value changes.
    QString key;
    key.reserve(512);
    for (float v : s.adjust)
        appendNumber(key, v);
    for (double v : { double(l.panel.left), double(l.panel.right), double(l.panel.bottom),
             double(l.resetAll.top), double(l.footer.top), double(l.scopeSlot.bottom), dpr,
             double(s.lutDomain), double(s.ofxParamCount), double(s.profileIndex),
             double(s.profileHover), double(s.profileScroll), double(s.dragIndex),
             double(s.pressedButton) })
        appendNumber(key, v);
    // Each flag adds one character at a fixed place, so no separators are needed. The image counts
    // only as present or absent: a new image in place of another does not repaint the panel.
    const bool flags[] = { s.fileNameIsPreview, s.wheelsEnabled, s.hslOn, s.hslEnabled,
        s.preserveHighlights, s.preserveColors, s.printSimulation, s.cmykSimulation, s.denoise,
        s.haveLUTImage, s.lutEnabled, s.ofxBusy, s.ofxEnabled, s.profileActive, s.profileOpen,
        s.deepColorActive, s.edrActive, s.saving, bool(s.displayImage), s.hostPrimaryAction };
    for (bool f : flags)
        key += f ? QLatin1Char('1') : QLatin1Char('0');
    key += s.fileName + QLatin1Char('|') + s.presetLabel + QLatin1Char('|') + s.presetName
        + QLatin1Char('|') + s.lutName + QLatin1Char('|') + s.ofxIdentifier + QLatin1Char('|')
        + s.ofxLabel + QLatin1Char('|') + s.activeToolID + QLatin1Char('|') + s.colorGradingSummary
        + QLatin1Char('|') + s.hslCurvesSummary + QLatin1Char('|') + s.profileNames.join(QLatin1Char('/'));
    for (uint8_t bad : s.profileBad)
        key += bad ? QLatin1Char('x') : QLatin1Char('.');
    return key;
}

// What the preview's overlays show.
QString overlayKey(const FQRawEditState &s, const FQRawLayout &l, double dpr)
{
    // The status line goes in as the finished text, so whatever state it is made from needs no
    // entry of its own. Other values that FQDrawPreviewOverlays uses must be listed below.
    QString key = FQStatusLineText(s);
    key += QLatin1Char('|');
    for (double v : { double(l.preview.right), double(l.preview.bottom), dpr, double(s.saveProgress),
             double(s.zoom), double(s.panX), double(s.panY), double(s.shownW), double(s.shownH),
             double(s.dragCropL), double(s.dragCropT), double(s.dragCropR), double(s.dragCropB),
             double(s.lineX1), double(s.lineY1), double(s.lineX2), double(s.lineY2) })
        appendNumber(key, v);
    for (bool f : { s.saving, s.cropMode, s.cropOverlayReady, s.cropRotating, s.cropRotHold,
             s.lineActive })
        key += f ? QLatin1Char('1') : QLatin1Char('0');
    return key;
}

// The smallest rectangle holding every pixel of a premultiplied image that is not transparent:
// the preview's overlays are mostly empty, and blending the empty rest costs a software renderer
// a pass over the preview.
QRect paintedPart(const QImage &image)
{
    // The bounds start inverted, so the first painted pixel sets all four through min and max, and
    // bottom stays -1 when the image is empty.
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        // In premultiplied form a fully transparent pixel is a zero word, so OR-ing a row together
        // tells in one pass whether anything in it is painted. The word-wise read needs a format
        // of 32 bits per pixel.
        quint32 any = 0;
        for (int x = 0; x < image.width(); ++x)
            any |= row[x];
        if (!any)
            continue;
        top = std::min(top, y);
        bottom = y;
        int first = 0, last = image.width() - 1;
        // Neither search needs a bounds check: the row is known to hold a nonzero pixel, so both
        // stop inside it.
        while (!row[first])
            ++first;
        while (!row[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    // The two corners given to QRect are inclusive. A single painted pixel at (5, 7) gives a
    // rectangle of 1 by 1 there, and an image with nothing painted gives an empty one.
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// The widget owns the view and the renderer. The view holds the editing logic and reaches the
// screen through the RawEditPort methods at the end of this file; Qt's events go the other way,
// from the handlers here to the view.
FQRawEditWidget::FQRawEditWidget(std::unique_ptr<FQRawEditView> view, QWidget *parent)
    : QOpenGLWidget(parent)
    , m_view(std::move(view))
    , m_renderer(std::make_unique<RawPreviewRenderer>())
{
    // The format has to be set before Qt creates the context, which it does when the widget is
    // first shown; later calls would have no effect on it.
    setFormat(editorSurfaceFormat());
    // Without mouse tracking Qt reports moves only while a button is down, and neither hovering
    // nor the change of cursor between preview and panel would work.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMinimumSize(320, 240);
    // The static's initializer runs once per process, so further editor widgets do not install the
    // accessibility factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rawEditAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // The port is set before the view is asked to refresh its cursor, because cursors reach the
    // screen through setPreviewCursor on this widget.
    m_view->setPort(this);
    m_view->refreshZoomCursor();
}

FQRawEditWidget::FQRawEditWidget(
    const QString &imagePath, const std::optional<QString> &previewSource, QWidget *parent)
    : FQRawEditWidget(std::make_unique<FQRawEditView>(imagePath, previewSource), parent)
{
}

FQRawEditWidget::~FQRawEditWidget()
{
    // The port is cleared first, while the view still exists, so that the view does not call back
    // into a widget that is being torn down.
    m_view->setPort(nullptr);
    // OpenGL objects can be freed only with their context current. When initialization failed
    // there is no deep framebuffer to free, as paintGL returns before it makes one.
    if (m_glReady && context()) {
        makeCurrent();
        m_renderer->release();
        // makeCurrent can fail, so the context is asked for again. The deletes need no test for
        // whether the deep surface was ever made: OpenGL ignores the name 0.
        if (QOpenGLContext::currentContext()) {
            QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
            gl->glDeleteFramebuffers(1, &m_deepFramebuffer);
            gl->glDeleteTextures(1, &m_deepTexture);
        }
        doneCurrent();
    }
}

void FQRawEditWidget::setUndoStack(QUndoStack *stack)
{
    // A null stack drops the wrapper, and undoManager() then returns null. The pointer it returned
    // earlier is invalid after any call to this method.
    m_undo = stack ? std::make_unique<RawUndoStack>(stack) : nullptr;
}

void FQRawEditWidget::initializeGL()
{
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    // The result decides what paintGL does from now on: on failure it only clears to the
    // background colour and leaves the view's state unread.
    m_glReady = m_renderer->initialize(gl);
    if (!m_glReady)
        qWarning("[FQRawEditView] the develop program does not compile in this context");
    // A path chosen before the context existed is applied again once the renderer is set up.
    if (m_developPathForTesting)
        m_renderer->setDevelopPath(*m_developPathForTesting);
}

RawPreviewDevelopPath FQRawEditWidget::previewDevelopPath() const
{
    return m_renderer->developPath();
}

void FQRawEditWidget::setPreviewDevelopPathForTesting(RawPreviewDevelopPath path)
{
    // The choice is remembered as well as applied, so initializeGL can repeat it if the context
    // comes later.
    m_developPathForTesting = path;
    m_renderer->setDevelopPath(path);
    update();
}

void FQRawEditWidget::paintGL()
{
    // The view hears of the frame before its state and layout are read, so changes it makes in
    // this call are already in the frame.
    m_view->frameWillRender();
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    const double dpr = devicePixelRatioF();
    // The size is rounded to the nearest device pixel: 333 points at a scale of 1.5 are 499.5 and
    // become 500. drawPreview computes its height the same way, and the two must agree for its
    // vertical flip to be right.
    const int fbW = int(std::lround(QWidget::width() * dpr));
    const int fbH = int(std::lround(QWidget::height() * dpr));
    if (!m_glReady) {
        gl->glClearColor(18 / 255.0f, 18 / 255.0f, 18 / 255.0f, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const FQRawEditState &state = m_view->refreshEditState();
    const FQRawLayout layout = m_view->currentLayout();

    GLuint target = defaultFramebufferObject();
    if (state.deepColorActive) {
        // The half-float surface is made on first use and again when the size in device pixels
        // changes. Between frames, and while deep colour is off, it is kept.
        if (!m_deepFramebuffer || m_deepSize != QSize(fbW, fbH)) {
            gl->glDeleteFramebuffers(1, &m_deepFramebuffer);
            gl->glDeleteTextures(1, &m_deepTexture);
            gl->glGenTextures(1, &m_deepTexture);
            // The texture is bound on unit 7 while it is being created, which leaves the bindings
            // of the other units alone.
            gl->glActiveTexture(GL_TEXTURE7);
            gl->glBindTexture(GL_TEXTURE_2D, m_deepTexture);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, fbW, fbH, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
            gl->glGenFramebuffers(1, &m_deepFramebuffer);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, m_deepFramebuffer);
            gl->glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_deepTexture, 0);
            if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                gl->glDeleteFramebuffers(1, &m_deepFramebuffer);
                gl->glDeleteTextures(1, &m_deepTexture);
                // Both names are zeroed so that a later frame does not take the deleted
                // framebuffer for a usable one. The view is told of the failure and this frame
                // ends without drawing or being counted.
                m_deepFramebuffer = m_deepTexture = 0;
                gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
                m_view->deepColorSurfaceFailed();
                return;
            }
            m_deepSize = QSize(fbW, fbH);
        }
        target = m_deepFramebuffer;
    }

    m_renderer->beginFrame(target, fbW, fbH);
    // The order from here is back to front: background, picture, then the panel and overlays
    // blended on top.
    m_renderer->fill(0, 0, fbW, fbH, 18 / 255.0f, 18 / 255.0f, 18 / 255.0f);
    drawPreview(state, layout, target);
    drawOverlays(state, layout);
    if (target != defaultFramebufferObject()) {
        // Source and destination rectangles are equal, so the blit copies pixel for pixel without
        // scaling. Binding GL_FRAMEBUFFER afterwards sets both the read and the draw binding back
        // to the widget's own framebuffer, which Qt composes.
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        gl->glBlitFramebuffer(0, 0, fbW, fbH, 0, 0, fbW, fbH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
    ++m_framesDrawn;
}

void FQRawEditWidget::drawPreview(
    const FQRawEditState &s, const FQRawLayout &l, GLuint)
{
    const double sc = devicePixelRatioF();
    const int fbH = int(std::lround(QWidget::height() * sc));
    // Edges are rounded, and widths are then taken as differences of rounded edges, so areas that
    // share an edge in points share it in pixels too. At 1.5, edges 10.3 and 20.3 become 15 and
    // 30, a width of 15.
    const auto device = [sc](float v) { return int(std::lround(v * sc)); };
    const FQRect &preview = l.preview;
    if (!s.shown || preview.isEmpty())
        return;
    const FQRect r = FQImageRectInPreview(preview, s.shownW, s.shownH, s.zoom, s.panX, s.panY);
    m_renderer->setClip(device(preview.left), device(preview.top), device(preview.right) - device(preview.left),
        device(preview.bottom) - device(preview.top));
    // The frame reaches one point beyond the picture on each side. For a picture 200 points wide
    // starting at 100, at a scale of 1.5, it starts at pixel 148 and is 303 wide.
    const QRect frame(int(std::floor((r.left - 1) * sc)), int(std::floor((r.top - 1) * sc)),
        int(std::ceil((r.width() + 2) * sc)), int(std::ceil((r.height() + 2) * sc)));

    // The rotation preview turns the image about r's centre and scales it to keep r filled.
    Affine rotation;
    // The clip comes from the unturned rectangle, so during a rotation the picture turns inside a
    // border that stands still.
    FQRect clip = preview.intersected(r);
    const float d = s.cropRotDelta;
    if ((s.cropRotating || s.cropRotHold) && std::fabs(d) >= 0.01f && r.width() > 1 && r.height() > 1) {
        const double W = r.width(), H = r.height(), start = s.cropRotStartDeg;
        // The image may already carry the start angle. The scale is the larger of what the turn d
        // needs alone and what the total angle needs relative to the start, so that both
        // conditions for a filled r are met.
        const double k = std::max(FQStraightenFillScale(W, H, d),
            FQStraightenFillScale(W, H, d + start) / FQStraightenFillScale(W, H, start));
        // The product applies from right to left: centre to the origin, scale, turn, and back.
        // Leaving out either translation would turn the picture about the window's corner.
        rotation = Affine::translate(r.centerX(), r.centerY()) * Affine::rotateDegrees(d)
            * Affine::scale(k, k) * Affine::translate(-r.centerX(), -r.centerY());
    }
    // A picture panned wholly out of the preview has nothing to develop. The empty rectangle makes
    // fillFrame paint the frame in one piece, still held to the preview by the clip set above.
    if (clip.isZero()) {
        fillFrame(frame, QRect());
        return;
    }
    const int cx0 = device(clip.left), cy0 = device(clip.top);
    const int cx1 = device(clip.right), cy1 = device(clip.bottom);
    // The picture covers its clip whichever way it is drawn: the frame's colour goes around it.
    fillFrame(frame, QRect(cx0, cy0, cx1 - cx0, cy1 - cy0));
    m_renderer->setClip(cx0, cy0, cx1 - cx0, cy1 - cy0);

    const FQImage &image = s.showsPluginResult() ? s.ofxImage : s.shown;
    // This maps image pixels to points. Dividing by the image's own size lets images of different
    // resolution fill the same r: 3000 pixels across 600 points give a factor of 0.2.
    const Affine toPoints = rotation * Affine::translate(r.left, r.top)
        * Affine::scale(double(r.width()) / image->width(), double(r.height()) / image->height());
    // OpenGL counts window rows from the bottom, so y is flipped after scaling to device pixels.
    // With a height of 900 pixels and a scale of 1.5, y = 100 points becomes 150 and then 750.
    const Affine toWindow = Affine { 1, 0, 0, -1, 0, double(fbH) } * Affine::scale(sc, sc) * toPoints;
    const float qx0 = float(cx0), qy0 = float(cy0), qx1 = float(cx1), qy1 = float(cy1);

    // A plugin's result and an already developed image are drawn as they are. Anything else is
    // tried in turn: proofed through the profile, through an offscreen target, straight into the
    // window, and last undeveloped, so a failing step still leaves a picture.
    if (s.showsPluginResult() || !s.shownIsDeveloped()) {
        m_renderer->drawPlain(image, toWindow, qx0, qy0, qx1, qy1);
    } else {
        bool drawn = false;
        if (s.profileActive) {
            // This box is rounded outwards, unlike the clip, so it covers each device pixel that
            // the clip touches.
            const int boxX = int(std::floor(clip.left * sc)), boxY = int(std::floor(clip.top * sc));
            const int boxW = int(std::ceil(clip.right * sc)) - boxX;
            const int boxH = int(std::ceil(clip.bottom * sc)) - boxY;
            // The transform moves the box's lower left corner to the origin. With a height of 900,
            // a box at y = 100 that is 500 high has its lower edge at 300 from the bottom, so
            // window row 300 becomes row 0. The shader depends on the transform, which is why each
            // path asks for its own.
            const Affine toBox = Affine::translate(-boxX, -(fbH - (boxY + boxH))) * toWindow;
            if (auto shader = m_view->developShaderForImage(image, toBox))
                drawn = m_renderer->drawProofed(*shader, s.proofLattice, boxX, boxY, boxW, boxH);
        }
        if (!drawn) {
            // While a gesture runs the develop goes at half the device pixels on each side.
            const int boxX = cx0, boxY = cy0, boxW = cx1 - cx0, boxH = cy1 - cy0;
            // A box 801 wide gets a target of 400 during a gesture, and the scale below is then
            // 400/801 rather than one half, so the whole box still fits the target exactly. The
            // lower limit of 1 keeps a one-pixel box from getting an empty target.
            const int targetW = s.interacting ? std::max(1, boxW / 2) : boxW;
            const int targetH = s.interacting ? std::max(1, boxH / 2) : boxH;
            const Affine toTarget
                = Affine::scale(double(targetW) / std::max(boxW, 1), double(targetH) / std::max(boxH, 1))
                * Affine::translate(-boxX, -(fbH - (boxY + boxH))) * toWindow;
            if (auto shader = m_view->developShaderForImage(image, toTarget))
                drawn = m_renderer->drawThroughTarget(*shader, boxX, boxY, boxW, boxH, targetW, targetH);
        }
        if (!drawn) {
            if (auto shader = m_view->developShaderForImage(image, toWindow))
                m_renderer->drawDeveloped(*shader, qx0, qy0, qx1, qy1);
            else
                m_renderer->drawPlain(image, toWindow, qx0, qy0, qx1, qy1);
        }
    }
    m_renderer->setClip(0, 0, 0, 0);
}

void FQRawEditWidget::fillFrame(const QRect &frame, const QRect &picture)
{
    const float shade = 8 / 255.0f;
    // The picture is cut to the frame first, so the strips computed below cannot have negative
    // sizes.
    const QRect inner = picture.intersected(frame);
    if (inner.isEmpty()) {
        m_renderer->fill(frame.x(), frame.y(), frame.width(), frame.height(), shade, shade, shade);
        return;
    }
    // Above, below, then left and right of the picture.
    const QRect parts[4] = { QRect(frame.left(), frame.top(), frame.width(), inner.top() - frame.top()),
        QRect(frame.left(), inner.bottom() + 1, frame.width(), frame.bottom() - inner.bottom()),
        QRect(frame.left(), inner.top(), inner.left() - frame.left(), inner.height()),
        QRect(inner.right() + 1, inner.top(), frame.right() - inner.right(), inner.height()) };
    // QRect's right() and bottom() are the last pixel inside, hence the + 1 above. For a frame of
    // 100 by 80 at the origin and a picture of 80 by 60 at (10, 10), the strip below starts at row
    // 70 and is 79 - 69 = 10 high. The strips do not overlap, and one is empty where the picture
    // reaches the frame's edge.
    for (const QRect &part : parts)
        m_renderer->fill(part.x(), part.y(), part.width(), part.height(), shade, shade, shade);
}

void FQRawEditWidget::drawOverlays(const FQRawEditState &s, const FQRawLayout &l)
{
    const double dpr = devicePixelRatioF();
    const auto device = [dpr](float v) { return int(std::lround(v * dpr)); };
    // The panel: only its own columns.
    const int panelW = std::max(1, int(std::ceil(l.panel.width())));
    const int h = std::max(1, QWidget::height());
    const QString pk = panelKey(s, l, dpr);
    // The image size is compared too, because the widget's height is not itself part of the key.
    // Sizes round up: a panel 280.4 points wide takes 281, and at a scale of 1.25 that is 352
    // pixels.
    const bool panelChanged = pk != m_panelKey
        || m_panelImage.size() != QSize(int(std::ceil(panelW * dpr)), int(std::ceil(h * dpr)));
    if (panelChanged) {
        m_panelImage = FQMakeOverlayImage(panelW, h, dpr);
        QPainter p(&m_panelImage);
        // FQDrawPanel works in the widget's coordinates, while this image begins at the panel's
        // left edge; the shift brings the two together.
        p.translate(-l.panel.left, 0);
        FQDrawPanel(p, s, l);
        m_panelKey = pk;
    }
    if (l.panel.width() > 0)
        m_renderer->drawOverlay(
            m_panelImage, 0, panelChanged, device(l.panel.left), 0, m_panelImage.rect());
    // The preview's overlays.
    const int previewW = std::max(1, int(std::ceil(l.preview.width())));
    const QString ok = overlayKey(s, l, dpr);
    const bool overlayChanged = ok != m_overlayKey
        || m_overlayImage.size() != QSize(int(std::ceil(previewW * dpr)), int(std::ceil(h * dpr)));
    if (overlayChanged) {
        // There is no shift here and the image is drawn at x = 0, so the preview is taken to start
        // at the widget's left edge.
        m_overlayImage = FQMakeOverlayImage(previewW, h, dpr);
        QPainter p(&m_overlayImage);
        FQDrawPreviewOverlays(p, s, l);
        // Painting has to be finished before paintedPart reads the pixels. Its scan covers the
        // whole image, so the result is kept and used until the overlays change.
        p.end();
        m_overlayKey = ok;
        m_overlayPart = paintedPart(m_overlayImage);
    }
    if (l.preview.width() > 0)
        m_renderer->drawOverlay(m_overlayImage, 1, overlayChanged, 0, 0, m_overlayPart);
}

void FQRawEditWidget::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, so its framebuffer handling for the new size is done before the
    // view reacts.
    QOpenGLWidget::resizeEvent(event);
    m_view->viewSizeChanged();
}

RawPointerEvent FQRawEditWidget::pointerEvent(const QMouseEvent &event, int clicks) const
{
    return { event.position().x(), event.position().y(), clicks,
        physicalkeys::modifierFlags(event.modifiers()) };
}

void FQRawEditWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The click count is kept because moves and releases carry none in Qt; the view thus gets
        // the same count for the whole of one press, drag and release.
        m_pressClicks = 1;
        m_view->mouseDown(pointerEvent(*event, 1));
        return;
    }
    // A middle press that the view declines goes on to the base class, as do other buttons.
    if (event->button() == Qt::MiddleButton && m_view->middleMouseDown(pointerEvent(*event, 1)))
        return;
    QOpenGLWidget::mousePressEvent(event);
}

void FQRawEditWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QOpenGLWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Qt sends the second press of a double click here instead of to mousePressEvent. The view
    // therefore sees down and up with 1, then down and up with 2.
    m_pressClicks = 2;
    m_view->mouseDown(pointerEvent(*event, 2));
}

void FQRawEditWidget::mouseMoveEvent(QMouseEvent *event)
{
    // A key press the widget did not see (Alt pressed over another window) shows in the next move.
    modifiersChanged(event->modifiers());
    // The left button wins when both are held. During a drag m_pointer stays as it was.
    if (event->buttons() & Qt::LeftButton) {
        m_view->mouseDragged(pointerEvent(*event, m_pressClicks));
    } else if (event->buttons() & Qt::MiddleButton) {
        m_view->middleMouseDragged(pointerEvent(*event, 1));
    } else {
        m_view->mouseMoved(event->position().x(), event->position().y());
        m_pointer = event->position();
        // The cursor is settled last, once the view has handled the move and m_pointer holds the
        // new position.
        showCursor();
    }
}

void FQRawEditWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_view->mouseUp(pointerEvent(*event, m_pressClicks));
    else if (event->button() == Qt::MiddleButton)
        m_view->middleMouseUp(pointerEvent(*event, 1));
    else
        QOpenGLWidget::mouseReleaseEvent(event);
}

void FQRawEditWidget::wheelEvent(QWheelEvent *event)
{
    RawWheelEvent e;
    e.x = event->position().x();
    e.y = event->position().y();
    e.modifiers = physicalkeys::modifierFlags(event->modifiers());
    // Devices that report pixels, such as many trackpads, give a pixel delta; others leave it
    // null. The flag tells the view which unit the deltas are in.
    e.precise = !event->pixelDelta().isNull();
    if (e.precise) {
        e.deltaX = event->pixelDelta().x();
        e.deltaY = event->pixelDelta().y();
    } else {
        // A notch of a mouse wheel is 120 eighths of a degree.
        e.deltaX = event->angleDelta().x() / 120.0;
        // One full notch gives 1, and a finer wheel that reports 30 gives 0.25.
        e.deltaY = event->angleDelta().y() / 120.0;
    }
    m_view->scrollWheel(e);
    event->accept();
}

void FQRawEditWidget::modifiersChanged(Qt::KeyboardModifiers modifiers)
{
    m_view->flagsChanged(physicalkeys::modifierFlags(modifiers));
}

void FQRawEditWidget::keyPressEvent(QKeyEvent *event)
{
    // The modifiers of a modifier's own press may not include it yet.
    modifiersChanged(event->key() == Qt::Key_Alt ? event->modifiers() | Qt::AltModifier : event->modifiers());
    const RawKeyEvent e { physicalkeys::virtualKeyCode(*event), event->isAutoRepeat(),
        physicalkeys::modifierFlags(event->modifiers()) };
    if (!m_view->keyDown(e))
        QOpenGLWidget::keyPressEvent(event);
}

void FQRawEditWidget::keyReleaseEvent(QKeyEvent *event)
{
    // X11 repeats a held key as release and press pairs; only the real release counts.
    if (event->isAutoRepeat())
        return;
    // In the same way, the release of Alt may still list Alt among its modifiers, so it is taken
    // out before the view is told.
    modifiersChanged(event->key() == Qt::Key_Alt ? event->modifiers() & ~Qt::AltModifier : event->modifiers());
    const RawKeyEvent e { physicalkeys::virtualKeyCode(*event), false,
        physicalkeys::modifierFlags(event->modifiers()) };
    if (!m_view->keyUp(e))
        QOpenGLWidget::keyReleaseEvent(event);
}

void FQRawEditWidget::leaveEvent(QEvent *event)
{
    // With no known position, showCursor goes by the tool's cursor until the next move.
    m_pointer.reset();
    m_view->mouseExited();
    QOpenGLWidget::leaveEvent(event);
}

void FQRawEditWidget::focusOutEvent(QFocusEvent *event)
{
    m_view->resignFirstResponder();
    QOpenGLWidget::focusOutEvent(event);
}

void FQRawEditWidget::changeEvent(QEvent *event)
{
    // Qt sends ActivationChange both when the window becomes active and when it stops being so;
    // only the loss is passed on.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        m_view->windowDidResignKey();
    QOpenGLWidget::changeEvent(event);
}

QStringList FQRawEditWidget::droppedPaths(const QMimeData *mime) const
{
    QStringList paths;
    if (!mime)
        return paths;
    // Remote URLs are left out and the order of the rest is kept. Without mime data the list is
    // empty.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

void FQRawEditWidget::dragEnterEvent(QDragEnterEvent *event)
{
    // Both a listener and a suitable file are needed. Ignoring the event here also means that Qt
    // sends no drop for this drag.
    if (m_view->callbacks.onXMPFileDropped && m_view->droppedSidecar(droppedPaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FQRawEditWidget::dropEvent(QDropEvent *event)
{
    if (m_view->performSidecarDrop(droppedPaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool FQRawEditWidget::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto *gesture = static_cast<QNativeGestureEvent *>(event);
        // Only the pinch is taken, with its value and the point under the fingers; other native
        // gestures go to the base class.
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            m_view->magnify(gesture->value(), gesture->position().x(), gesture->position().y());
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The view's own keys are not menu shortcuts while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        const int code = physicalkeys::virtualKeyCode(*key);
        for (int own : { rawkey::S, rawkey::Z, rawkey::C, rawkey::R, rawkey::Equal, rawkey::Minus,
                 rawkey::Digit0, rawkey::Return, rawkey::L, rawkey::Space, rawkey::Escape,
                 rawkey::KeypadPlus, rawkey::KeypadEnter, rawkey::KeypadMinus, rawkey::Left,
                 rawkey::Right }) {
            if (code == own) {
                // Accepting a ShortcutOverride makes Qt deliver the key to keyPressEvent instead
                // of triggering a shortcut bound to it. The test looks at the key code alone, so a
                // key added to the view's keyDown needs an entry in this list if a menu also uses
                // it.
                event->accept();
                return true;
            }
        }
    }
    return QOpenGLWidget::event(event);
}

// --- RawEditPort ---------------------------------------------------------------------------------

void FQRawEditWidget::scheduleFrame()
{
    // Several requests before control returns to the event loop are merged into one frame.
    update();
}

void FQRawEditWidget::renderNow()
{
    // The frame is drawn before this returns, so it must not be called while a frame is being
    // painted: that would recurse.
    repaint();
}

double FQRawEditWidget::pointWidth() const
{
    return QWidget::width();
}

double FQRawEditWidget::pointHeight() const
{
    return QWidget::height();
}

double FQRawEditWidget::backingScale() const
{
    return devicePixelRatioF();
}

bool FQRawEditWidget::hasWindow() const
{
    // window() returns the widget itself when it has no parent window, so in practice visibility
    // decides.
    return window() && isVisible();
}

float FQRawEditWidget::textWidth(const QString &text, float pointSize) const
{
    return FQTextWidth(text, FQInterfaceFont(pointSize));
}

void FQRawEditWidget::setPreviewCursor(RawCursor cursor)
{
    // The cursor is stored even when the pointer is over the panel and the arrow stays; it appears
    // once the pointer is back on the preview.
    m_previewCursor = cursor;
    if (m_view)
        showCursor();
}

void FQRawEditWidget::showCursor()
{
    // The tool's cursor belongs to the preview; the side panel's sliders and buttons take the
    // arrow. A drag that started on the preview keeps its cursor wherever it goes; while the
    // pointer is elsewhere the next move over the widget decides.
    const bool overPreview = !m_pointer || m_view->currentLayout().preview.contains(m_pointer->x(), m_pointer->y());
    const RawCursor cursor = overPreview || QGuiApplication::mouseButtons() != Qt::NoButton ? m_previewCursor : RawCursor::Arrow;
    // The attribute is unset until a cursor has been set, so the first call goes through even if
    // m_shownCursor already equals the wanted one.
    if (cursor == m_shownCursor && testAttribute(Qt::WA_SetCursor))
        return;
    m_shownCursor = cursor;
    switch (cursor) {
    case RawCursor::Arrow: QWidget::setCursor(Qt::ArrowCursor); return;
    case RawCursor::Crosshair: QWidget::setCursor(Qt::CrossCursor); return;
    case RawCursor::OpenHand: QWidget::setCursor(Qt::OpenHandCursor); return;
    case RawCursor::ClosedHand: QWidget::setCursor(Qt::ClosedHandCursor); return;
    case RawCursor::ZoomIn: {
        // The drawn cursors are built on first use, when the application object that pixmaps need
        // exists, and are then kept for all widgets.
        static const QCursor in = zoomCursor(false);
        QWidget::setCursor(in);
        return;
    }
    case RawCursor::ZoomOut: {
        static const QCursor out = zoomCursor(true);
        QWidget::setCursor(out);
        return;
    }
    case RawCursor::Rotate: {
        static const QCursor rotate = rotateCursor();
        QWidget::setCursor(rotate);
        return;
    }
    }
}

RawUndoManager *FQRawEditWidget::undoManager()
{
    return m_undo.get();
}

void FQRawEditWidget::performClose()
{
    // This closes the whole top-level window, not just this widget, and the window's own close
    // handling may still refuse.
    if (QWidget *w = window())
        w->close();
}

void FQRawEditWidget::takeFocus()
{
    setFocus(Qt::MouseFocusReason);
}

void FQRawEditWidget::accessibilityValueChanged(const QString &identifier)
{
    // Without an assistive client there is nobody to tell, and building the accessible elements is
    // saved.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(this);
    // An identifier without an element is passed over silently. The new value is read from the
    // element itself, so the view's state has to be updated before this call.
    if (QAccessibleInterface *element = rawEditAccessibleElement(view, identifier)) {
        QAccessibleValueChangeEvent event(element, element->text(QAccessible::Value));
        QAccessible::updateAccessibility(&event);
    }
}

void FQRawEditWidget::accessibilityLayoutChanged()
{
    if (!QAccessible::isActive())
        return;
    // The children are rebuilt on every query; clients read them again on a reorder.
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

} // namespace fq
