// The settings window in the assembled program: the Settings item and its Ctrl+, key open it, it
// keeps the view's one size, and each opening after a close shows a new view on the cloud pane.
#include "app/SettingsWindow.h"
#include "RecordingServices.h"
#include "app/CommandMenus.h"
#include "app/FenquillApp.h"
#include "preferences/PreferencesView.h"
#include "support/MainQueuePump.h"

#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(SettingsWindowTest, TheSettingsItemOpensTheWindowOnTheCloudPaneEachTime)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    FenquillApp app(*application, std::make_unique<test::RecordingServices>());
    QAction *item = app.menus()->action(QStringLiteral("Fenquill"), QStringLiteral("Settings…"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    SettingsWindow *window = app.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    item->trigger();
    ASSERT_TRUE(window->isVisible());
    ASSERT_NE(window->view(), nullptr);
    EXPECT_EQ(window->view()->pane(), PreferencesPane::icloud);
    EXPECT_EQ(window->size(), PreferencesView::kSize);
    window->view()->selectPane(PreferencesPane::cache);

    window->close();
    item->trigger();
    ASSERT_NE(window->view(), nullptr);
    EXPECT_EQ(window->view()->pane(), PreferencesPane::icloud) << "a new view after a close";
    window->close();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// The window opens over the main window and wholly inside the screen, title bar included, wherever
// the main window stands.
TEST(SettingsWindowTest, OpensCentredOverTheMainWindowAndOnScreen)
{
    const QSize size(640, 480);
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char *name;
        QRect anchor;
        QRect available;
        QPoint expected;
    } cases[] = {
        { "centred, a third down", QRect(0, 0, 1920, 1080), screen, QPoint(640, 189) },
        { "main window at the bottom right", QRect(1500, 800, 1280, 800), screen, QPoint(1280, 568) },
        { "main window above and left of the screen", QRect(-2000, -900, 1280, 800), screen, QPoint(0, 0) },
        { "a panel above the available area", QRect(0, 0, 700, 300), QRect(0, 40, 1920, 1040), QPoint(30, 40) },
        { "screen smaller than the window", QRect(0, 0, 600, 400), QRect(0, 0, 600, 400), QPoint(0, 0) },
    };
    for (const auto &each : cases) {
        const QPoint corner = SettingsWindow::placement(size, each.anchor, each.available, 32);
        EXPECT_EQ(corner, each.expected) << each.name;
    }
}

} // namespace
} // namespace fq
