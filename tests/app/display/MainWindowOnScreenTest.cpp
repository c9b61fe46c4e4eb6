// The real application on an X server: its dark main window appears, can be grabbed, and carries
// every menu.
#include "app/CommandMenus.h"
#include "app/FenquillApp.h"
#include "support/MainQueuePump.h"
#include "window/NewContentView.h"

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The real services, except the crash handlers, which would replace the sanitizers' own.
class TestServices : public fq::DefaultAppServices
{
public:
    using DefaultAppServices::DefaultAppServices;
    void installCrashHandlers() override { }
};

TEST(MainWindowOnScreen, ShowsTheDarkWindowWithEveryMenu)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    fq::FenquillApp app(*application, std::make_unique<TestServices>());
    app.launch();
    fq::MainWindow *window = app.mainWindow();
    ASSERT_TRUE(fq::test::pumpMainQueueUntil(
        [&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    // Let the launch work and its queued blocks run: the last one sizes the window and a later
    // turn adds the presets menu.
    fq::test::pumpMainQueueUntil([&] {
        const bool sized = window->frameGeometry().size() == window->screen()->availableGeometry().size();
        const QList<QAction *> menus = window->menuBar()->actions();
        return sized && std::any_of(menus.begin(), menus.end(), [](QAction *a) { return a->text() == "Presets"; });
    });

    // The program's name as its windows show it.
    EXPECT_EQ(window->windowTitle(), "Fenquill");
    // The last queued block of the launch work sized the window, frame included, to its screen's
    // free area.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->frameGeometry().size(), available.size())
        << available.width() << "x" << available.height();
    QStringList titles;
    for (QAction *action : window->menuBar()->actions())
        titles << action->text();
    // The presets menu joins right after "Go" on a later turn of the launch work.
    QStringList expected = fq::CommandMenus::menuTitles();
    expected.insert(expected.indexOf("Go") + 1, "Presets");
    EXPECT_EQ(titles, expected);

    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(shot.width(), 100);
    // Dark appearance: the window's middle is dark.
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    EXPECT_LT(middle.lightness(), 100);
    if (const QByteArray out = qgetenv("FQ_SCREENSHOT"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out));
}

} // namespace
