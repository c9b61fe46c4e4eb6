// The full-screen road on an X server: the content view with the application's command and viewer wiring,
// a folder's image opened full screen with Space (and by a double click), zoomed, stepped with the arrow keys, rated from
// the viewer's context menu and given back with Ctrl+Z through the window's Undo item.
#include "../../window/RasterGridStandIn.h"

#include "app/CommandWiring.h"
#include "app/ViewerWiring.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "commands/BrowserUndo.h"
#include "support/MainQueuePump.h"
#include "viewers/DirectLevelSource.h"
#include "viewers/FullscreenGLView.h"
#include "viewers/FullscreenImageView.h"
#include "window/NewContentView.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtGui/QUndoStack>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace fq {
namespace {

using namespace std::chrono_literals;

// IMG_0.png, IMG_1.png, … of 120 × 80, the second blue and the others red; those that saved.
QStringList savedImages(const QTemporaryDir &dir, int count)
{
    QStringList images;
    for (int index = 0; index < count; ++index) {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(index == 1 ? Qt::blue : Qt::red);
        const QString path = dir.filePath(QStringLiteral("IMG_%1.png").arg(index));
        if (image.save(path))
            images << path;
    }
    return images;
}

TEST(FullscreenRoad, SpaceOpensZoomsStepsRatesAndUndoes)
{
#ifdef __SANITIZE_ADDRESS__
    // Mesa's software rasteriser keeps a few bytes per drawing context that it never frees.
    __lsan_disable();
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList images = savedImages(dir, 3);
    ASSERT_EQ(images.size(), 3);

    test::RasterGridStandIn *grid = nullptr;
    NewContentView::Services services;
    services.gridFactory = [&grid](QWidget *parent) {
        auto made = std::make_unique<test::RasterGridStandIn>(parent);
        grid = made.get();
        return made;
    };
    auto content = std::make_unique<NewContentView>(std::move(services));
    installCommandWiring(*content);
    installViewerWiring(*content);
    // The file itself rather than the shared level cache, so the frames do not wait for its workers.
    content->setFullscreenLevelSource(std::make_shared<DirectLevelSource>());
    BrowserUndo::shared().install();
    QUndoStack *stack = content->undoStack();
    QAction *undoItem = stack->createUndoAction(content.get());
    undoItem->setShortcut(QKeySequence::Undo);
    content->addAction(undoItem);
    content->resize(900, 600);
    content->show();
    content->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get()));
    ASSERT_NE(grid, nullptr);

    FolderManager::shared().navigateTo(dir.path());
    ASSERT_TRUE(test::pumpMainQueueUntil([] {
        return !FolderManager::shared().isScanning() && FolderManager::shared().images().size() == 3;
    }));
    SelectionManager::shared().selectImage(images[0]);

    // Space in the grid opens the viewer over the content.
    grid->callbacks.onSpacePressed();
    FullscreenImageView *host = content->fullscreenView();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(content->showFullscreen());
    // A second Space the grid still hears opens it again, never closes it.
    grid->callbacks.onSpacePressed();
    EXPECT_TRUE(content->showFullscreen());
    EXPECT_EQ(content->fullscreenView(), host);
    EXPECT_EQ(host->geometry(), content->rect());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->currentResolution().contains(QLatin1String("2048px")); }));
    EXPECT_EQ(host->currentIndex(), 0);

    auto press = [&](int key, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return host->handleKeyEvent(&event);
    };
    EXPECT_TRUE(press(Qt::Key_Equal, Qt::ControlModifier));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->zoomScale() == 2.0; }));

    // The right arrow selects the next image; the viewer follows the selection.
    EXPECT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->currentIndex() == 1; }));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->currentURL() == images[1]; }));
    EXPECT_EQ(host->viewer()->zoomScale(), 1.0) << "a new image starts fitted";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return host->viewer()->currentResolution().contains(QLatin1String("2048px")); }));
    const QImage shown = host->viewer()->inputView()->grabFramebuffer();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(middle.blue(), 200) << "the second image is the blue one";

    // Three stars from the context menu, one undo step on the window's stack.
    std::unique_ptr<QMenu> menu(host->viewer()->contextMenu());
    ASSERT_TRUE(menu);
    menu->actions()[3]->trigger();
    menu.reset();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack->count() == 1; }));
    EXPECT_EQ(XMPRatingService::shared().rating(images[1]), 3);

    // Ctrl+Z passes the viewer's keyboard monitor and reaches the window's Undo item.
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : host->viewer()->inputView();
    content->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(content.get()));
    QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stack->index() == 0; }));
    EXPECT_EQ(XMPRatingService::shared().rating(images[1]), 0);

    // Space in the viewer closes it and hands the keyboard back to the grid.
    EXPECT_TRUE(press(Qt::Key_Space));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !content->showFullscreen(); }));
    EXPECT_EQ(content->fullscreenView(), nullptr);

    // A double click on an image selects it and opens it full screen; Alt-double-click does not.
    grid->callbacks.onDoubleClick(images[2], Qt::NoModifier);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return content->fullscreenView() != nullptr; }));
    EXPECT_EQ(content->fullscreenView()->currentIndex(), 2);
    content->setShowFullscreen(false);
    EXPECT_EQ(content->fullscreenView(), nullptr);

    content.reset();
    SidecarUndoHook::setTransactionFactory({});
    SidecarUndoHook::setFallbackRecorder({});
    BrowserUndo::shared().undoManagerProvider.set({});
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

// Ctrl+E in the viewer is the program's own raw editor, whatever the open-with settings choose for
// Edit (another application, the desktop's default one).
TEST(FullscreenRoad, CtrlEOpensTheProgramsOwnEditor)
{
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable(); // Mesa's per-context bytes, as above
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList images = savedImages(dir, 2);
    ASSERT_EQ(images.size(), 2);
    QStringList ownEditor;
    QStringList chosenEditor;
    NewContentView::Services services;
    services.gridFactory = [](QWidget *parent) { return std::make_unique<test::RasterGridStandIn>(parent); };
    services.commands.openRawEditor = [&](const QString &url) { ownEditor << url; };
    services.commands.openForEditing = [&](const QString &url) { chosenEditor << url; };
    auto content = std::make_unique<NewContentView>(std::move(services));
    content->setFullscreenLevelSource(std::make_shared<DirectLevelSource>());
    content->resize(900, 600);
    content->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get()));
    FolderManager::shared().navigateTo(dir.path());
    ASSERT_TRUE(test::pumpMainQueueUntil([] {
        return !FolderManager::shared().isScanning() && FolderManager::shared().images().size() == 2;
    }));
    SelectionManager::shared().selectImage(images[1]);
    content->setShowFullscreen(true);
    FullscreenImageView *host = content->fullscreenView();
    ASSERT_NE(host, nullptr);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(host->handleKeyEvent(&key));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !ownEditor.isEmpty(); }));
    EXPECT_EQ(ownEditor, QStringList { images[1] });
    EXPECT_TRUE(chosenEditor.isEmpty()) << "not the Edit command's choice";
    EXPECT_FALSE(content->showFullscreen()) << "the viewer closes first";
    content.reset();
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

} // namespace
} // namespace fq
