// The tiled viewer on a real GL context (Xvfb): frames drawn into the widget's framebuffer and
// probed for the image's placement after the fit, a zoom key, a drag and a turn of the file by
// Ctrl+], whose reload tiles the turned image on its new levels.
#include "viewers/ImageGLView.h"
#include "viewers/ImageInputView.h"

#include "commands/ImageRotationService.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace fq {
namespace {

// The grey stands for the viewer's background. The last value catches blends and unexpected
// colours, so a probe on a seam fails instead of passing as a neighbour.
enum class ImageColour { grey, red, green, blue, yellow, other };

// A colour matches when each channel is less than 40 away from the reference. An even blend of red
// and green, about (128, 128, 0), matches none of them.
ImageColour imageColourAt(const QImage &frame, int x, int y)
{
    const QColor c = frame.pixelColor(x, y);
    auto near = [&](int r, int g, int b) {
        return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
    };
    if (near(38, 38, 38))
        return ImageColour::grey;
    if (near(255, 0, 0))
        return ImageColour::red;
    if (near(0, 255, 0))
        return ImageColour::green;
    if (near(0, 0, 255))
        return ImageColour::blue;
    if (near(255, 255, 0))
        return ImageColour::yellow;
    return ImageColour::other;
}

// 1200 × 800 in four quadrants: red, green over blue, yellow.
QImage quadrants()
{
    // The constructor leaves the pixels uninitialised; the four rectangles cover the whole area
    // between them.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 600, 400, Qt::red);
    painter.fillRect(600, 0, 600, 400, Qt::green);
    painter.fillRect(0, 400, 600, 400, Qt::blue);
    painter.fillRect(600, 400, 600, 400, Qt::yellow);
    return image;
}

class ImageGLViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_ADDRESS__
        // Mesa's software rasteriser keeps a few bytes per context that it never frees.
        __lsan_disable();
#endif
        ASSERT_TRUE(dir.isValid());
        // PNG is lossless, so the pure colours reach the viewer unchanged.
        path = dir.filePath(QStringLiteral("quadrants.png"));
        ASSERT_TRUE(quadrants().save(path));
        const std::optional<ImageDocument> document = ImageDocument::forFile(path);
        ASSERT_TRUE(document);
        view = std::make_unique<ImageGLView>(*document);
        // The probe coordinates in the tests below are worked out for this size.
        view->resize(400, 300);
        view->show();
        view->activateWindow();
        // The framebuffer can be grabbed usefully only once the window is exposed and its GL
        // context exists.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        // The view goes first, while the temporary directory holding its file still exists. The
        // hook is then cleared because the service is shared and would carry it into the next
        // test.
        view.reset();
        ImageRotationService::shared().setInvalidateLevels({});
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
    }
    // A frame once every visible tile has arrived and been drawn.
    QImage settledFrame()
    {
        QImage frame;
        const bool settled = test::pumpMainQueueUntil(
            [&] {
                // Grabbing draws a frame, so the drawn count read below belongs to this very
                // image. Tiles arrive through the main queue, so early frames may be incomplete
                // and the grab is repeated.
                frame = view->inputView()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
                TileRenderer *renderer = view->renderer();
                const qsizetype visible = renderer->tileManager()->visibleTiles().size();
                // The count must be above zero, or a view with no visible tiles yet would pass as
                // settled with 0 == 0.
                return visible > 0 && renderer->drawnTileCount() == visible;
            });
        // An ASSERT returns without a value and cannot be used in a function that returns an
        // image, so a timeout is recorded and the last frame is still handed back.
        EXPECT_TRUE(settled);
        return frame;
    }
    void key(int code, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // The event carries no native scan code, so the command is chosen by the Qt key. Sending
        // it directly makes the handler run before this helper returns.
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(view->inputView(), &press);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // Follows Qt's convention: a move names no causing button but lists the held one, and a
        // release names its button while the held set is already empty.
        QMouseEvent event(type, at, view->inputView()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(view->inputView(), &event);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ImageGLView> view;
};

TEST_F(ImageGLViewTest, FitsZoomsAndPansWithTilesInPlace)
{
    // Fitted at 0.95 × 1/3: 380 × 253 centred, drawn from level 2 (300 × 200, two tiles).
    QImage frame = settledFrame();
    ASSERT_EQ(frame.size(), QSize(400, 300));
    // The width limits the fit: 400 / 1200 is 1/3, against 300 / 800 = 0.375.
    EXPECT_NEAR(view->renderer()->transform.scale, 0.95f / 3, 1e-6);
    // The level chosen is the one just below the drawn size: 300 pixels enlarged to 380, not the
    // next larger level shrunk.
    EXPECT_EQ(view->renderer()->tileManager()->visibleTiles().first().key.level, 2);
    // The image spans x 10 to 390 and y 23 to 277, so these four probes sit near the middle of
    // each quadrant.
    EXPECT_EQ(imageColourAt(frame, 105, 85), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 295, 85), ImageColour::green);
    EXPECT_EQ(imageColourAt(frame, 105, 215), ImageColour::blue);
    EXPECT_EQ(imageColourAt(frame, 295, 215), ImageColour::yellow);
    // The join of the two tiles (level x 256, view x 10 + 256 × 380/300 ≈ 334) shows no gap.
    EXPECT_EQ(imageColourAt(frame, 334, 85), ImageColour::green);
    // These three probes lie just outside the image, in the margins at the left, top and bottom.
    EXPECT_EQ(imageColourAt(frame, 5, 150), ImageColour::grey);
    EXPECT_EQ(imageColourAt(frame, 200, 15), ImageColour::grey);
    EXPECT_EQ(imageColourAt(frame, 200, 285), ImageColour::grey);

    // Ctrl+= zooms × 1.5 about the image centre: 570 × 380, wider than the view.
    key(Qt::Key_Equal);
    EXPECT_NEAR(view->renderer()->transform.scale, 0.95f / 3 * 1.5f, 1e-6);
    frame = settledFrame();
    // The image now spans x -85 to 485 and y -40 to 340, so even the view's corners show picture
    // and no background.
    EXPECT_EQ(imageColourAt(frame, 3, 3), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 396, 296), ImageColour::yellow);
    // Ten pixels to either side of the vertical join, which must stay at x 200 when zooming about
    // the centre.
    EXPECT_EQ(imageColourAt(frame, 190, 100), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 210, 100), ImageColour::green);
    // Keys without Ctrl do nothing.
    key(Qt::Key_Equal, Qt::NoModifier);
    EXPECT_NEAR(view->renderer()->transform.scale, 0.95f / 3 * 1.5f, 1e-6);

    // A drag of 50 points right and 20 down moves the image with it.
    mouse(QEvent::MouseButtonPress, { 200, 150 });
    mouse(QEvent::MouseMove, { 250, 170 });
    mouse(QEvent::MouseButtonRelease, { 250, 170 });
    // The translation's y axis points up, unlike the widget's, so dragging 20 down gives -20.
    EXPECT_EQ(view->renderer()->transform.translation, QPointF(50, -20));
    frame = settledFrame();
    // The joins have moved from (200, 150) to (250, 170); two probes straddle each of them.
    EXPECT_EQ(imageColourAt(frame, 240, 100), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 260, 100), ImageColour::green);
    EXPECT_EQ(imageColourAt(frame, 240, 160), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 240, 180), ImageColour::blue);
    // The secondary button does not pan.
    mouse(QEvent::MouseButtonPress, { 200, 150 }, Qt::RightButton);
    mouse(QEvent::MouseMove, { 300, 150 }, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, { 300, 150 }, Qt::RightButton);
    EXPECT_EQ(view->renderer()->transform.translation, QPointF(50, -20));
}

TEST_F(ImageGLViewTest, CtrlBracketTurnsTheFileAndTheReloadTilesItOnItsNewLevels)
{
    // The frame itself is not needed; the call waits until the unturned image is fully tiled, so
    // the turn starts from a settled view.
    settledFrame();
    // What the application's level cache does once a file's pixels changed.
    ImageRotationService::shared().setInvalidateLevels([](const QString &url) {
        NotificationCenter::defaultCenter().post(notification::CacheInvalidated, nullptr, { { QString(userInfoKey::imageURL), url } });
    });
    QDateTime reported;
    QObject::connect(view.get(), &ImageGLView::fileModificationDateChanged, [&](const QDateTime &date) { reported = date; });
    key(Qt::Key_BracketRight);
    // The turn and reload finish later on the main queue. A first level 800 wide is the sign that
    // the swapped dimensions have arrived.
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return view->imageDocument().pyramidLevels.first().width == 800; }));
    EXPECT_EQ(view->imageDocument().pyramidLevels.first().height, 1200);
    EXPECT_TRUE(reported.isValid());
    // Fitted again at 0.95 × 1/4: 190 × 285, turned clockwise.
    const QImage frame = settledFrame();
    EXPECT_NEAR(view->renderer()->transform.scale, 0.2375f, 1e-6);
    // Turning clockwise brings the left column to the top: blue from the bottom left goes to the
    // top left and red to the top right. The image spans x 105 to 295, which leaves x 50 as
    // background.
    EXPECT_EQ(imageColourAt(frame, 150, 80), ImageColour::blue);
    EXPECT_EQ(imageColourAt(frame, 250, 80), ImageColour::red);
    EXPECT_EQ(imageColourAt(frame, 150, 220), ImageColour::yellow);
    EXPECT_EQ(imageColourAt(frame, 250, 220), ImageColour::green);
    EXPECT_EQ(imageColourAt(frame, 50, 150), ImageColour::grey);
}

TEST_F(ImageGLViewTest, AFailedTurnShowsOneAlert)
{
    ScriptedUiServices ui;
    ImageDocument missing = view->imageDocument();
    // The copy gets an identity of its own and points to a file that was never written, so the
    // turn has to fail.
    missing.id = QUuid::createUuid();
    missing.url = dir.filePath(QStringLiteral("gone.png"));
    ImageGLView other(missing);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_BracketLeft, Qt::ControlModifier);
    other.handleKeyDown(&press);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !ui.alerts.empty(); }));
    // Keeps the queue running after the first alert, so that a second one would have time to show
    // up before the count is checked.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts.front().messageText, QStringLiteral("Rotation Failed"));
    EXPECT_TRUE(ui.alerts.front().informativeText.startsWith(QStringLiteral("Could not rotate image: ")));
}

TEST(ImageGLViewZoomTest, PinchAndKeysStayBetweenATenthAnd100)
{
    ImageDocument document;
    document.id = QUuid::createUuid();
    document.url = QStringLiteral("/nonexistent/picture.jpg");
    document.pyramidLevels = ImageDocument::pyramidLevelsFor(400, 300);
    ImageGLView view(document);
    // A reference into the renderer, so assigning to it sets the starting zoom and reading it
    // gives the handler's result.
    float &scale = view.renderer()->transform.scale;
    // Each pinch step multiplies by the change since the one before.
    view.handleMagnification(0.2);
    EXPECT_FLOAT_EQ(scale, 1.2f);
    view.handleMagnification(0.2);
    EXPECT_FLOAT_EQ(scale, 1.44f);
    struct Case {
        float from;
        double magnification;
        float to;
    };
    // The factor is 1 plus the magnification. 80 × 1.5 = 120 is held at 100 and 0.12 × 0.5 = 0.06
    // at 0.1; a magnification of -2 gives a negative factor and also ends at 0.1.
    for (const Case &c : { Case { 80, 0.5, 100 }, Case { 0.12f, -0.5, 0.1f }, Case { 1, -2, 0.1f } }) {
        scale = c.from;
        view.handleMagnification(c.magnification);
        EXPECT_FLOAT_EQ(scale, c.to) << c.from << " by " << c.magnification;
    }
    struct KeyCase {
        float from;
        int key;
        Qt::KeyboardModifiers modifiers;
        float to;
    };
    // Zooming out divides by 1.5: 0.3 becomes 0.2, while 0.12 would become 0.08 and is held at
    // 0.1. The keypad modifier may accompany Ctrl, but without Ctrl, or with Alt alone, the scale
    // stays as it is.
    for (const KeyCase &c : { KeyCase { 100, Qt::Key_Equal, Qt::ControlModifier, 100 },
             KeyCase { 0.12f, Qt::Key_Minus, Qt::ControlModifier, 0.1f },
             KeyCase { 0.3f, Qt::Key_Minus, Qt::ControlModifier, 0.2f },
             KeyCase { 2, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 3 },
             KeyCase { 2, Qt::Key_Equal, Qt::NoModifier, 2 }, KeyCase { 2, Qt::Key_Minus, Qt::AltModifier, 2 } }) {
        scale = c.from;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        view.handleKeyDown(&press);
        EXPECT_FLOAT_EQ(scale, c.to) << c.from << " key " << c.key;
    }
    // Physical keys win over what the layout makes of them: XKB 21 is "=", 35 is "]".
    using Command = ImageGLView::KeyCommand;
    // The first argument is the physical key code, the second the Qt key. Code 35 with Key_Plus
    // still rotates, which proves the order of precedence, and a Qt key of 0 leaves the decision
    // to the code alone.
    EXPECT_EQ(ImageGLView::keyCommand(21, Qt::Key_Plus, Qt::ControlModifier), Command::zoomIn);
    EXPECT_EQ(ImageGLView::keyCommand(82, 0, Qt::ControlModifier), Command::zoomOut);
    EXPECT_EQ(ImageGLView::keyCommand(35, Qt::Key_Plus, Qt::ControlModifier), Command::rotateClockwise);
    EXPECT_EQ(ImageGLView::keyCommand(34, 0, Qt::ControlModifier), Command::rotateCounterClockwise);
    EXPECT_EQ(ImageGLView::keyCommand(35, 0, Qt::NoModifier), Command::none);
    EXPECT_EQ(ImageGLView::keyCommand(38, Qt::Key_A, Qt::ControlModifier), Command::none);
}

TEST(TileRendererTest, AViewWithoutSizeIsFittedOnceItHasOne)
{
    ImageDocument document;
    document.id = QUuid::createUuid();
    document.url = QStringLiteral("/nonexistent/picture.jpg");
    document.pyramidLevels = ImageDocument::pyramidLevelsFor(4000, 2000);
    // No widget or GL context is created: fitting and choosing visible tiles work without them.
    TileRenderer renderer(document, std::make_shared<TileCache>(), std::make_shared<TextureGraveyard>());
    // An empty view has nothing to fit into, so the scale keeps its initial 1 and no tile is
    // visible.
    renderer.updateViewport(QSizeF(0, 0), 1.0);
    EXPECT_EQ(renderer.transform.scale, 1.0f);
    EXPECT_TRUE(renderer.tileManager()->visibleTiles().isEmpty());
    renderer.updateViewport(QSizeF(1000, 800), 2.0);
    // Both side ratios count in view points: 1000 / 4000 = 0.25 is below 800 / 2000 = 0.4, and
    // 0.95 of it is 0.2375. The backing scale does not enter the fit, only the choice of level.
    EXPECT_FLOAT_EQ(renderer.transform.scale, 0.2375f);
    // At backing scale 2 the level serves 0.475 device pixels per image pixel: level 2.
    EXPECT_EQ(renderer.tileManager()->visibleTiles().first().key.level, 2);
    // Once zoomed, a later size keeps the zoom.
    renderer.transform.scale = 0.5f;
    renderer.updateViewport(QSizeF(500, 400), 1.0);
    EXPECT_EQ(renderer.transform.scale, 0.5f);
}

} // namespace
} // namespace fq
