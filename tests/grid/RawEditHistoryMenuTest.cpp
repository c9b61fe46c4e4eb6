// The history submenu: its rows for an image with and without stored versions, and the revert
// and new-version commands reached from them.
#include "grid/RawEditHistoryMenu.h"

#include "GridTestSupport.h"
#include "grid/GridRepresentable.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Separators become "-" so that one list comparison checks the rows, their order and the dividing
// line, and the positions match the indexes into actions().
QStringList rowTitles(const QMenu &menu)
{
    QStringList titles;
    for (const QAction *action : menu.actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

struct HistoryFixture : ::testing::Test {
    QTemporaryDir dir;
    QString image;
    ScriptedUiServices ui;
    void SetUp() override
    {
        image = dir.filePath(QStringLiteral("a.jpg"));
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte is enough: the history tests need a file at this path, not a picture that can
        // be decoded.
        file.write("x");
    }
    // Records on the history's own queue and waits for it, so the version can be read back on the
    // next line. The fixed save time gives each run the same version date.
    RawEditHistory::Version recordOne(const std::optional<QString> &origin)
    {
        const QDateTime savedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        RawEditHistory::queue().sync([&] {
            RawEditHistory::recordVersion(image, savedAt, RawDevelopClipboard::Payload::neutral(), origin);
        });
        const auto versions = RawEditHistory::versions(image);
        EXPECT_EQ(versions.size(), 1u);
        // EXPECT_EQ does not stop the function, so an empty list must be caught here; front() on
        // an empty vector is undefined.
        return versions.empty() ? RawEditHistory::Version {} : versions.front();
    }
};

TEST_F(HistoryFixture, WithoutVersionsSaysSo)
{
    RawEditHistoryMenu menu(image, {}, {});
    // The test fills the menu itself, since it is not opened here.
    menu.fill();
    EXPECT_EQ(rowTitles(menu),
        QStringList({ QStringLiteral("Current"), QStringLiteral("-"), QStringLiteral("No previous versions") }));
    // The row for the current state is a checked marker that cannot be chosen; the line about
    // missing versions is disabled too.
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    EXPECT_TRUE(menu.actions()[0]->isChecked());
    EXPECT_FALSE(menu.actions()[2]->isEnabled());
}

TEST_F(HistoryFixture, EachVersionOffersRevertAndBranch)
{
    const RawEditHistory::Version version = recordOne(QStringLiteral("Editor"));
    std::vector<RawEditHistoryMenuTarget> reverted;
    RawEditHistoryMenu menu(
        image, [&](const RawEditHistoryMenuTarget &target) { reverted.push_back(target); }, {});
    menu.fill();
    ASSERT_EQ(menu.actions().size(), 3);
    // Index 0 is the current state and 1 the separator, so the only version is at 2.
    QAction *row = menu.actions()[2];
    EXPECT_EQ(row->text(), RawEditHistoryMenu::versionTitle(version.savedAt, QStringLiteral("Editor")));
    EXPECT_TRUE(row->text().endsWith(QStringLiteral(" — Editor")));
    ASSERT_TRUE(row->menu());
    EXPECT_EQ(rowTitles(*row->menu()),
        QStringList({ QStringLiteral("Revert to This Version…"), QStringLiteral("Create a New Version from This") }));
    // trigger calls the handler before it returns, so the target can be checked at once.
    row->menu()->actions()[0]->trigger();
    ASSERT_EQ(reverted.size(), 1u);
    EXPECT_EQ(reverted[0].imageURL, image);
    EXPECT_EQ(reverted[0].versionURL, version.url);
    // Without an origin the title must also leave out the dash, not end in one.
    EXPECT_FALSE(RawEditHistoryMenu::versionTitle(version.savedAt, std::nullopt).contains(QStringLiteral(" — ")));
}

TEST_F(HistoryFixture, RevertAsksAndCancelChangesNothing)
{
    const RawEditHistory::Version version = recordOne(std::nullopt);
    // Declared before the coordinator, so the view it is attached to is destroyed after it.
    FQGridView view;
    GridRepresentable::Coordinator coordinator({}, {}, std::make_shared<test::FakeLevelProvider>());
    coordinator.attach(&view);
    // The answer is queued before the call because the alert is answered during it. Index 1 is the
    // second button, Cancel.
    ui.alertAnswers.push_back({ 1, false });
    coordinator.historyRevert({ image, version.url });
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_TRUE(ui.alerts[0].messageText.startsWith(QStringLiteral("Revert to the version of ")));
    EXPECT_EQ(ui.alerts[0].buttons, QStringList({ QStringLiteral("Revert"), QStringLiteral("Cancel") }));
    // The condition is never true, so the main queue is pumped for the full 50 ms. A revert posted
    // by mistake would get its chance to run and show up in the next check.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(RawEditHistory::versions(image).size(), 1u);

    // An unreadable version file beeps without asking.
    coordinator.historyRevert({ image, dir.filePath(QStringLiteral("missing.json")) });
    EXPECT_EQ(ui.beeps, 1);
    // Still the one alert from the first call.
    EXPECT_EQ(ui.alerts.size(), 1u);
}

TEST_F(HistoryFixture, NewVersionInAReadOnlyFolderIsRefusedBeforeAnyFile)
{
    const RawEditHistory::Version version = recordOne(std::nullopt);
    FQGridView view;
    GridNeighbourServices services;
    // Blocks only the action named "develop", so the refusal below depends on the coordinator
    // asking with exactly that name.
    services.blockIfReadOnlyShared = [](const QStringList &, const QString &action) {
        return action == QLatin1String("develop");
    };
    GridRepresentable::Coordinator coordinator({}, services, std::make_shared<test::FakeLevelProvider>());
    coordinator.attach(&view);
    // Taken after the version was recorded, so whatever recording put into the folder is already
    // in the list.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    coordinator.historyBranch({ image, version.url });
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    // Comparing the whole list catches any file added to the folder or removed from it, whatever
    // its name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

} // namespace
} // namespace fq
