// The owner's sharing interface: which folders are marked shared, the folder sharing menu, the
// participants window's decisions and the window itself over the embedded backend.
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudEnvironment.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/ui/ScriptedUiServices.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderSharingUI/FolderShareCommands.h"
#include "sharing/FolderSharingUI/FolderShareMenu.h"
#include "sharing/FolderSharingUI/FolderShareParticipantsWindow.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace fq {
namespace {

using BadgeRow = TWSyncStoreLite::FolderRow;
using Acceptance = CloudShareParticipant::AcceptanceStatus;

// Checks the owner's side of folder sharing from the stored rows up to the window. Folder rows
// become badge tables, the published tables answer path questions, and the menu is built from
// those answers. The later fixtures run the real share service over an embedded cloud and a
// temporary store, reached through an installed environment. Work there finishes on queues, so a
// test pumps the main queue before it reads a result. Badges, service environment and cloud
// environment are shared state, which the tests put back when done.
BadgeRow badgeRow(const QString &path, const QString &zoneName, const QUuid &id = QUuid::createUuid())
{
    // The relative path is what follows the second slash: "/photos/Trip/Day 1" splits into "",
    // "photos", "Trip" and "Day 1", and the section from 2 on is "Trip/Day 1".
    return BadgeRow { id, path, path.section(QLatin1Char('/'), 2), QStringLiteral("photos"), zoneName };
}

// Trip and Trip 2 are shared side by side; Day 1 lies inside Trip; Lost's root row is missing;
// Notes lies below Trip on disk but stays in the main zone.
FolderShareBadgeTables tripTables()
{
    const QUuid trip = QUuid::createUuid();
    const QUuid trip2 = QUuid::createUuid();
    // This zone is named after an id that no row carries, which is how a share with a missing root
    // looks in the tables.
    const QString lostZone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    // Day 1 comes before the row of its root, so the tables cannot depend on roots being read
    // first.
    return FolderShareBadges::tablesFor({
        badgeRow(QStringLiteral("/photos/Trip/Day 1"), TWSchema::makeSharedZoneName(trip)),
        badgeRow(QStringLiteral("/photos/Trip"), TWSchema::makeSharedZoneName(trip), trip),
        badgeRow(QStringLiteral("/photos/Trip 2"), TWSchema::makeSharedZoneName(trip2), trip2),
        badgeRow(QStringLiteral("/photos/Trip/Notes"), TWSchema::mainZoneName),
        badgeRow(QStringLiteral("/photos/Lost/Inner"), lostZone),
    });
}

TEST(FolderShareBadgesTest, RootsAndFoldersInsideSharesAreKnownByPath)
{
    const FolderShareBadgeTables tables = tripTables();
    EXPECT_EQ(tables.sharedPaths, (QSet<QString> { QStringLiteral("/photos/Trip"), QStringLiteral("/photos/Trip 2") }));
    // A folder inside a share maps to the name of the share's root. Inner has no root row to take
    // a name from, so its own last path component stands in. Notes is absent because the zone
    // decides, not the place on disk.
    EXPECT_EQ(tables.insideSharePaths,
        (QHash<QString, QString> { { QStringLiteral("/photos/Trip/Day 1"), QStringLiteral("Trip") },
            { QStringLiteral("/photos/Lost/Inner"), QStringLiteral("Inner") } }));
    EXPECT_EQ(FolderShareBadges::tablesFor({}), FolderShareBadgeTables {});

    FolderShareBadges badges;
    badges.publish(tables);
    struct Case {
        const char *folder;
        bool marked;
        QStringList inner;
    };
    // The edges are a trailing slash, which changes nothing, and "/photos/Tr", which is a prefix
    // of a shared path as text but not as a folder. Inner shares list roots only: Day 1 and Inner
    // are not named under "/photos".
    const Case cases[] = {
        { "/photos/Trip", true, {} },
        { "/photos/Trip/", true, {} },
        { "/photos/Trip/Day 1", true, {} },
        { "/photos/Trip 2", true, {} },
        { "/photos/Trip/Notes", false, {} },
        { "/photos", false, { QStringLiteral("Trip"), QStringLiteral("Trip 2") } },
        { "/", false, { QStringLiteral("Trip"), QStringLiteral("Trip 2") } },
        { "/photos/Tr", false, {} },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(badges.isSharedOrInside(QString::fromUtf8(c.folder)), c.marked) << c.folder;
        EXPECT_EQ(badges.innerShares(QString::fromUtf8(c.folder)), c.inner) << c.folder;
    }
}

TEST(FolderShareBadgesTest, InnerSharesFollowTheFileManagersOrder)
{
    const QUuid day10 = QUuid::createUuid();
    const QUuid day9 = QUuid::createUuid();
    FolderShareBadges badges;
    badges.publish(FolderShareBadges::tablesFor({
        badgeRow(QStringLiteral("/photos/Trip/Day 10"), TWSchema::makeSharedZoneName(day10), day10),
        badgeRow(QStringLiteral("/photos/Trip/Day 9"), TWSchema::makeSharedZoneName(day9), day9),
    }));
    // Numbers inside names are compared as numbers. Compared character by character, "Day 10"
    // would come before "Day 9", because "1" sorts before "9".
    EXPECT_EQ(badges.innerShares(QStringLiteral("/photos/Trip")), (QStringList { QStringLiteral("Day 9"), QStringLiteral("Day 10") }));
}

TEST(FolderShareBadgesTest, AReloadPublishesTheStoresRowsAndAFailedReadPublishesNothing)
{
    FolderShareBadges badges;
    std::optional<QList<BadgeRow>> rows;
    const QUuid trip = QUuid::createUuid();
    rows = QList<BadgeRow> { badgeRow(QStringLiteral("/photos/Trip"), TWSchema::makeSharedZoneName(trip), trip) };
    // The reader returns whatever rows holds when it is called, so the test changes rows only
    // after the reload before it has been announced.
    badges.setFolderRowsReader([&rows] { return rows; });
    int changes = 0;
    QObject::connect(&badges, &FolderShareBadges::badgesChanged, [&changes] { ++changes; });
    badges.reload();
    // The signal comes through the main queue, so the new tables may be read only after this wait.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return changes == 1; }));
    EXPECT_TRUE(badges.isSharedOrInside(QStringLiteral("/photos/Trip")));
    // An empty optional stands for a failed read, unlike an empty list, which would mean a store
    // without folders. It still counts as a change, and the shared paths known before are cleared.
    rows.reset();
    badges.reload();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return changes == 2; }));
    EXPECT_TRUE(badges.sharedPaths().isEmpty());
}

// A folder the user asked to share shows as being shared until its own row is marked, whatever
// was moved before the program stopped.
TEST(FolderShareBadgesTest, AFolderAskedForIsBeingSharedUntilItsShareIsMade)
{
    const QUuid trip = QUuid::createUuid();
    const QUuid home = QUuid::createUuid();
    const QUuid done = QUuid::createUuid();
    const QString tripZone = TWSchema::makeSharedZoneName(trip);
    // The second argument holds the ids the user asked to share. Trip is asked for but its row is
    // still in the main zone, so it is underway. Done is asked for too, but its row already lies
    // in its own shared zone, so it counts as shared.
    const FolderShareBadgeTables tables = FolderShareBadges::tablesFor(
        {
            badgeRow(QStringLiteral("/photos/Trip"), TWSchema::mainZoneName, trip),
            badgeRow(QStringLiteral("/photos/Trip/Day 1"), tripZone), // moved before the program stopped
            badgeRow(QStringLiteral("/photos/Home"), TWSchema::mainZoneName, home),
            badgeRow(QStringLiteral("/photos/Done"), TWSchema::makeSharedZoneName(done), done),
        },
        { trip, done });
    EXPECT_EQ(tables.underwayPaths, QSet<QString> { QStringLiteral("/photos/Trip") });
    EXPECT_EQ(tables.sharedPaths, QSet<QString> { QStringLiteral("/photos/Done") }) << "a share made waits only for its invitation";
    FolderShareBadges badges;
    badges.publish(tables);
    // A folder underway is marked like a shared one, while Home, in the same zone but not asked
    // for, is not.
    EXPECT_TRUE(badges.isSharedOrInside(QStringLiteral("/photos/Trip")));
    EXPECT_FALSE(badges.isSharedOrInside(QStringLiteral("/photos/Home")));
}

// What the menu test compares of an action: its text and whether it can be chosen. The default
// comparison lets whole lists be compared at once.
struct MenuLine {
    QString title;
    bool enabled;
    bool operator==(const MenuLine &) const = default;
};

// GoogleTest finds this by argument type and uses it to print the lines of a failed comparison as
// readable text.
void PrintTo(const MenuLine &line, std::ostream *out)
{
    *out << line.title.toStdString() << (line.enabled ? "" : " (disabled)");
}

TEST(FolderShareMenuTest, EachFolderGetsTheItemsItsPlaceAllows)
{
    const QString base = QStringLiteral("/home/u/.local/share/Fenquill");
    FolderShareBadges badges;
    FolderShareBadgeTables tables = tripTables();
    // Puts a separate share inside a shared folder, which tripTables has not. Trip must then
    // mention Day 3, and "/photos" lists three inner shares instead of two.
    tables.sharedPaths.insert(QStringLiteral("/photos/Trip/Day 3"));
    badges.publish(tables);
    // Whether folders can be shared depends on where the test runs, so the expected lines follow
    // the answer and the test holds either way.
    const bool canShare = canShareFolders();
    // Without the cloud library the item is disabled, and a line under it says why.
    QList<MenuLine> shareFolder { { QStringLiteral("Share Folder…"), canShare } };
    if (!canShare)
        shareFolder.append({ QStringLiteral("Folders are shared through the cloud library, which is not set up on this computer"), false });
    struct Case {
        QString folder;
        QList<MenuLine> lines;
    };
    // The first three folders lie under the program's own base folder, where nothing can be shared
    // by this user. "From My Devices" with spaces gets its own wording, while "FromMyDevices"
    // reads as shared by someone else. Outside the base the badges decide.
    const Case cases[] = {
        { base + QStringLiteral("/From My Devices/Studio/Trip"), { { QStringLiteral("Share it from the computer where the photos are"), false } } },
        { base + QStringLiteral("/Shared/Anna/Trip"), { { QStringLiteral("Shared with you — only the owner can share it"), false } } },
        { base + QStringLiteral("/FromMyDevices/Trip"), { { QStringLiteral("Shared with you — only the owner can share it"), false } } },
        { QStringLiteral("/photos/Trip"),
            { { QStringLiteral("Sharing Options…"), true }, { QStringLiteral("Manage People…"), true }, { QStringLiteral("Stop Sharing"), true },
                { QStringLiteral("“Day 3” is shared separately and is not part of this share"), false } } },
        { QStringLiteral("/photos/Trip 2"),
            { { QStringLiteral("Sharing Options…"), true }, { QStringLiteral("Manage People…"), true }, { QStringLiteral("Stop Sharing"), true } } },
        { QStringLiteral("/photos/Trip/Day 1"), { { QStringLiteral("Shared as part of “Trip”"), false } } },
        { QStringLiteral("/photos/Trip/Notes"), shareFolder },
        { QStringLiteral("/photos"),
            shareFolder
                + QList<MenuLine> { { QStringLiteral("“Day 3” is shared separately and is not part of this share"), false },
                    { QStringLiteral("“Trip” is shared separately and is not part of this share"), false },
                    { QStringLiteral("“Trip 2” is shared separately and is not part of this share"), false } } },
    };
    for (const Case &c : cases) {
        // Made anew for each folder, so whatever it owns is gone before the next case. The lines
        // are copied out of the actions first.
        QObject owner;
        QList<MenuLine> lines;
        for (const QAction *action : shareMenuItems(base, badges, c.folder, &owner))
            lines.append({ action->text(), action->isEnabled() });
        EXPECT_EQ(lines, c.lines) << c.folder.toStdString();
    }
}

// The model is a plain value, so its decisions are tried here without a window or a service.
TEST(FolderShareParticipantsModelTest, TheContentFollowsTheLoadAndTheShare)
{
    using Display = FolderShareParticipantsModel::Display;
    TWSharePerson owner;
    owner.isOwner = true;
    TWSharePerson guest;
    guest.id = QStringLiteral("_bob");
    TWFolderShareState shared;
    shared.isShared = true;
    shared.url = QUrl(QStringLiteral("https://cloud.example/share/1"));
    shared.participants = { owner };
    TWFolderShareState withGuest = shared;
    withGuest.participants.append(guest);
    TWFolderShareState notShared;
    struct Case {
        const char *name;
        std::optional<TWFolderShareState> state;
        std::optional<QString> loadError;
        Display display;
        bool link;
    };
    // An error wins over a state already loaded: the third case has a guest and a link, yet shows
    // the error and hides the link. A loaded state that is not shared gets its own display,
    // different from a share with only its owner.
    const Case cases[] = {
        { "loading", std::nullopt, std::nullopt, Display::loading, false },
        { "error before any state", std::nullopt, QStringLiteral("not synced"), Display::error, false },
        { "error after a state", withGuest, QStringLiteral("not synced"), Display::error, false },
        { "only the owner", shared, std::nullopt, Display::noGuests, true },
        { "a guest", withGuest, std::nullopt, Display::guests, true },
        { "marked without a share", notShared, std::nullopt, Display::notShared, false },
    };
    for (const Case &c : cases) {
        FolderShareParticipantsModel model;
        model.state = c.state;
        model.loadError = c.loadError;
        EXPECT_EQ(model.display(), c.display) << c.name;
        EXPECT_EQ(model.showsLink(), c.link) << c.name;
        EXPECT_TRUE(model.editingEnabled());
        // Editing is closed while an action runs, whatever is on display, so a second change
        // cannot start before the first ends.
        model.busy = true;
        EXPECT_FALSE(model.editingEnabled());
    }
    // Choosing the permission a guest already has must not cause a request; the window test below
    // relies on the same rule.
    guest.permission = CloudShareParticipant::Permission::ReadOnly;
    EXPECT_FALSE(FolderShareParticipantsModel::permissionChangeNeeded(guest, CloudShareParticipant::Permission::ReadOnly));
    EXPECT_TRUE(FolderShareParticipantsModel::permissionChangeNeeded(guest, CloudShareParticipant::Permission::ReadWrite));
}

TEST(FolderShareParticipantsModelTest, PeopleReadAsTheUserExpects)
{
    TWSharePerson unnamed;
    EXPECT_EQ(participantNameText(unnamed), QStringLiteral("Invited person"));
    unnamed.name = QStringLiteral("Bob Example");
    EXPECT_EQ(participantNameText(unnamed), QStringLiteral("Bob Example"));
    // The last entry is a number outside the statuses listed above it. It must read as "Unknown"
    // too, so a status not foreseen still gets a text.
    const std::pair<Acceptance, const char *> statuses[] = {
        { Acceptance::Pending, "Invitation sent" },
        { Acceptance::Accepted, "Accepted" },
        { Acceptance::Removed, "Removed" },
        { Acceptance::Unknown, "Unknown" },
        { Acceptance(7), "Unknown" },
    };
    for (const auto &[status, text] : statuses)
        EXPECT_EQ(participantStatusText(status), QString::fromUtf8(text));
}

// The program's service over an embedded library in which Alice shares "Trip" with Bob.
// Alice's library on the embedded backend, with a synced folder "Trip", and Bob, whom it knows by
// his address; the program's share service works over it.
class EmbeddedShareFixture : public ::testing::Test
{
protected:
    // Builds the world in the order its parts need: the store, two users' containers, the main
    // zone, a folder row in that zone, and the environment last, since its functions use the
    // members set before.
    void SetUp() override
    {
        auto opened = TWSyncStoreLite::open(m_dir.filePath(QStringLiteral("library.sqlite")));
        ASSERT_TRUE(opened);
        m_store = std::move(*opened);
        CloudUserIdentity alice;
        alice.userRecordName = QStringLiteral("_alice");
        CloudUserIdentity bob;
        bob.userRecordName = QStringLiteral("_bob");
        bob.lookupEmailAddress = QStringLiteral("bob@example.org");
        bob.nameComponents = PersonNameComponents { {}, QStringLiteral("Bob"), {}, QStringLiteral("Example"), {}, {} };
        auto container = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), alice);
        // Opened on the same directory and container identifier as the owner's, so both users
        // belong to one embedded cloud and an invitation by address can find the guest.
        auto bobs = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), bob);
        ASSERT_TRUE(container && bobs);
        m_container = std::move(*container);
        m_bob = std::move(*bobs);
        CloudDatabase &db = m_container->privateCloudDatabase();
        ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { TWSchema::mainZoneName } } }, {}));
        // The row names the main zone, so the folder starts out synced but not shared.
        m_trip = { QUuid::createUuid(), QStringLiteral("/photos/Trip"), QStringLiteral("/Trip"), QStringLiteral("photos"), TWSchema::mainZoneName };
        ASSERT_TRUE(m_store->upsertFolder(m_trip));
        installEnvironment(/*online=*/true);
    }

    // The environment's functions hold a pointer to this fixture, so they are taken out of the
    // service before the members go.
    void TearDown() override { FolderShareService::installEnvironment({}); }

    // Offline, the service has no database to work on.
    void installEnvironment(bool online)
    {
        FolderShareEnvironment environment;
        // The flag is captured by value, so going online or offline means installing a new
        // environment, not changing a member.
        environment.privateDatabase = [this, online]() -> CloudDatabase * { return online ? &m_container->privateCloudDatabase() : nullptr; };
        environment.withStore = [this](const std::function<void(TWSyncStoreLite &)> &body) {
            // The store is used from the move queue and from the test, and this lock keeps them
            // apart. It is not recursive: nothing run inside the body may ask for the store again
            // or write to the log, which takes the same lock.
            std::lock_guard guard(m_storeLock);
            body(*m_store);
            return true;
        };
        environment.applicationFolder = m_dir.filePath(QStringLiteral("support"));
        environment.log = [this](const QString &line) {
            std::lock_guard guard(m_storeLock);
            m_log.append(line);
        };
        FolderShareService::installEnvironment(std::move(environment));
    }

    // Declared first and so destroyed last, which keeps the directory in place until the store and
    // the containers that work in it are closed.
    QTemporaryDir m_dir;
    std::mutex m_storeLock;
    std::unique_ptr<TWSyncStoreLite> m_store;
    std::unique_ptr<CloudContainer> m_container;
    std::unique_ptr<CloudContainer> m_bob;
    BadgeRow m_trip;
    QStringList m_log;
};

// Starts with the folder already shared and one guest invited to view, so a window opened by a
// test has one row to show.
class FolderShareParticipantsWindowTest : public EmbeddedShareFixture
{
protected:
    void SetUp() override
    {
        EmbeddedShareFixture::SetUp();
        // The share comes back from the call itself, without pumping, and is the object the
        // invitation below is added to.
        auto share = FolderShareService::shared().share(m_trip.macPath);
        ASSERT_TRUE(share);
        CloudShareParticipant person;
        person.lookupEmailAddress = QStringLiteral("bob@example.org");
        person.permission = CloudShareParticipant::Permission::ReadOnly;
        ASSERT_TRUE(FolderShareService::shared().invite(*share, person));
    }

    void TearDown() override
    {
        // A test may have closed the window already, in which case there is nothing to find. One
        // still open is deleted while the service still has its environment.
        if (auto *window = FolderShareParticipantsWindow::openWindow(m_trip.macPath))
            delete window;
        EmbeddedShareFixture::TearDown();
    }

    // The window once its load and any action it runs have finished.
    static bool settled(const FolderShareParticipantsWindow &window)
    {
        // Both conditions are needed: during a change the earlier state is still there and only
        // busy tells that work is running. A load that fails without ever having a state does not
        // settle, so that case waits for loadError instead.
        return !window.model().busy && window.model().state.has_value();
    }
};

TEST_F(FolderShareParticipantsWindowTest, TheOwnerSeesChangesAndRemovesAGuest)
{
    FolderShareParticipantsWindow *window = FolderShareParticipantsWindow::showForFolder(m_trip.macPath);
    // The window is returned before its load ends, so it starts out as loading.
    EXPECT_EQ(window->model().display(), FolderShareParticipantsModel::Display::loading);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return settled(*window); }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("“Trip” — Shared With"));
    ASSERT_EQ(window->model().display(), FolderShareParticipantsModel::Display::guests);
    // A copy, not a reference: the state is replaced after each change, and the calls below still
    // need this person.
    const TWSharePerson bob = window->model().state->guests().value(0);
    EXPECT_EQ(participantNameText(bob), QStringLiteral("Bob Example"));
    EXPECT_EQ(bob.acceptance, Acceptance::Pending);
    const QList<QComboBox *> choices = window->findChildren<QComboBox *>();
    // One choice box means the owner's row has none, as the owner's own permission cannot be
    // changed.
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0]->currentText(), QStringLiteral("Can view"));

    // The same folder by another spelling brings the same window forward.
    EXPECT_EQ(FolderShareParticipantsWindow::showForFolder(QStringLiteral("/photos/./Trip/")), window);

    window->copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window->model().state->url->toString());

    // The equal permission is tried first, while the guest can still only view, so busy staying
    // false shows that no request was started.
    window->changePermission(bob, CloudShareParticipant::Permission::ReadOnly);
    EXPECT_FALSE(window->model().busy) << "the permission it already has starts nothing";
    window->changePermission(bob, CloudShareParticipant::Permission::ReadWrite);
    // Busy is set before the call returns, so the wait below cannot take the old state for the new
    // one.
    EXPECT_TRUE(window->model().busy);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return settled(*window); }));
    EXPECT_EQ(window->model().state->guests().value(0).permission, CloudShareParticipant::Permission::ReadWrite);
    // The rows drawn before the change go at the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChildren<QComboBox *>().value(0)->currentText(), QStringLiteral("Can edit"));
    // Each rebuild draws one link row: no earlier "Copy" stays behind over the list.
    EXPECT_EQ(window->findChildren<QPushButton *>(QStringLiteral("CopyLinkButton")).size(), 1);
    // Counted only after the deferred deletions have run; until then the rows being replaced are
    // still children of the window and would be found as well.
    EXPECT_EQ(window->findChildren<QComboBox *>().size(), 1);

    window->removePerson(bob);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return settled(*window); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->model().display(), FolderShareParticipantsModel::Display::noGuests);
    QStringList texts;
    // The empty list is recognised by its text, so the labels left in the window are gathered
    // after the old rows are gone.
    for (const QLabel *label : window->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Nobody has been invited yet. Use Sharing Options… to send an invitation.")));
}

// A development build hands out links marked "~development", says so under the link, and warns
// before anyone is invited; a release build does none of it.
TEST_F(FolderShareParticipantsWindowTest, ADevelopmentBuildMarksTheLinkAndSaysSo)
{
    const QString note = QStringLiteral("Development share: the “~development” at the end is ours");
    // Looks only at how a label begins, since the note may go on after these words.
    const auto showsNote = [&](const FolderShareParticipantsWindow &window) {
        const QList<QLabel *> labels = window.findChildren<QLabel *>();
        return std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel *label) { return label->text().startsWith(note); });
    };
    // Declared outside the loop, so alerts add up over both passes. Production runs first and must
    // leave none; development then brings the count to 1. In the other order the production pass
    // would already find one.
    ScriptedUiServices ui;
    for (const bool production : { true, false }) {
        SCOPED_TRACE(production ? "production" : "development");
        // Set before the window opens, so the window and the notice both work under the
        // environment being tried.
        CloudEnvironment::setCurrentForTesting(CloudEnvironment { production, QStringLiteral("test") });
        FolderShareParticipantsWindow *window = FolderShareParticipantsWindow::showForFolder(m_trip.macPath);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return settled(*window); }));
        // The link in the state carries no mark in either environment. Only the copied text gets
        // "#~development" added, the form that is accepted when a link is opened.
        const QString link = window->model().state->url->toString();
        window->copyLink();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), production ? link : link + QStringLiteral("#~development"));
        EXPECT_EQ(showsNote(*window), !production);
        // Without this the second pass would get the same window back, drawn for the other
        // environment.
        delete window;

        bool invited = false;
        // The callback stands for sending the invitation. It must run in both environments, at
        // once or after the notice.
        showDevelopmentShareNotice([&] { invited = true; });
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return invited; }));
        EXPECT_EQ(ui.alerts.size(), production ? 0u : 1u) << "the notice comes only in development, before the invitation";
    }
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("This is a development share"));
    EXPECT_EQ(ui.alerts[0].buttons, QStringList { QStringLiteral("Continue") });
    // The override outlives this test, so it is taken away again for those that follow.
    CloudEnvironment::setCurrentForTesting(std::nullopt);
}

TEST_F(FolderShareParticipantsWindowTest, AFolderNeverSyncedShowsOnlyWhy)
{
    FolderShareParticipantsWindow *window = FolderShareParticipantsWindow::showForFolder(QStringLiteral("/photos/Never"));
    // No state ever arrives for a folder the store does not know, so the wait is for the error.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window->model().loadError.has_value(); }));
    EXPECT_EQ(window->model().display(), FolderShareParticipantsModel::Display::error);
    EXPECT_TRUE(window->model().loadError->startsWith(QStringLiteral("“Never” hasn't been synced")));
    EXPECT_TRUE(window->findChildren<QComboBox *>().isEmpty());
    delete window;
    EXPECT_EQ(FolderShareParticipantsWindow::openWindow(QStringLiteral("/photos/Never")), nullptr) << "closing forgets the window";
}

// Stop Sharing from the window: once the folder is back in the personal library there is nobody
// left to list, and the window goes instead of showing bob as accepted.
TEST_F(FolderShareParticipantsWindowTest, StopSharingClosesTheWindowOnceTheShareIsGone)
{
    ScriptedUiServices ui;
    // The window may delete itself while the queue is pumped; the guarded pointer then turns null
    // instead of dangling.
    QPointer<FolderShareParticipantsWindow> window = FolderShareParticipantsWindow::showForFolder(m_trip.macPath);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return settled(*window); }));
    ASSERT_EQ(window->model().display(), FolderShareParticipantsModel::Display::guests);
    // The answer has to be waiting before the click, because the question is asked while the click
    // is handled.
    ui.alertAnswers.push_back(AlertAnswer { 0 });
    window->findChild<QPushButton *>(QStringLiteral("StopSharingButton"))->click();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Stop sharing “Trip”?"));
    // Either sign will do: the window may be gone already, or hidden with its deletion still
    // pending, which the next line carries out.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !window || window->isHidden(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FolderShareParticipantsWindow::openWindow(m_trip.macPath), nullptr);
    // The folder is still known to the service after sharing stops. What has changed is its zone,
    // which is no longer a shared one.
    const auto state = FolderShareService::shared().shareState(m_trip.macPath);
    ASSERT_TRUE(state);
    EXPECT_FALSE(TWSchema::isSharedZoneName(state->zoneName));
}


// The share is the first thing Stop Sharing withdraws: from the person's answer on, the folder and
// the folders inside it are no longer shown as shared, however long the tree takes to come home.
TEST_F(FolderShareParticipantsWindowTest, AFolderStopsShowingAsSharedWhenThePersonSaysStop)
{
    ScriptedUiServices ui;
    FolderShareBadges &badges = FolderShareBadges::shared();
    const QString inside = m_trip.macPath + QStringLiteral("/Day 1");
    // Published by hand, so the marks do not depend on a reload. Home is a second share that must
    // stay marked, which shows that only the stopped folder and what lies inside it are withdrawn.
    badges.publish({ { m_trip.macPath, QStringLiteral("/photos/Home") }, { { inside, QStringLiteral("Trip") } }, {} });
    ui.alertAnswers.push_back(AlertAnswer { 0 });
    confirmAndStopSharing(m_trip.macPath);
    // Read straight after the call, with nothing pumped in between: the marks go before the
    // folder's move has to finish.
    EXPECT_EQ(badges.sharedPaths(), QSet<QString> { QStringLiteral("/photos/Home") });
    EXPECT_FALSE(badges.isSharedOrInside(inside));
    // The move started above goes on in the background. It is waited for here, then the main queue
    // gets 200 ms, since the condition is never true, so nothing of it reaches a later test.
    FolderShareService::shared().moveQueue().sync([] { });
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    // These badges are the program's shared ones, so they are emptied for the tests that follow.
    badges.publish({});
}

// A Share Folder… the program's end cut short, over the embedded backend: its request waits in the
// sync store, and the next run finishes the share and invites the person by itself.
class FolderShareResumeTest : public EmbeddedShareFixture
{
protected:
    void TearDown() override
    {
        // What the resumes left on the main queue runs before the service forgets the store.
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
        // A finished resume can leave its link dialog open. Only dialogs are deleted; other
        // top-level windows are left alone.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(window))
                delete window;
        }
        EmbeddedShareFixture::TearDown();
    }

    // Until the move queue has run everything queued so far, and the main queue what it sent there.
    static void waitForTheMoves()
    {
        // The order matters: jobs on the move queue post their results to the main queue, so
        // pumping first could miss them. An empty job run with sync returns once those queued
        // before it are done.
        FolderShareService::shared().moveQueue().sync([] { });
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    // Finds a visible dialog by its exact title. Hidden windows are passed over, so null means
    // that nobody is being shown the link.
    static QDialog *linkDialog(const QString &title)
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() == title && !window->isHidden())
                return qobject_cast<QDialog *>(window);
        }
        return nullptr;
    }

    QString zoneOfTrip()
    {
        std::lock_guard guard(m_storeLock);
        // Both the read and the row it returns are taken for granted, so this may be called only
        // while the folder is still in the store.
        return (*m_store->folder(m_trip.folderID))->zoneName;
    }
};

TEST_F(FolderShareResumeTest, AShareCutShortFinishesAtTheNextStartAndInvitesThePerson)
{
    // The same service object is used throughout; only the environment under it is exchanged, and
    // the request survives that because it is kept in the store.
    FolderShareService &service = FolderShareService::shared();
    // The path is given with a trailing slash and must be stored without it, as checked below. The
    // last argument asks for editing and comes back at the end as the ReadWrite permission.
    ASSERT_TRUE(service.noteShareRequest(m_trip.macPath + QStringLiteral("/"), QStringLiteral("bob@example.org"), true));
    // The program stopped after the zone and its share were made, before the folder was marked.
    const CloudRecordZoneID zone { TWSchema::makeSharedZoneName(m_trip.folderID) };
    // These two calls do by hand the first part of a share. The folder row is left in the main
    // zone, so the next run meets a zone and a share already made.
    ASSERT_TRUE(TWFolderShareCore::createZone(zone, m_container->privateCloudDatabase()));
    ASSERT_TRUE(TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, m_container->privateCloudDatabase()));
    ASSERT_EQ(service.shareRequests().size(), 1);
    EXPECT_EQ(service.shareRequests().first().folderURL, m_trip.macPath);

    // Offline at first: the request waits, and nobody is told of a share they did not just ask for.
    installEnvironment(/*online=*/false);
    resumeShareRequests();
    waitForTheMoves();
    EXPECT_EQ(service.shareRequests().size(), 1) << "kept for a later try";
    EXPECT_EQ(linkDialog(QStringLiteral("“Trip” Is Shared")), nullptr);
    // The Italian log line says that it will be tried again later. It shows that the resume did
    // run and gave up, and was not simply skipped.
    EXPECT_FALSE(m_log.filter(QStringLiteral("riprovo piu' tardi")).isEmpty());

    installEnvironment(/*online=*/true);
    resumeShareRequests();
    resumeShareRequests(); // asked twice (the start and the library answering again): done once
    waitForTheMoves();
    // The folder ends up in the zone made by hand above, not in a new one.
    EXPECT_EQ(zoneOfTrip(), zone.zoneName);
    EXPECT_TRUE(service.shareRequests().isEmpty());
    // One log line about reusing the share already made, though the resume was asked for twice:
    // the second found nothing left to do.
    EXPECT_EQ(m_log.filter(QStringLiteral("riuso la CKShare gia' creata")).size(), 1);
    ASSERT_NE(linkDialog(QStringLiteral("“Trip” Is Shared")), nullptr) << "the link the owner waited for";
    const auto share = service.currentShare(m_trip.macPath);
    ASSERT_TRUE(share);
    // Kept in a variable so that both ends of the search, and the iterator it returns, belong to
    // one list that is still alive.
    const auto participants = share->participants();
    const auto bob = std::find_if(participants.cbegin(), participants.cend(),
        [](const CloudShareParticipant &participant) { return participant.lookupEmailAddress == QStringLiteral("bob@example.org"); });
    ASSERT_NE(bob, participants.cend()) << "the person it was for is invited";
    EXPECT_EQ(bob->permission, CloudShareParticipant::Permission::ReadWrite);
}

TEST_F(FolderShareResumeTest, ARequestForAFolderTheLibraryNoLongerHasIsDropped)
{
    FolderShareService &service = FolderShareService::shared();
    // Noted while the folder still has its row, since a request for an unknown folder is refused,
    // as the next line shows. So one request is waiting when the row is deleted.
    ASSERT_TRUE(service.noteShareRequest(m_trip.macPath, QStringLiteral("bob@example.org"), false));
    EXPECT_FALSE(service.noteShareRequest(QStringLiteral("/photos/Never Synced"), QStringLiteral("bob@example.org"), false));
    {
        // Held only for this block. The resumed work needs the same lock on the move queue, and
        // waiting for that queue while holding it would never end.
        std::lock_guard guard(m_storeLock);
        ASSERT_TRUE(m_store->deleteFolder(m_trip.folderID));
    }
    resumeShareRequests();
    waitForTheMoves();
    // Offline a request is kept for later, but with the folder gone no later try could succeed, so
    // it is removed and no link dialog appears.
    EXPECT_TRUE(service.shareRequests().isEmpty());
    EXPECT_EQ(linkDialog(QStringLiteral("“Trip” Is Shared")), nullptr);
}

} // namespace
} // namespace fq
