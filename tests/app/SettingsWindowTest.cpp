// The settings window in the assembled program: the Settings item and its Ctrl+, key open it, it
// keeps the view's one size, and each opening after a close shows a new view on the cloud pane.
#include "app/SettingsWindow.h"
#include "RecordingServices.h"
#include "app/CommandMenus.h"
#include "app/FenquillApp.h"
#include "preferences/PreferencesView.h"
#include "support/MainQueuePump.h"

#include <QtGui/QAction>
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

} // namespace
} // namespace fq
