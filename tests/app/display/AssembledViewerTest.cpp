// The full-screen viewer of the assembled program on an X server: it steps through what the grid
// shows, filtered and sorted, and the rating keys it lets through reach the grid.
#include "../AssembledServices.h"
#include "app/FenquillApp.h"
#include "app/MainWindow.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "support/MainQueuePump.h"
#include "viewers/FullscreenGLView.h"
#include "viewers/FullscreenImageView.h"
#include "window/NewContentView.h"
#include "xmp/XMPRatingService.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace fq {
namespace {

using namespace std::chrono_literals;


TEST(AssembledViewer, StepsThroughTheFilteredSortedGridAndLetsRatingKeysReachIt)
{
#ifdef __SANITIZE_ADDRESS__
    // Mesa's software rasteriser keeps a few bytes per drawing context that it never frees.
    __lsan_disable();
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : { "a.png", "b.png", "c.jpg", "d.png", "e.jpg" }) {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(dir.filePath(QString::fromLatin1(name))));
    }
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    auto app = std::make_unique<FenquillApp>(*application, std::make_unique<test::AssembledServices>());
    app->launch();
    NewContentView *content = app->mainWindow()->content();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
    if (!FullscreenGLView::isSupported())
        GTEST_SKIP() << "no OpenGL 3.3 on this display";

    GridSortStore::shared().selectKey(GridSortKey::Name);
    GridSortStore::shared().setAscending(false);
    FolderManager &folders = FolderManager::shared();
    folders.navigateTo(dir.path());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return folders.filteredItems().size() == 5; }));
    FilterState &filters = folders.filterState();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return filters.fileTypes().size() == 2; }));
    const auto png = std::find_if(filters.fileTypes().begin(), filters.fileTypes().end(),
        [](const FileTypeFilter &row) { return row.name.startsWith(QLatin1String("PNG")); });
    ASSERT_NE(png, filters.fileTypes().end());
    filters.setRowSelected(Facet::FileType, png - filters.fileTypes().begin(), true);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return folders.filteredItems().size() == 3; }));
    const QStringList shown = imageURLsOf(folders.filteredItems());
    ASSERT_EQ(shown, QStringList({ dir.filePath(QStringLiteral("d.png")), dir.filePath(QStringLiteral("b.png")),
                         dir.filePath(QStringLiteral("a.png")) }));

    SelectionManager::shared().selectImage(shown[0]);
    content->setShowFullscreen(true);
    FullscreenImageView *host = content->fullscreenView();
    ASSERT_NE(host, nullptr);
    auto *title = host->findChild<QLabel *>(QStringLiteral("FullscreenTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("[1/3]"))) << title->text().toStdString();

    // The right arrow goes to the grid's next image, not the folder's next file by name.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    EXPECT_TRUE(host->handleKeyEvent(&right));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return SelectionManager::shared().selectedImageURL() == shown[1]; }));
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("[2/3]"))) << title->text().toStdString();

    // A rating key passes the viewer and rates the image through the grid, wherever the focus is.
    for (QWidget *target : { static_cast<QWidget *>(host->viewer()), content->grid()->widget() }) {
        target->setFocus(Qt::OtherFocusReason);
        const qint64 stars = target == content->grid()->widget() ? 4 : 2;
        QTest::keyClick(target, Qt::Key(Qt::Key_0 + int(stars)));
        EXPECT_TRUE(test::pumpMainQueueUntil(
            [&] { return XMPRatingService::shared().rating(shown[1]) == stars; }))
            << "focus on " << target->metaObject()->className();
    }

    content->setShowFullscreen(false);
    GridSortStore::shared().setAscending(true);
    filters.clearAll();
    app.reset();
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

} // namespace
} // namespace fq
