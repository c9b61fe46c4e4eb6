// Open requests, reopen and Select All: files and folders show in the browser, favourites are
// added once, the first URL only counts, and windows are tidied.
#include "RecordingServices.h"

#include "app/AppDelegate.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace fq;

// Runs a real FolderManager and SelectionManager behind the delegate, with settings in a temporary
// folder and plain widgets as the application's windows. Requests may finish on later turns of the
// main queue, so tests pump until the state they need appears.
class OpenRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_photos.isValid());
        // The settings live outside m_photos, so their file never shows up in the folder being
        // browsed.
        m_defaults = std::make_unique<Defaults>(m_home.filePath("defaults.conf"));
        m_folders = std::make_unique<FolderManager>(*m_defaults, m_selection, GridSortStore::shared());
        m_delegate = std::make_unique<AppDelegate>(m_services, *m_folders, m_selection);
        // The list is built anew on each call, so windows added later by a test are included. They
        // come in the order of creation, which decides which one counts as the first.
        m_delegate->setWindowList([this] {
            QList<QWidget *> list;
            for (auto &window : m_windows)
                list << window.get();
            return list;
        });
    }

    void TearDown() override
    {
        // A facet recount reads image headers in the background: it must not be reading while
        // the process ends.
        test::pumpMainQueueUntil(
            [&] { return !m_folders->isScanning() && !m_folders->filterState().isUpdating(); });
    }

    // One byte is no readable image, but these tests need just a name that the folder scan lists.
    QString makeFile(const QString &name)
    {
        const QString path = m_photos.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }

    // The fixture owns the window. The returned pointer stays valid when the vector grows, because
    // that moves the unique_ptr and not the widget.
    QWidget *addWindow(bool visible)
    {
        m_windows.push_back(std::make_unique<QWidget>());
        if (visible)
            m_windows.back()->show();
        return m_windows.back().get();
    }

    QTemporaryDir m_home;
    QTemporaryDir m_photos;
    test::RecordingServices m_services;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<FolderManager> m_folders;
    SelectionManager m_selection;
    std::vector<std::unique_ptr<QWidget>> m_windows;
    // Declared last and so destroyed first, while the services, folders and selection it was given
    // still exist.
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(OpenRequestsTest, OpeningAFolderMakesItAFavouriteOnceAndNavigatesOnALaterTurn)
{
    EXPECT_TRUE(m_delegate->openFile(m_photos.path()));
    EXPECT_EQ(m_folders->mappedFolderURLs(), QStringList({ m_photos.path() }));
    // Adding the first favourite while nothing is open opens it; the request navigates there
    // again on a later turn.
    EXPECT_EQ(m_folders->currentDirectory(), m_photos.path());
    ASSERT_TRUE(
        test::pumpMainQueueUntil([&] { return m_folders->currentDirectory().has_value(); }));
    EXPECT_EQ(m_folders->currentDirectory(), m_photos.path());

    // A second request for the same folder must not add a second favourite.
    m_delegate->openFile(m_photos.path());
    EXPECT_EQ(m_folders->mappedFolderURLs().size(), 1);
}

TEST_F(OpenRequestsTest, OpeningAFileShowsItsFolderAndSelectsItOnceListed)
{
    // With a.jpg also present, selecting b.jpg cannot be the result of taking the first or sole
    // entry.
    makeFile("a.jpg");
    const QString file = makeFile("b.jpg");
    m_delegate->openFile(file);
    // The favourite is the folder that contains the file, not the file itself.
    EXPECT_EQ(m_folders->mappedFolderURLs(), QStringList({ m_photos.path() }));
    // The file can be selected only after the folder scan has listed it, which takes further turns
    // of the queue.
    ASSERT_TRUE(
        test::pumpMainQueueUntil([&] { return m_selection.selectedImageURL().has_value(); }));
    EXPECT_EQ(m_folders->currentDirectory(), m_photos.path());
    EXPECT_EQ(m_selection.selectedImageURL(), file);
    EXPECT_EQ(m_selection.revealGeneration, 1u);
}

TEST_F(OpenRequestsTest, SelectionGivesUpAtTheDeadlineOrWhenSuperseded)
{
    // While this object lives, Clock::now() follows it, so six seconds of polling pass without
    // waiting.
    ManualClock clock;
    const QString missing = m_photos.filePath("never.jpg");
    m_folders->navigateTo(m_photos.path());
    test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); });
    m_selection.revealGeneration = 1;
    // The second argument is the reveal generation the request belongs to. It has to match the
    // current one, set to 1 just above, for the request to stay valid.
    m_selection.selectWhenAvailable(missing, 1, Clock::now() + std::chrono::seconds(6));
    // The deadline passes while the file is not listed: polling stops for good.
    clock.advance(std::chrono::seconds(7));
    QCoreApplication::processEvents();
    // The file appears after the deadline. If polling were still alive, the rescan and the extra
    // second below would let it select the file.
    makeFile("never.jpg");
    m_folders->navigateTo(m_photos.path());
    test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); });
    clock.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_selection.selectedImageURL(), std::nullopt);

    // A newer reveal supersedes an older one.
    m_selection.selectWhenAvailable(missing, 0, Clock::now() + std::chrono::seconds(6));
    // The file is listed by now, so the old generation, 0 against the current 1, is the sole
    // reason that nothing is selected.
    EXPECT_EQ(m_selection.selectedImageURL(), std::nullopt);
    m_selection.selectWhenAvailable(missing, 1, Clock::now() + std::chrono::seconds(6));
    // The same call with the current generation selects at once, without pumping. That also proves
    // the file was available during the two checks above.
    EXPECT_EQ(m_selection.selectedImageURL(), missing);
}

TEST_F(OpenRequestsTest, AMissingPathOnlyTidiesTheWindows)
{
    QWidget *first = addWindow(true);
    QWidget *second = addWindow(true);
    // It is not handed to the delegate: creating it is enough for alerts to be recorded here.
    ScriptedUiServices ui;
    m_delegate->openFile(m_photos.filePath("gone/nothing.jpg"));
    // Said plainly rather than dropped in silence.
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(QStringLiteral("does not exist")));
    // Tidying keeps the first visible window and hides the other.
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(m_folders->mappedFolderURLs().isEmpty());
    // Runs what is still queued, so that a navigation posted by mistake would show in the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_folders->currentDirectory(), std::nullopt);
}

TEST_F(OpenRequestsTest, OpenURLsShowsTheFirstURLOnly)
{
    QTemporaryDir other;
    const QString file = makeFile("c.jpg");
    // A folder, a second folder and a file: the later two must neither become favourites nor
    // change where the browser goes.
    m_delegate->openURLs({ QUrl::fromLocalFile(m_photos.path()), QUrl::fromLocalFile(other.path()),
        QUrl::fromLocalFile(file) });
    ASSERT_TRUE(
        test::pumpMainQueueUntil([&] { return m_folders->currentDirectory().has_value(); }));
    EXPECT_EQ(m_folders->mappedFolderURLs(), QStringList({ m_photos.path() }));
    EXPECT_EQ(m_folders->currentDirectory(), m_photos.path());
    // An empty list is accepted and changes nothing.
    m_delegate->openURLs({});
    EXPECT_EQ(m_folders->mappedFolderURLs().size(), 1);
}

TEST_F(OpenRequestsTest, ReopenBringsWindowsBack)
{
    QWidget *first = addWindow(false);
    QWidget *second = addWindow(false);
    // The argument says whether windows are visible. With none visible, just the first is brought
    // back.
    EXPECT_TRUE(m_delegate->shouldHandleReopen(false));
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    // With true, the window that is still hidden is shown as well.
    EXPECT_TRUE(m_delegate->shouldHandleReopen(true));
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(m_delegate->shouldOpenUntitledFile());
}

TEST_F(OpenRequestsTest, SelectAllPostsSelectAllImages)
{
    int posts = 0;
    // Filled beforehand so that the isEmpty() check means something: it passes only if the
    // notification arrived and replaced the entry with empty user info.
    QVariantMap info { { "x", 1 } };
    const auto token = NotificationCenter::defaultCenter().addObserver(
        "SelectAllImages", nullptr, [&](const Notification &note) {
            ++posts;
            info = note.userInfo;
        });
    m_delegate->selectAll();
    // The center is shared by the whole process and the observer refers to locals of this test, so
    // it must be removed before they go out of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(info.isEmpty());
}

} // namespace
