// Other computers' trees in one folder per computer below "From My Devices", and the trees and
// devices offered to the sidebar once each.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWDevicePath.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using Service = SharedFolderParticipantService;

// Makes the parent directories first, since QFile does not create them. The file is closed when
// the function returns, so the bytes are on disk before the caller starts a layout pass. A failed
// ASSERT leaves only this helper, not the calling test.
void putFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One computer of the user: its identifier, the root of its published tree and its name.
struct Computer {
    QString id;
    // A new Computer gets a root of its own, while a copied one keeps both identifier and root.
    // The tests use such copies with another name, or none, to stand for the same computer renamed
    // or nameless.
    QUuid root = QUuid::createUuid();
    std::optional<QString> name;

    // A folder of its tree: "Trip" or "Trip/Day 1".
    SharedFolderEntry folder(const QString &directoryName, const std::optional<QString> &deviceDirectory = std::nullopt) const
    {
        SharedFolderEntry entry;
        entry.folderID = QUuid::createUuid();
        entry.zoneName = QStringLiteral("TWLibrary");
        entry.ownerName = QStringLiteral("_defaultOwner");
        entry.directoryName = directoryName;
        entry.displayName = directoryName.section(QLatin1Char('/'), -1);
        entry.displayPath = QLatin1Char('/') + directoryName;
        entry.rootName = QStringLiteral("Photos");
        entry.canEdit = entry.permissionKnown = true;
        // The path below the tree's top folder goes next to the root: "Trip" gives an empty rest
        // and "Trip/Day 1" gives "Day 1". Folders made from one Computer share its root and so
        // belong to one tree.
        entry.devicePath = TWDevicePath::make(root, directoryName.section(QLatin1Char('/'), 1));
        entry.deviceID = id;
        entry.deviceName = name;
        // Without a value the entry is not laid out yet, and its copy is expected directly below
        // "From My Devices".
        entry.deviceDirectory = deviceDirectory;
        return entry;
    }
};

// Works on a copy, so the caller has to put the returned entry back into the catalog. No file is
// written: the asset's fields alone are enough for the offering tests to count a preview as
// present.
SharedFolderEntry withPreview(SharedFolderEntry entry)
{
    SharedFolderAssetEntry &asset = entry.assets[TWAssetID::uuidText(QUuid::createUuid())];
    asset.fileName = QStringLiteral("IMG_1.JPG");
    asset.localName = QStringLiteral("IMG_1.heic");
    asset.proxyDownloaded = true;
    asset.localSource = QStringLiteral("thumb");
    return entry;
}

// The browsing model as the sidebar work sees it; shared so that main-queue blocks arriving
// after a test cannot reach freed memory.
struct FakeBrowser {
    // Sidebar rows in order, each an identifier and a folder.
    QList<std::pair<QUuid, QString>> favorites;
    std::optional<QString> open;
    // Calls in the order they came, compared as a whole by the tests, so an extra or reordered
    // call fails them. Moves of the open folder are kept in a list of their own and do not disturb
    // that comparison.
    QStringList calls;
    QList<std::pair<QString, QString>> moves;

    // Each callback holds its own shared pointer to the browser, so the object lives as long as
    // the service or a queued block still keeps a callback.
    static Service::SidebarServices services(const std::shared_ptr<FakeBrowser> &browser)
    {
        Service::SidebarServices sidebar;
        sidebar.folders = [browser] { return browser->favorites; };
        sidebar.currentDirectory = [browser] { return browser->open; };
        // Both paths are cleaned before they are compared, so a row stored as ".../Shared/" is the
        // same folder as ".../Shared".
        sidebar.isMappedFolder = [browser](const QString &folder) {
            return std::any_of(browser->favorites.cbegin(), browser->favorites.cend(),
                [&](const auto &favorite) { return QDir::cleanPath(favorite.second) == QDir::cleanPath(folder); });
        };
        sidebar.addMappedFolder = [browser](const QString &folder) {
            browser->calls.append(QStringLiteral("add ") + folder);
            browser->favorites.append({ QUuid::createUuid(), folder });
            if (!browser->open) // as the browsing model does
                browser->open = folder;
        };
        sidebar.removeMappedFolder = [browser](const QUuid &id) {
            browser->calls.append(QStringLiteral("remove"));
            browser->favorites.removeIf([&](const auto &favorite) { return favorite.first == id; });
        };
        sidebar.clearSearch = [browser] { browser->calls.append(QStringLiteral("clearSearch")); };
        sidebar.clearCatalogSelection = [browser] { browser->calls.append(QStringLiteral("clearCatalogSelection")); };
        sidebar.navigateTo = [browser](const QString &folder) {
            browser->calls.append(QStringLiteral("open ") + folder);
            browser->open = folder;
        };
        sidebar.followMovedOpenFolder = [browser](const QString &from, const QString &to) { browser->moves.append({ from, to }); };
        return sidebar;
    }
};

// Drives a service whose base is below a temporary directory. Catalog state is read and changed on
// the service's work queue, while sidebar effects land in the fake browser, partly through the
// main queue, which a test has to pump before checking them.
class SharedDeviceLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { service.setSidebarServices(FakeBrowser::services(browser)); }

    QString devices() const { return service.base() + QStringLiteral("/From My Devices"); }
    QString shared() const { return service.base() + QStringLiteral("/Shared"); }

    // Loads first and assigns afterwards, so the test's entries are what remains in the catalog.
    // Both steps share one block, so no other work can come between them.
    void setCatalog(const QList<SharedFolderEntry> &folders)
    {
        service.work().sync([&] {
            service.loadCatalog();
            service.catalog().folders = folders;
        });
    }
    // Runs fn on the work queue and waits for its result. The result is default-constructed and
    // then assigned, so fn must return a value of such a type; steps with nothing to return give
    // back true.
    template <class Fn> auto onWork(Fn fn)
    {
        decltype(fn()) result;
        service.work().sync([&] { result = fn(); });
        return result;
    }
    Service::DeviceRelayout relayout()
    {
        return onWork([this] { return service.relayoutDeviceTrees(); });
    }
    // Returns a copy taken on the work queue. Changing it does not touch the catalog, and a list
    // read before a layout pass does not show what that pass did.
    QList<SharedFolderEntry> folders()
    {
        return onWork([this] { return service.catalog().folders; });
    }

    // Declared before the service because the service's base path is built from it. Members are
    // destroyed in reverse order, so the directory is removed only after the service is gone.
    QTemporaryDir m_dir;
    Service service { m_dir.filePath(QStringLiteral("support")) };
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    const Computer macBook { QStringLiteral("AAAA1111-0000-0000-0000-000000000001"), QUuid::createUuid(), QStringLiteral("MacBook") };
};

TEST_F(SharedDeviceLayoutTest, ANewComputersTreeMovesIntoItsDeviceFolder)
{
    test::LogCapture log;
    setCatalog({ macBook.folder(QStringLiteral("Trip")), macBook.folder(QStringLiteral("Trip/Day 1")) });
    // Only the sub-folder gets a file, but making its path also makes "Trip", so there is a whole
    // tree to move.
    putFile(devices() + QStringLiteral("/Trip/Day 1/IMG_1.heic"), "preview");

    const Service::DeviceRelayout result = relayout();
    EXPECT_TRUE(result.changed);
    EXPECT_TRUE(result.movedDeviceFolders.isEmpty()) << "there was no device folder before";
    for (const SharedFolderEntry &entry : folders())
        EXPECT_EQ(entry.deviceDirectory, QStringLiteral("MacBook"));
    const QString top = devices() + QStringLiteral("/MacBook/Trip");
    QFile moved(top + QStringLiteral("/Day 1/IMG_1.heic"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "preview");
    EXPECT_TRUE(QFile::exists(top + QStringLiteral("/.tw-shared-folder.json")));
    EXPECT_FALSE(QFileInfo::exists(devices() + QStringLiteral("/Trip")));
    // The line break at the end keeps this from matching the sub-folder's line, whose path starts
    // with the same text and goes on with "/Day 1".
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “Trip” sotto “MacBook” → ") + top + QLatin1Char('\n')));
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “Day 1” sotto “MacBook” → ") + top + QStringLiteral("/Day 1\n")));
    // The sub-folder travelled with its top folder: one move for the browser to follow.
    EXPECT_TRUE(test::pumpMainQueueUntil([this] { return !browser->moves.isEmpty(); }));
    EXPECT_EQ(browser->moves, (QList<std::pair<QString, QString>> { { devices() + QStringLiteral("/Trip"), top } }));

    // Laid out: a second pass changes nothing.
    const Service::DeviceRelayout again = relayout();
    EXPECT_FALSE(again.changed);
}

TEST_F(SharedDeviceLayoutTest, ARenamedComputerTakesItsFolderAlongOnce)
{
    // Same identifier and root with a new name, while the entries below still carry the old device
    // directory. That difference is what the layout pass has to settle.
    Computer renamed = macBook;
    renamed.name = QStringLiteral("MacBook Pro");
    setCatalog({ renamed.folder(QStringLiteral("Trip"), QStringLiteral("MacBook")),
        renamed.folder(QStringLiteral("Trip/Day 1"), QStringLiteral("MacBook")),
        renamed.folder(QStringLiteral("Trip/Day 2"), QStringLiteral("MacBook")) });
    putFile(devices() + QStringLiteral("/MacBook/Trip/Day 1/IMG_1.heic"));
    QDir().mkpath(devices() + QStringLiteral("/MacBook/Trip/Day 2"));

    const Service::DeviceRelayout result = relayout();
    EXPECT_TRUE(result.changed);
    // Three entries change their device folder, yet the folder's move is reported once, so a
    // sidebar row for it would be replaced once.
    EXPECT_EQ(result.movedDeviceFolders,
        (QList<Service::MovedFolder> { { devices() + QStringLiteral("/MacBook"), devices() + QStringLiteral("/MacBook Pro") } }));
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook Pro/Trip/Day 1/IMG_1.heic")));
    EXPECT_TRUE(QFileInfo(devices() + QStringLiteral("/MacBook Pro/Trip/Day 2")).isDir());
    EXPECT_FALSE(QFileInfo::exists(devices() + QStringLiteral("/MacBook"))) << "the emptied device folder goes";
    for (const SharedFolderEntry &entry : folders())
        EXPECT_EQ(entry.deviceDirectory, QStringLiteral("MacBook Pro"));
}

TEST_F(SharedDeviceLayoutTest, AnOldDeviceFolderHoldingOtherFilesStays)
{
    Computer renamed = macBook;
    renamed.name = QStringLiteral("MacBook Pro");
    // The catalog knows only "Trip". The file notes.txt, put beside it below, belongs to no entry
    // and must neither travel along nor be deleted.
    setCatalog({ renamed.folder(QStringLiteral("Trip"), QStringLiteral("MacBook")) });
    QDir().mkpath(devices() + QStringLiteral("/MacBook/Trip"));
    putFile(devices() + QStringLiteral("/MacBook/notes.txt"));

    // The move is still reported although the old device folder stays behind: its tree now lives
    // under the new name.
    EXPECT_EQ(relayout().movedDeviceFolders.size(), 1);
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook/notes.txt")));
    EXPECT_TRUE(QFileInfo(devices() + QStringLiteral("/MacBook Pro/Trip")).isDir());
}

TEST_F(SharedDeviceLayoutTest, AnExistingTargetIsCommittedWithoutMovingAnything)
{
    // The entry has no device directory, and copies exist in both the old and the new place. The
    // pass records "MacBook" in the entry but neither merges nor overwrites, so old.heic and
    // new.heic each stay where they were.
    setCatalog({ macBook.folder(QStringLiteral("Trip")) });
    putFile(devices() + QStringLiteral("/Trip/old.heic"));
    putFile(devices() + QStringLiteral("/MacBook/Trip/new.heic"));

    EXPECT_TRUE(relayout().changed);
    EXPECT_EQ(folders().first().deviceDirectory, QStringLiteral("MacBook"));
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/Trip/old.heic")));
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook/Trip/new.heic")));
    EXPECT_FALSE(QFile::exists(devices() + QStringLiteral("/MacBook/Trip/old.heic")));
}

TEST_F(SharedDeviceLayoutTest, AFailedMoveKeepsTheEntryAndIsTriedAgain)
{
    test::LogCapture log;
    setCatalog({ macBook.folder(QStringLiteral("Trip")) });
    putFile(devices() + QStringLiteral("/Trip/IMG_1.heic"));
    // A file where the device folder would go: the copy cannot move below it (as root too).
    putFile(devices() + QStringLiteral("/MacBook"));

    const Service::DeviceRelayout failed = relayout();
    // A failed move must not be recorded. If the entry got its device directory anyway, it would
    // point to a place without files and the next pass would have no reason to try again.
    EXPECT_FALSE(failed.changed);
    EXPECT_FALSE(folders().first().deviceDirectory.has_value());
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/Trip/IMG_1.heic")));
    // The text after the dash is the reason for the failure, so the match stops before it.
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Dal dispositivo: “Trip” non spostata sotto “MacBook” — ")));

    // Only the blocking file is removed and the catalog stays as it is, so the second pass has to
    // find the pending move from the entry itself.
    ASSERT_TRUE(QFile::remove(devices() + QStringLiteral("/MacBook")));
    EXPECT_TRUE(relayout().changed);
    EXPECT_EQ(folders().first().deviceDirectory, QStringLiteral("MacBook"));
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook/Trip/IMG_1.heic")));
}

TEST_F(SharedDeviceLayoutTest, AFolderArrivingLaterInALaidOutTreeLeavesNoStrayFolder)
{
    // "Trip" already has its device folder and "Trip/Day 3" does not, so one tree is half laid
    // out.
    setCatalog({ macBook.folder(QStringLiteral("Trip"), QStringLiteral("MacBook")), macBook.folder(QStringLiteral("Trip/Day 3")) });
    QDir().mkpath(devices() + QStringLiteral("/MacBook/Trip"));
    // A new entry's copy is made before it has a device folder.
    putFile(devices() + QStringLiteral("/Trip/Day 3/IMG_3.heic"));

    EXPECT_TRUE(relayout().changed);
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook/Trip/Day 3/IMG_3.heic")));
    // Moving "Day 3" empties the "Trip" that was made just to hold it. Left there, it would look
    // like a second tree beside the device folders.
    EXPECT_FALSE(QFileInfo::exists(devices() + QStringLiteral("/Trip")));
}

// A computer's folder and another computer's tree never share a name: neither ends inside the
// other, whichever came first.
TEST_F(SharedDeviceLayoutTest, ComputersFoldersAndTreesNeverTakeEachOthersPlace)
{
    const Computer studio { QStringLiteral("BBBB2222-0000-0000-0000-000000000002"), QUuid::createUuid(), QStringLiteral("Studio") };
    // The tree came first: both wait beside each other for their computers' folders.
    setCatalog({ studio.folder(QStringLiteral("Card")), macBook.folder(QStringLiteral("Studio")) });
    putFile(devices() + QStringLiteral("/Card/IMG_1.heic"), "studio's");
    putFile(devices() + QStringLiteral("/Studio/IMG_2.heic"), "macbook's");
    // Two passes, because a folder whose place is still taken in the first can move once the other
    // tree has left.
    relayout();
    relayout();
    // The test does not fix where Studio's copy ends up. It asks for the folder that each entry
    // resolves to and expects that computer's own file there, so entry and disk must agree.
    for (const SharedFolderEntry &entry : folders()) {
        EXPECT_TRUE(QFile::exists(sharedcopies::localFolderURL(service.base(), entry)
            + (entry.deviceID == studio.id ? QStringLiteral("/IMG_1.heic") : QStringLiteral("/IMG_2.heic"))))
            << entry.directoryName.toStdString() << " in " << entry.deviceDirectory.value_or(QString()).toStdString();
    }
    EXPECT_TRUE(QFile::exists(devices() + QStringLiteral("/MacBook/Studio/IMG_2.heic")));
    EXPECT_FALSE(QFileInfo::exists(devices() + QStringLiteral("/MacBook/Studio/Card")));

    // The computer's folder came first: a new tree of its name is placed beside it under another.
    const QList<SharedFolderEntry> laidOut { studio.folder(QStringLiteral("Card"), QStringLiteral("Studio")) };
    const QUuid tree = QUuid::createUuid();
    // The fourth argument is true for a tree from the user's own devices. There "Studio" is
    // already a device folder, so the new tree gets the first eight characters of its identifier
    // appended.
    EXPECT_EQ(uniqueDirectoryName(QStringLiteral("Studio"), QStringLiteral("/Studio"), tree, true, laidOut),
        QStringLiteral("Studio-") + TWAssetID::uuidText(tree).left(8));
    EXPECT_EQ(uniqueDirectoryName(QStringLiteral("Studio"), QStringLiteral("/Studio"), tree, false, laidOut), QStringLiteral("Studio"))
        << "people's shares have a root of their own";
}

struct NamingCase {
    const char *what;
    QList<std::pair<QString, std::optional<QString>>> computers; // identifier, name
    QStringList expected; // in the order of the computers
};

// Gives each row of the table the fixture's fresh service and directory, so names handed out for
// one case cannot affect the next.
class DeviceFolderNaming : public SharedDeviceLayoutTest, public ::testing::WithParamInterface<NamingCase>
{ };

TEST_P(DeviceFolderNaming, NamesEachComputersFolder)
{
    QList<SharedFolderEntry> entries;
    for (const auto &[id, name] : GetParam().computers)
        entries.append(Computer { id, QUuid::createUuid(), name }.folder(QStringLiteral("Trip")));
    // The entries share the directory name "Trip" and have different roots, so the expected names
    // can only come from the computers' identifiers and names.
    setCatalog(entries);
    const QHash<QString, QString> names = onWork([this] { return service.deviceDirectoryNames(); });
    QStringList got;
    // The names come in a hash without a fixed order, so they are looked up by identifier in the
    // order of the table.
    for (const auto &[id, name] : GetParam().computers)
        got.append(names.value(id));
    EXPECT_EQ(got, GetParam().expected);
}

// Two computers called "Studio" both get the start of their identifier, so neither keeps the plain
// name. A missing or blank name becomes "Device" plus that start. In " Ann's Mac: 2/3 " the outer
// blanks go and ":" and "/" turn into "-", giving "Ann's Mac- 2-3". A name with a leading dot gets
// the identifier's start appended, and "..", which would lead out of the folder, becomes
// "Condivisa".
INSTANTIATE_TEST_SUITE_P(Table, DeviceFolderNaming,
    ::testing::Values(NamingCase { "one", { { "AAAA1111-X", "Studio" } }, { "Studio" } },
        NamingCase { "twoStudios", { { "AAAA1111-X", "Studio" }, { "BBBB2222-X", "Studio" } }, { "Studio AAAA1111", "Studio BBBB2222" } },
        NamingCase { "oneNameless", { { "AAAA1111-X", "Studio" }, { "BBBB2222-X", std::nullopt } }, { "Studio", "Device BBBB2222" } },
        NamingCase { "blanks", { { "CCCC3333-X", QStringLiteral(" \t\n ") } }, { "Device CCCC3333" } },
        NamingCase { "sanitized", { { "AAAA1111-X", QStringLiteral(" Ann's Mac: 2/3 ") } }, { "Ann's Mac- 2-3" } },
        NamingCase { "hidden", { { "AAAA1111-X", QStringLiteral(".incoming") } }, { ".incoming-AAAA1111" } },
        NamingCase { "dots", { { "AAAA1111-X", QStringLiteral("..") } }, { "Condivisa" } }),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(SharedDeviceLayoutTest, ANameIsTakenFromAnyFolderOfTheComputerAndSpreadToAll)
{
    Computer nameless = macBook;
    nameless.name.reset();
    // Another person's share: with device path and identifier cleared it belongs to no computer,
    // though it still has a preview. It is entry 3 in the catalog below.
    SharedFolderEntry owners = withPreview(Computer {}.folder(QStringLiteral("Shared one")));
    owners.devicePath.reset();
    owners.deviceID.reset();
    setCatalog({ nameless.folder(QStringLiteral("Trip")), macBook.folder(QStringLiteral("Trip/Day 1")),
        nameless.folder(QStringLiteral("Trip/Day 2")), owners });
    // The computer's first folder is nameless, so the name has to be found on a later one.
    EXPECT_EQ(onWork([this] { return service.deviceDirectoryNames(); }).value(macBook.id), QStringLiteral("MacBook"));

    // An unnamed folder takes its computer's known name; a named one gives it to every folder.
    onWork([this] { service.spreadDeviceName(2); return true; });
    QList<SharedFolderEntry> after = folders();
    // Entry 0 is just as nameless as entry 2 was, but spreading from a nameless entry fills in
    // that entry alone.
    EXPECT_FALSE(after[0].deviceName.has_value());
    EXPECT_EQ(after[2].deviceName, QStringLiteral("MacBook"));
    // Spreading from a named entry also overwrites: entry 2 goes from "MacBook" to "Air", and
    // entry 0 gets its first name.
    onWork([this] { service.catalog().folders[1].deviceName = QStringLiteral("Air"); service.spreadDeviceName(1); return true; });
    after = folders();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after[i].deviceName, QStringLiteral("Air")) << i;

    // Another person's share, or an index past the end, changes nothing.
    onWork([this] { service.spreadDeviceName(3); service.spreadDeviceName(4); service.spreadDeviceName(-1); return true; });
    // The catalog has four entries, so index 4 is just past the end and -1 lies before the start.
    // Comparing the whole list also shows that the other person's share was left alone.
    EXPECT_EQ(folders(), after);
}

TEST_F(SharedDeviceLayoutTest, AComputerIsOfferedOnceAfterItsFirstPreview)
{
    // This identifier sorts before the MacBook's although the computer comes second in the
    // catalog, so the expected order cannot be the catalog's own.
    const Computer studio { QStringLiteral("0000AAAA-0000-0000-0000-000000000009"), QUuid::createUuid(), QStringLiteral("Studio") };
    setCatalog({ macBook.folder(QStringLiteral("Trip"), QStringLiteral("MacBook")),
        studio.folder(QStringLiteral("Card"), QStringLiteral("Studio")) });
    const auto surface = [this] { return onWork([this] { return service.devicesToSurface(); }); };
    EXPECT_TRUE(surface().isEmpty()) << "no preview on disk yet";
    // An offer that found nothing leaves the list unset instead of storing an empty one.
    EXPECT_FALSE(onWork([this] { return service.catalog().surfacedDevices; }).has_value());

    onWork([this] {
        for (SharedFolderEntry &entry : service.catalog().folders)
            entry = withPreview(entry);
        return true;
    });
    const QList<Service::DeviceToSurface> offered = surface();
    EXPECT_EQ(offered, (QList<Service::DeviceToSurface> { { devices() + QStringLiteral("/Studio"), QStringLiteral("Studio") },
                           { devices() + QStringLiteral("/MacBook"), QStringLiteral("MacBook") } }))
        << "by device key";
    // Asking for the devices also records them as offered, which is why the next call returns
    // nothing. A caller must therefore use the list it gets, as it will not get it again.
    EXPECT_EQ(onWork([this] { return service.catalog().surfacedDevices; }), QStringList({ studio.id, macBook.id }));
    EXPECT_TRUE(surface().isEmpty()) << "offered once";
}

TEST_F(SharedDeviceLayoutTest, ATreeIsOfferedOnceAfterItsFirstPreview)
{
    SharedFolderEntry share;
    share.folderID = QUuid::createUuid();
    // For another person's share the zone name serves as the tree key, as the recorded list below
    // shows.
    share.zoneName = QStringLiteral("shared-") + TWAssetID::uuidText(share.folderID);
    share.directoryName = QStringLiteral("Lisbon");
    share.displayPath = QStringLiteral("/Lisbon"); // no display name: the directory name stands in
    setCatalog({ share, macBook.folder(QStringLiteral("Trip"), QStringLiteral("MacBook")) });
    const auto surface = [this] { return onWork([this] { return service.treesToSurface(); }); };
    EXPECT_TRUE(surface().isEmpty());
    // As with devices, nothing is recorded before there is something to offer.
    EXPECT_FALSE(onWork([this] { return service.catalog().surfacedTrees; }).has_value());

    onWork([this] {
        for (SharedFolderEntry &entry : service.catalog().folders)
            entry = withPreview(entry);
        return true;
    });
    const QList<Service::TreeToSurface> offered = surface();
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(offered.size(), 2);
    // By tree key: "shared-…" before "vorlaine:…".
    EXPECT_EQ(offered[0], (Service::TreeToSurface { shared() + QStringLiteral("/Lisbon"), shared(), QStringLiteral("Lisbon"), false }));
    // The last field is true for a tree from the user's own devices and false for a person's
    // share; the root to pin differs accordingly.
    EXPECT_EQ(offered[1], (Service::TreeToSurface { devices() + QStringLiteral("/MacBook/Trip"), devices(), QStringLiteral("Trip"), true }));
    // The keys are stored in the order of the offer: the share's zone name, then the prefix with
    // the MacBook's root identifier. Being kept in the catalog, they do not depend on the sidebar
    // rows, so removing a row brings no new offer.
    EXPECT_EQ(onWork([this] { return service.catalog().surfacedTrees; }),
        QStringList({ share.zoneName, QStringLiteral("vorlaine:") + TWAssetID::uuidText(macBook.root) }));
    EXPECT_TRUE(surface().isEmpty()) << "offered once, even when the favourite was removed since";
}

TEST_F(SharedDeviceLayoutTest, ATreeArrivingWhileNothingIsOpenAddsItsRootWhichOpens)
{
    test::LogCapture log;
    const Service::TreeToSurface lisbon { shared() + QStringLiteral("/Lisbon"), shared(), QStringLiteral("Lisbon"), false };
    service.surfaceTrees({ lisbon });
    // With nothing open, adding the root row makes the browser open that root. By the time Lisbon
    // is considered a folder is open, so no navigation follows and the log names "Shared" as the
    // user's place.
    EXPECT_EQ(browser->calls, QStringList({ QStringLiteral("add ") + shared() })) << "the root row opened itself";
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “Shared” aggiunta alla sidebar → ") + shared()));
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “Lisbon” pronta → ") + lisbon.open
        + QStringLiteral(" — NON la apro: l'utente sta in “Shared”")));
}

TEST_F(SharedDeviceLayoutTest, WithTheRootPinnedAndNothingOpenOnlyTheFirstTreeOpens)
{
    test::LogCapture log;
    // The row is stored with a trailing slash and must still be recognised as the root, or a
    // second row would be added.
    browser->favorites.append({ QUuid::createUuid(), shared() + QLatin1Char('/') });
    const Service::TreeToSurface lisbon { shared() + QStringLiteral("/Lisbon"), shared(), QStringLiteral("Lisbon"), false };
    const Service::TreeToSurface porto { shared() + QStringLiteral("/Porto"), shared(), QStringLiteral("Porto"), false };
    service.surfaceTrees({ lisbon, porto });
    // Search and catalog selection are cleared before the folder is opened, in this order. Opening
    // Lisbon sets the open folder, so Porto finds one open and is only logged as ready.
    EXPECT_EQ(browser->calls, QStringList({ QStringLiteral("clearSearch"), QStringLiteral("clearCatalogSelection"),
                                  QStringLiteral("open ") + lisbon.open }));
    EXPECT_EQ(browser->favorites.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “Shared” e' gia' nella sidebar")));
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: apro “Lisbon” → ") + lisbon.open + QStringLiteral(" (non c'era niente aperto)")));
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “Porto” pronta → ") + porto.open
        + QStringLiteral(" — NON la apro: l'utente sta in “Lisbon”")));
}

TEST_F(SharedDeviceLayoutTest, ATreeArrivingWhileAFolderIsOpenIsPinnedButNotOpened)
{
    test::LogCapture log;
    browser->open = QStringLiteral("/home/ann/Pictures/Open");
    const Service::TreeToSurface trip { devices() + QStringLiteral("/MacBook/Trip"), devices(), QStringLiteral("Trip"), true };
    service.surfaceTrees({ trip });
    // What gets pinned is the root of the device trees, not the tree itself, and no search or
    // selection is cleared while the user is somewhere else.
    EXPECT_EQ(browser->calls, QStringList({ QStringLiteral("add ") + devices() }));
    EXPECT_EQ(browser->open, QStringLiteral("/home/ann/Pictures/Open"));
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “From My Devices” aggiunta alla sidebar → ") + devices()));
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “Trip” pronta → ") + trip.open
        + QStringLiteral(" — NON la apro: l'utente sta in “Open”")));
}

TEST_F(SharedDeviceLayoutTest, AMovedDeviceRowIsReplacedAndNewDevicesAdded)
{
    test::LogCapture log;
    browser->open = QStringLiteral("/home/ann/Pictures");
    const QUuid oldRow = QUuid::createUuid();
    browser->favorites = { { oldRow, devices() + QStringLiteral("/MacBook") }, { QUuid::createUuid(), devices() + QStringLiteral("/Studio") } };
    // The first list holds moved device folders, the second newly offered ones. The old path
    // "MacBook/" has a slash that the row lacks and must match all the same; "Old iMac" has no row
    // to replace.
    service.surfaceDevices({ { devices() + QStringLiteral("/MacBook/"), devices() + QStringLiteral("/MacBook Pro") },
                               { devices() + QStringLiteral("/Old iMac"), devices() + QStringLiteral("/iMac") } },
        { { devices() + QStringLiteral("/Studio"), QStringLiteral("Studio") }, { devices() + QStringLiteral("/Air"), QStringLiteral("Air") } });

    QStringList rows;
    for (const auto &[id, url] : browser->favorites) {
        // The renamed row is removed and added again with a new identifier. It therefore lands
        // behind "Studio", and the rows end as Studio, MacBook Pro, Air.
        EXPECT_NE(id, oldRow);
        rows.append(url);
    }
    EXPECT_EQ(rows, QStringList({ devices() + QStringLiteral("/Studio"), devices() + QStringLiteral("/MacBook Pro"),
                        devices() + QStringLiteral("/Air") }))
        << "a device folder that was no favourite adds no row";
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: riga rinominata “MacBook” → “MacBook Pro”")));
    EXPECT_FALSE(log.contains(QStringLiteral("“Old iMac”")));
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “Studio” e' gia' nella sidebar")));
    EXPECT_TRUE(log.contains(QStringLiteral("📱 Dal dispositivo: “Air” aggiunta alla sidebar → ") + devices() + QStringLiteral("/Air")));
}

TEST_F(SharedDeviceLayoutTest, ARefreshLaysOutOffersAndWritesOnlyWhenSomethingChanged)
{
    setCatalog({ withPreview(macBook.folder(QStringLiteral("Trip"))) });
    QDir().mkpath(devices() + QStringLiteral("/Trip"));
    const QString catalogFile = sharedcopies::catalogFileURL(service.base());

    service.refresh();
    // The empty block waits its turn on the work queue, so the refresh's work is done before the
    // file is checked.
    service.work().sync([] { });
    EXPECT_TRUE(QFile::exists(catalogFile));
    EXPECT_EQ(service.entries().first().localFolderURL, devices() + QStringLiteral("/MacBook/Trip"));
    // The sidebar row arrives through the main queue, which waiting on the work queue does not
    // run.
    EXPECT_TRUE(test::pumpMainQueueUntil([this] { return browser->favorites.size() == 1; }));
    EXPECT_EQ(browser->favorites.first().second, devices() + QStringLiteral("/MacBook"));

    // Nothing left to move or offer: the catalog file is not written again.
    ASSERT_TRUE(QFile::remove(catalogFile));
    service.refresh();
    service.work().sync([] { });
    // With the file deleted beforehand, its mere presence would prove a write, so no time stamps
    // need comparing.
    EXPECT_FALSE(QFile::exists(catalogFile));
}

} // namespace
} // namespace fq
