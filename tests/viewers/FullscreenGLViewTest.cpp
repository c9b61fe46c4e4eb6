// The full-screen viewer on a real GL context (Xvfb): a frame drawn into the widget's framebuffer
// and probed for the image's placement, zoom by synthesised clicks, rotation by Ctrl+], and a
// rating from the context menu taken back with undo.
#include "viewers/DirectLevelSource.h"
#include "viewers/FullscreenGLView.h"
#include "viewers/FullscreenImageView.h"

#include "commands/BrowserUndo.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPRatingService.h"

#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <QtCore/QTemporaryDir>
#include <QtGui/QUndoStack>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

namespace fq {
namespace {

// 200 x 100: left half red, right half blue.
QImage halves()
{
    QImage image(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y, x < 100 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

enum class Colour { black, red, blue, other };

Colour colourAt(const QImage &frame, int x, int y)
{
    const QColor c = frame.pixelColor(x, y);
    if (c.red() < 30 && c.green() < 30 && c.blue() < 30)
        return Colour::black;
    if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
        return Colour::red;
    if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
        return Colour::blue;
    return Colour::other;
}

class FullscreenGLViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef __SANITIZE_ADDRESS__
        // Mesa's software rasteriser keeps a few bytes per drawing context that it never frees,
        // allocated from code it has unloaded by exit (so no suppression can name it).
        __lsan_disable();
#endif
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath(QStringLiteral("halves.png"));
        ASSERT_TRUE(halves().save(image));
        undo().undoManagerProvider.set([this] { return &stack; });
        undo().install();
        view = std::make_unique<FullscreenGLView>(image, std::make_shared<DirectLevelSource>());
        view->resize(400, 300);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view->currentResolution().contains(QLatin1String("2048px")); }));
    }
    void TearDown() override
    {
        view.reset();
        SidecarUndoHook::setTransactionFactory({});
        SidecarUndoHook::setFallbackRecorder({});
        undo().undoManagerProvider.set({});
        stack.clear();
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
    }
    static BrowserUndo &undo() { return BrowserUndo::shared(); }
    // A frame drawn now into the widget's framebuffer and read back (repaint() alone may leave
    // the framebuffer as it was when nothing marked the widget dirty yet).
    QImage frame()
    {
        return view->inputView()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    QWidget *target() { return view->inputView(); }
    void mouse(QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        const bool down = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
        QMouseEvent event(type, at, target()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            down ? Qt::LeftButton : Qt::NoButton, modifiers);
        QApplication::sendEvent(target(), &event);
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(QEvent::MouseButtonPress, at, modifiers);
        mouse(QEvent::MouseButtonRelease, at, modifiers);
    }

    QTemporaryDir dir;
    QString image;
    QUndoStack stack;
    std::unique_ptr<FullscreenGLView> view;
};

TEST_F(FullscreenGLViewTest, DrawsTheImageFittedAndZoomsByClicks)
{
    QImage shown = frame();
    ASSERT_EQ(shown.size(), QSize(400, 300));
    // Fitted: 400 x 200, centred vertically.
    EXPECT_EQ(colourAt(shown, 100, 150), Colour::red);
    EXPECT_EQ(colourAt(shown, 300, 150), Colour::blue);
    EXPECT_EQ(colourAt(shown, 200, 20), Colour::black);
    EXPECT_EQ(colourAt(shown, 200, 280), Colour::black);

    // A click zooms x2 about the point: the blue half fills the view around it.
    click({ 300, 150 });
    EXPECT_DOUBLE_EQ(view->zoomScale(), 2.0);
    shown = frame();
    EXPECT_EQ(colourAt(shown, 300, 150), Colour::blue);
    // 800 x 400 centred at (100, 150): the halves meet at x 100 and the image covers the height.
    EXPECT_EQ(colourAt(shown, 150, 150), Colour::blue);
    EXPECT_EQ(colourAt(shown, 50, 150), Colour::red);
    EXPECT_EQ(colourAt(shown, 300, 5), Colour::blue);

    // Alt-click zooms back out; a double click fits.
    click({ 300, 150 }, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(view->zoomScale(), 1.0);
    // (the first click of the pair zooms; the second, click count 2, fits)
    click({ 100, 150 });
    mouse(QEvent::MouseButtonDblClick, { 100, 150 });
    mouse(QEvent::MouseButtonRelease, { 100, 150 });
    EXPECT_DOUBLE_EQ(view->zoomScale(), 1.0);
    EXPECT_EQ(view->renderer()->pan, QPointF());

    // A drag of 100 points to the right scrubs to e and is no click.
    mouse(QEvent::MouseButtonPress, { 200, 150 });
    mouse(QEvent::MouseMove, { 300, 150 });
    mouse(QEvent::MouseButtonRelease, { 300, 150 });
    EXPECT_NEAR(view->zoomScale(), std::exp(1.0), 1e-6);
}

TEST_F(FullscreenGLViewTest, CtrlBracketTurnsTheImageAndUndoTurnsItBack)
{
    QKeyEvent key(QEvent::KeyPress, Qt::Key_BracketRight, Qt::ControlModifier, QStringLiteral("]"));
    QApplication::sendEvent(target(), &key);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack.count() == 1; }));
    // The level reloads turned: red (left) is now on top, in a 100 x 200 picture fitted to 150 x 300.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const QImage shown = frame();
        return colourAt(shown, 200, 60) == Colour::red && colourAt(shown, 200, 240) == Colour::blue;
    }));
    EXPECT_EQ(colourAt(frame(), 100, 150), Colour::black);
    stack.undo();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return colourAt(frame(), 100, 150) == Colour::red; }));
}

TEST_F(FullscreenGLViewTest, RatingFromTheContextMenuIsUndoable)
{
    std::unique_ptr<QMenu> menu(view->contextMenu());
    ASSERT_TRUE(menu);
    QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 10);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("★★★"));
    EXPECT_TRUE(actions[7]->isChecked()) << "No Rating";
    actions[3]->trigger();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack.count() == 1; }));
    EXPECT_EQ(stack.undoText(), QStringLiteral("Set Rating"));
    EXPECT_EQ(XMPRatingService::shared().rating(image), 3);
    menu.reset(view->contextMenu());
    EXPECT_TRUE(menu->actions()[3]->isChecked());

    stack.undo();
    EXPECT_EQ(XMPRatingService::shared().rating(image), 0);
}

} // namespace
} // namespace fq

namespace fq {
namespace {

// The program's fixed feedback button stands left of the Edit button, on its line, and a click on it
// leaves the keys with the viewer.
TEST(FullscreenImageViewTest, TheFeedbackButtonStandsBesideEdit)
{
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable(); // Mesa's per-context bytes, as above
#endif
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("IMG_0.png"));
    ASSERT_TRUE(halves().save(image));
    std::optional<QString> selected = image;
    auto host = std::make_unique<FullscreenImageView>(QStringList { image },
        FullscreenImageView::Selection { [&] { return selected; }, [&](const QString &url) { selected = url; },
            [](const QString &) { return std::optional<QSizeF>(); } },
        std::make_shared<DirectLevelSource>());
    auto *button = new QPushButton(QStringLiteral("feedback"));
    host->setFeedbackButton(button);
    host->resize(800, 600);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    EXPECT_EQ(host->feedbackButton(), button);
    EXPECT_EQ(button->parentWidget(), host.get());
    EXPECT_TRUE(button->isVisible());
    const QRect edit = host->editButton()->geometry();
    EXPECT_LE(button->geometry().right(), edit.left());
    EXPECT_EQ(button->geometry().center().y(), edit.center().y());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    host->resize(1000, 700);
    EXPECT_LE(button->geometry().right(), host->editButton()->geometry().left()) << "it follows the Edit button";
    host.reset();
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

TEST(FullscreenImageViewTest, KeysNavigateWithWrapAroundZoomAndClose)
{
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable(); // Mesa's per-context bytes, as above
#endif
    QTemporaryDir dir;
    QStringList images;
    for (int index = 0; index < 3; ++index) {
        images << dir.filePath(QStringLiteral("IMG_%1.png").arg(index));
        ASSERT_TRUE(halves().save(images.last()));
    }
    std::optional<QString> selected = images[2];
    auto host = std::make_unique<FullscreenImageView>(images,
        FullscreenImageView::Selection { [&] { return selected; }, [&](const QString &url) { selected = url; },
            [](const QString &) { return std::optional(QSizeF(120, 80)); } },
        std::make_shared<DirectLevelSource>());
    QObject::connect(host.get(), &FullscreenImageView::openInRawEditor, host.get(), [](const QString &) { });
    int closes = 0;
    QObject::connect(host.get(), &FullscreenImageView::closeRequested, host.get(), [&] { ++closes; });
    host->resize(400, 300);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    EXPECT_EQ(host->currentIndex(), 2);
    EXPECT_EQ(host->pixelSizeText(), QStringLiteral("120 × 80"));
    // A photo turned to portrait is described as it is shown, and turned back as stored.
    for (const auto &[turns, text] : { std::pair { 1, "80 × 120" }, std::pair { 1, "120 × 80" }, std::pair { 3, "80 × 120" } }) {
        ASSERT_TRUE(XMPOrientationService::shared().rotate(images[2], turns).has_value());
        EXPECT_EQ(host->pixelSizeText(), QString::fromUtf8(text)) << turns;
    }
    ASSERT_TRUE(XMPOrientationService::shared().rotate(images[2], 3).has_value());

    auto press = [&](int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        return host->handleKeyEvent(&event);
    };
    EXPECT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return selected == images[0]; })) << "the last image is followed by the first";
    host->selectionDidChange();
    EXPECT_TRUE(press(Qt::Key_Left));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return selected == images[2]; }));
    host->selectionDidChange();

    EXPECT_FALSE(press(Qt::Key_Equal)) << "= alone passes through";
    EXPECT_TRUE(press(Qt::Key_Equal, Qt::ControlModifier));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->zoomScale() == 2.0; }));
    EXPECT_TRUE(press(Qt::Key_Minus, Qt::MetaModifier));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->zoomScale() == 1.0; }));
    EXPECT_FALSE(press(Qt::Key_Z, Qt::ControlModifier)) << "Ctrl+Z reaches the Edit menu";
    EXPECT_FALSE(press(Qt::Key_Up)) << "up alone does not close";

    EXPECT_TRUE(press(Qt::Key_Space));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return closes == 1; }));
    EXPECT_TRUE(press(Qt::Key_Up, Qt::ControlModifier));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return closes == 2; }));
    host.reset();
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

} // namespace
} // namespace fq
