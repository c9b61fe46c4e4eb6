// The Folders pane: the last folder and the favourites with whether each can be read (tested on a
// worker, so a hung mount leaves its row checking), and access granted again.
#include "PreferencesTestSupport.h"

#include "preferences/FolderReadability.h"
#include "preferences/FoldersPreferencesSection.h"
#include "utils/TWSecurityScope.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <future>

namespace fq {
namespace {

const QString lastDirectoryKey = QStringLiteral("com.fenquill.lastDirectory");

class FoldersPaneTest : public test::PreferencesFixture
{
protected:
    void TearDown() override
    {
        FolderReadability::shared().setProbeForTesting({});
        TWSecurityScope::shared().resetForTesting();
        PreferencesFixture::TearDown();
    }
    FoldersPreferencesSection *pane(bool sandboxed = false)
    {
        PreferencesServices withSandbox = services();
        withSandbox.sandboxed = sandboxed;
        m_view = std::make_unique<PreferencesView>(withSandbox);
        m_view->selectPane(PreferencesPane::folders);
        return qobject_cast<FoldersPreferencesSection *>(m_view->currentPaneContent());
    }
    static QWidget *row(FoldersPreferencesSection *section, const QString &url)
    {
        return section->findChild<QWidget *>(QStringLiteral("location:") + url);
    }
    static QString state(QWidget *row)
    {
        return row ? row->property("state").toString() : QStringLiteral("no row");
    }
    bool settles(FoldersPreferencesSection *section, const QString &url)
    {
        return test::pumpMainQueueUntil([&] { return state(row(section, url)) != u"checking"; });
    }
};

TEST_F(FoldersPaneTest, NothingRememberedYet)
{
    FoldersPreferencesSection *section = pane();
    ASSERT_NE(section->findChild<QWidget *>(QStringLiteral("lastFolderNone")), nullptr);
    EXPECT_NE(section->findChild<QLabel *>(QStringLiteral("noFavourites")), nullptr);
    EXPECT_FALSE(
        section->findChild<QLabel *>(QStringLiteral("applicationData"))->toolTip().isEmpty());
}

// A last folder stored as a bare path shows like one with a bookmark; favourites follow in
// sidebar order, a vanished one locked and "missing" outside a sandbox.
TEST_F(FoldersPaneTest, LocationsAndTheirReadability)
{
    QDir().mkpath(path("Last"));
    QDir().mkpath(path("One"));
    QDir().mkpath(path("Two"));
    m_folders->addMappedFolder(path("One"));
    m_folders->addMappedFolder(path("Two"));
    QDir(path("Two")).removeRecursively();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); }));
    Defaults::shared().setValue(lastDirectoryKey, path("Last"));

    FoldersPreferencesSection *section = pane();
    ASSERT_TRUE(settles(section, path("Last")));
    EXPECT_EQ(state(row(section, path("Last"))), QStringLiteral("readable"));
    ASSERT_TRUE(settles(section, path("One")));
    ASSERT_TRUE(settles(section, path("Two")));
    EXPECT_EQ(state(row(section, path("Two"))), QStringLiteral("unreadable"));
    EXPECT_EQ(row(section, path("Two"))->findChild<QLabel *>(QStringLiteral("status"))->text(),
        QStringLiteral("missing"));
    EXPECT_EQ(row(section, path("Two"))->findChild<QPushButton *>(QStringLiteral("grantAccess")),
        nullptr);
    EXPECT_EQ(section->findChild<QLabel *>(QStringLiteral("noFavourites")), nullptr);

    // The rows come in sidebar order: last folder, then One, then Two.
    QStringList order;
    for (QWidget *child : section->findChildren<QWidget *>()) {
        if (child->objectName().startsWith(QStringLiteral("location:")))
            order.append(child->objectName().mid(9));
    }
    EXPECT_EQ(order, QStringList({ path("Last"), path("One"), path("Two") }));
}

// A hung mount never blocks the window: its row says it is still checking, and a second visit
// joins the test that runs instead of starting another.
TEST_F(FoldersPaneTest, AHungMountLeavesItsRowChecking)
{
    QDir().mkpath(path("Net"));
    m_folders->addMappedFolder(path("Net"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> probes = 0;
    FolderReadability::shared().setProbeForTesting([&, released](const QString &) {
        ++probes;
        released.wait();
        return false;
    });
    FoldersPreferencesSection *section = pane(/*sandboxed=*/true);
    test::pumpMainQueueUntil([&] { return probes.load() > 0; });
    EXPECT_EQ(state(row(section, path("Net"))), QStringLiteral("checking"));
    EXPECT_EQ(row(section, path("Net"))->findChild<QLabel *>(QStringLiteral("status"))->text(),
        QStringLiteral("checking…"));

    section = pane(/*sandboxed=*/true);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(probes.load(), 1);
    release.set_value();
    ASSERT_TRUE(settles(section, path("Net")));
    EXPECT_EQ(state(row(section, path("Net"))), QStringLiteral("unreadable"));
    EXPECT_NE(row(section, path("Net"))->findChild<QPushButton *>(QStringLiteral("grantAccess")),
        nullptr);
}

// Granting access for the last folder stores the folder chosen under its key and leaves the
// favourites alone; for a favourite it saves the favourites and stores no key.
TEST_F(FoldersPaneTest, GrantingAccessStoresWhatWasChosen)
{
    QDir().mkpath(path("Fav"));
    QDir().mkpath(path("Chosen"));
    m_folders->addMappedFolder(path("Fav"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); }));
    Defaults::shared().remove(lastDirectoryKey);
    const QVariant favouritesBefore
        = Defaults::shared().value(QStringLiteral("com.fenquill.mappedFolders"));
    QStringList asked;
    TWSecurityScope::accessPromptHandler.set(
        [&](const TWSecurityScope::AccessPrompt &prompt) -> std::optional<QString> {
            asked.append(prompt.directory);
            if (asked.size() == 1)
                return std::nullopt; // cancelled
            return path("Chosen");
        });
    FoldersPreferencesSection *section = pane(/*sandboxed=*/true);

    section->grantAccess(path("Gone"), lastDirectoryKey);
    EXPECT_EQ(section->revision(), 0) << "a cancelled grant changes nothing";
    EXPECT_FALSE(Defaults::shared().contains(lastDirectoryKey));

    section->grantAccess(path("Gone"), lastDirectoryKey);
    EXPECT_EQ(section->revision(), 1);
    ASSERT_TRUE(TWSecurityScope::storedBookmark(lastDirectoryKey));
    EXPECT_EQ(TWSecurityScope::storedBookmark(lastDirectoryKey)->path, path("Chosen"));
    EXPECT_EQ(
        Defaults::shared().value(QStringLiteral("com.fenquill.mappedFolders")), favouritesBefore);

    Defaults::shared().remove(QStringLiteral("com.fenquill.mappedFolders"));
    section->grantAccess(path("Fav"), std::nullopt);
    EXPECT_EQ(section->revision(), 2);
    EXPECT_TRUE(Defaults::shared().contains(QStringLiteral("com.fenquill.mappedFolders")))
        << "the favourites are saved";
    EXPECT_EQ(TWSecurityScope::storedBookmark(lastDirectoryKey)->path, path("Chosen"));
}

} // namespace
} // namespace fq
