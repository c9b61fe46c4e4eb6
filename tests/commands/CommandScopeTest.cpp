// The folder command scope and the develop command targets.
#include "commands/DevelopTargets.h"
#include "commands/FolderCommandScope.h"

#include "browser/FolderManager.h"

#include "utils/LogCapture.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

namespace fq {
namespace {

// Tests steer the scope through `browsing`: assigning to it between calls plays the part of the
// user opening another folder, with no real browser involved.
class FolderCommandScopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        trip = root.path() + QStringLiteral("/Trip");
        home = root.path() + QStringLiteral("/Home");
        QDir().mkpath(trip + QStringLiteral("/sub"));
        QDir().mkpath(home);
        // The lambda captures the fixture and reads `browsing` at each call, so a later assignment
        // is seen without installing the provider again.
        FolderCommandScope::setBrowsingProviderForTesting([this] { return browsing; });
    }
    // The provider holds a pointer to this fixture, which googletest destroys after each test, so
    // it has to be cleared here.
    void TearDown() override { FolderCommandScope::setBrowsingProviderForTesting({}); }

    QTemporaryDir root;
    QString trip;
    QString home;
    FolderCommandScope::Browsing browsing;
};

// Uses no fixture, so no provider is installed and the answers must match the shared folder
// manager's own state.
TEST(FolderCommandScopeDefaultTest, TheFolderManagersSubfolderSwitchFlattensTheScope)
{
    FolderManager &folders = FolderManager::shared();
    // The manager is shared by the whole process. The old value is put back at the end, and the
    // checks are EXPECTs so that a failed one still reaches that line.
    const bool before = folders.includeSubfolders();
    folders.setIncludeSubfolders(true);
    const FolderCommandScope::Browsing browsing = FolderCommandScope::currentBrowsing();
    EXPECT_TRUE(browsing.includeSubfolders);
    EXPECT_EQ(browsing.showsSearchResults, folders.searchResults().has_value());
    EXPECT_EQ(browsing.hasCatalogSelection, folders.hasCatalogSelection());
    EXPECT_TRUE(FolderCommandScope(QStringLiteral("Rotate"), {}).itemsAreFlattened());
    folders.setIncludeSubfolders(before);
}

TEST_F(FolderCommandScopeTest, AnotherFolderOpenedMeanwhileDropsTheCommandWithOneLine)
{
    browsing.currentDirectory = trip + QStringLiteral("/");
    const FolderCommandScope scope(QStringLiteral("Rotate"),
        { trip + QStringLiteral("/a.jpg"), trip + QStringLiteral("/b.jpg") });
    EXPECT_FALSE(scope.itemsAreFlattened());
    browsing.currentDirectory = trip;
    EXPECT_TRUE(scope.isCurrent()) << "a trailing slash is the same folder";

    test::LogCapture log;
    browsing.currentDirectory = home;
    EXPECT_FALSE(scope.isCurrent());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "📂 comando ignorato: la cartella e' cambiata da “Trip” a “Home” — Rotate su 2 file non eseguito")));
    // Differs from the captured folder only in its first letter.
    browsing.currentDirectory = root.path() + QStringLiteral("/trip");
    EXPECT_FALSE(scope.isCurrent()) << "letter case counts";
    browsing.currentDirectory = trip;
    // A refusal isn't remembered: the same scope object compares folders afresh on each call.
    EXPECT_TRUE(scope.isCurrent()) << "coming back makes it current again";
}

TEST_F(FolderCommandScopeTest, FilesOutsideTheShownFolderFailUnlessTheItemsAreFlattened)
{
    // One file directly in Trip and two below it. The message names the first one outside, c.jpg,
    // but counts all 3 files of the command, not the 2 outside.
    const QStringList urls { trip + QStringLiteral("/a.jpg"), trip + QStringLiteral("/sub/c.jpg"),
        trip + QStringLiteral("/sub/d.jpg") };
    browsing.currentDirectory = trip;
    test::LogCapture log;
    EXPECT_FALSE(FolderCommandScope(QStringLiteral("New Version"), urls).isCurrent());
    EXPECT_TRUE(log.contains(QStringLiteral("“c.jpg” non sta in “Trip” ma in “sub” — New Version su 3 file")));
    // With no files, none can lie outside the folder, so only the folder comparison is left.
    EXPECT_TRUE(FolderCommandScope(QStringLiteral("New Version"), {}).isCurrent());

    // Each round sets a single flag and leaves the other two false, which shows that any one of
    // them is enough.
    for (auto flatten : { &FolderCommandScope::Browsing::includeSubfolders,
             &FolderCommandScope::Browsing::showsSearchResults,
             &FolderCommandScope::Browsing::hasCatalogSelection }) {
        FolderCommandScope::Browsing flat { trip, false, false, false };
        flat.*flatten = true;
        // Must come before the scope is built, which captures its folder at construction.
        browsing = flat;
        const FolderCommandScope scope(QStringLiteral("Rotate"), urls);
        EXPECT_TRUE(scope.itemsAreFlattened());
        EXPECT_TRUE(scope.isCurrent());
        // The flag stays set and only the folder changes: flattening waives the check on where
        // files lie, not the one on the folder.
        browsing.currentDirectory = home;
        EXPECT_FALSE(scope.isCurrent()) << "the folder test still applies";
    }

    // A folder that is gone at capture is flattened too.
    browsing = { root.path() + QStringLiteral("/gone"), false, false, false };
    EXPECT_TRUE(FolderCommandScope(QStringLiteral("Rotate"), urls).isCurrent());
}

TEST_F(FolderCommandScopeTest, NoFolderAtCaptureStaysCurrentUntilOneOpens)
{
    // `browsing` is still default-constructed here, so the scope captures no folder.
    const FolderCommandScope scope(QStringLiteral("Rotate"), { trip + QStringLiteral("/a.jpg") });
    EXPECT_TRUE(scope.itemsAreFlattened());
    EXPECT_TRUE(scope.isCurrent());
    test::LogCapture log;
    browsing.currentDirectory = trip;
    // Refused although a.jpg lies in Trip: what counts is the folder at capture, which was none.
    EXPECT_FALSE(scope.isCurrent());
    EXPECT_TRUE(log.contains(QStringLiteral("da “nessuna” a “Trip”")));
}

TEST(DevelopTargetsTest, ChoosesGridThenMultiSelectionThenCurrentImage)
{
    // A current image outside a non-empty listing yields no targets, as "/other" shows; with an
    // empty listing, "/elsewhere" is returned unchecked and the grid selection is ignored.
    const QSet<QString> listing { "/f/a", "/f/b", "/f/c", "/f/d" };
    struct Case {
        const char *what;
        DevelopTargetInputs inputs;
        // Order matters in the comparison: targets keep the order of the selection they come from.
        QStringList expected;
    };
    // Inputs run current image, multi-selection, listing, grid selection. A multi-selection counts
    // only if it has several files and includes the current one: current a with {b, c} gives just
    // a, while current c with {d, c, a, b} gives all four.
    const Case cases[] = {
        { "grid order wins", { "/f/a", { "/f/a", "/f/b" }, listing, QStringList { "/f/c", "/f/a", "/f/b" } },
            { "/f/c", "/f/a", "/f/b" } },
        { "unlisted grid selection falls through", { "/f/a", { "/f/b", "/f/a" }, listing, QStringList { "/gone" } },
            { "/f/b", "/f/a" } },
        { "multi without current gives current", { "/f/a", { "/f/b", "/f/c" }, listing, std::nullopt },
            { "/f/a" } },
        { "multi of one gives current", { "/f/b", { "/f/b" }, listing, std::nullopt }, { "/f/b" } },
        { "multi of four in its order", { "/f/c", { "/f/d", "/f/c", "/f/a", "/f/b" }, listing, std::nullopt },
            { "/f/d", "/f/c", "/f/a", "/f/b" } },
        { "empty listing gives current alone", { "/elsewhere", {}, {}, QStringList { "/f/a" } },
            { "/elsewhere" } },
        { "nothing selected", { std::nullopt, {}, listing, QStringList {} }, {} },
        { "unlisted current", { "/other", {}, listing, std::nullopt }, {} },
    };
    for (const Case &each : cases)
        EXPECT_EQ(selectedDevelopTargets(each.inputs), each.expected) << each.what;
}

} // namespace
} // namespace fq
