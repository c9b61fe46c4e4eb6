// Sharing sections: count texts, grouping, node selection and remove actions, and the read-only
// and preview notices.
#include "platform/ui/ScriptedUiServices.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderThumbMirror.h"
#include "sidebar/ReadOnlyAlerts.h"
#include "sidebar/SharedFolderCountText.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SharingSections.h"
#include "sidebar/SidebarRows.h"
#include "sidebar/SidebarNode.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QUndoStack>
#include <gtest/gtest.h>

#include <thread>

namespace fq {
namespace {

// Checks the sharing part of the sidebar at two levels. Count texts, grouping and read-only
// matching are plain functions fed with entries built by entry() and deviceEntry(), while the
// remove and row tests drive a participant service, its view model and a node selection together.
// Entries go into the service's catalog first, and the model is reloaded before performRemove() or
// SharingSections reads it. Alerts land in a ScriptedUiServices object, with the answer queued
// before the call that asks. Results that arrive through the main queue are pumped for. Each entry
// gets a fresh folder ID, but its zone name follows from its name.
SharedFolderEntry entry(const QString &name, std::optional<QString> owner = std::nullopt)
{
    SharedFolderEntry e;
    e.folderID = QUuid::createUuid();
    e.zoneName = QStringLiteral("zone-") + name;
    e.displayName = name;
    e.rootName = name;
    e.directoryName = name;
    e.ownerDisplayName = std::move(owner);
    return e;
}

// Leaves the owner absent, as entry() does by default. Whatever identifier is left out stays
// empty, which lets a test reach the fallbacks used when a device ID, path or name is missing.
SharedFolderEntry deviceEntry(const QString &name, std::optional<QString> deviceID,
    std::optional<QString> devicePath = std::nullopt, std::optional<QString> deviceName = std::nullopt)
{
    SharedFolderEntry e = entry(name);
    e.deviceID = std::move(deviceID);
    e.devicePath = std::move(devicePath);
    e.deviceName = std::move(deviceName);
    return e;
}

// Follows one folder through its stages: the declared count while it has no assets,
// downloaded/total while some proxies are missing, and the plain total once all are there.
TEST(SharedFolderCountTextTest, DeclaredThenDownloadedOfTotal)
{
    SharedFolderEntry e = entry(QStringLiteral("a"));
    e.declaredPhotoCount = 25;
    EXPECT_EQ(sharedFolderCountText(e), QStringLiteral("25"));
    // A declared zero is still a known count, so it reads "0" rather than giving no text.
    e.declaredPhotoCount = 0;
    EXPECT_EQ(sharedFolderCountText(e), QStringLiteral("0"));
    e.declaredPhotoCount = 99; // no longer used once assets arrive
    for (int i = 0; i < 40; ++i) {
        SharedFolderAssetEntry photo;
        // Photos 0 to 11 count as downloaded, which makes the 12 in "12/40" below.
        photo.proxyDownloaded = i < 12;
        e.assets.insert(QString::number(i), photo);
    }
    EXPECT_EQ(sharedFolderCountText(e), QStringLiteral("12/40"));
    for (auto it = e.assets.begin(); it != e.assets.end(); ++it)
        it.value().proxyDownloaded = true;
    EXPECT_EQ(sharedFolderCountText(e), QStringLiteral("40"));
    EXPECT_EQ(summedFolderCountText(11, 26), QStringLiteral("11/26"));
    // A sum of nothing over nothing gives no text at all, unlike the single folder above whose
    // declared zero is shown.
    EXPECT_FALSE(summedFolderCountText(0, 0).has_value());
}

// A device tree's top folder often holds no photo of its own: its row counts the photos of the
// whole tree the copy knows, other trees left out, and weighs their originals as their records
// give them. What a folder's record announces already counts the folders below it, so it is never
// added up; it stands for the tree only until its first photo arrives.
TEST(SharedFolderCountTextTest, ATreeRowCountsEveryFolderOfItsTree)
{
    const QString device = QStringLiteral("studio-id");
    SharedFolderEntry top = deviceEntry(QStringLiteral("Pictures"), device);
    // These announced figures differ from the sums of the asset records, so a result taken from
    // the wrong source shows up in the checks below.
    top.declaredPhotoCount = 9;
    top.declaredTotalBytes = 99'000;
    SharedFolderEntry trip = deviceEntry(QStringLiteral("Trip"), device);
    // Only photo 0 is downloaded, so this folder adds 1 of 3 photos and 3 × 1000 bytes.
    for (int i = 0; i < 3; ++i) {
        SharedFolderAssetEntry photo;
        photo.proxyDownloaded = i == 0;
        photo.byteSize = 1000;
        trip.assets.insert(QString::number(i), photo);
    }
    trip.declaredPhotoCount = 8;
    trip.declaredTotalBytes = 3000;
    SharedFolderEntry day = deviceEntry(QStringLiteral("Day 1"), device);
    SharedFolderAssetEntry dayPhoto;
    dayPhoto.proxyDownloaded = true;
    dayPhoto.byteSize = 500;
    day.assets.insert(QStringLiteral("d"), dayPhoto);
    day.declaredPhotoCount = 5;
    day.declaredTotalBytes = 500;
    // Another device ID puts this entry in another tree; its 40 must not appear in any figure for
    // the first one.
    SharedFolderEntry other = deviceEntry(QStringLiteral("Elsewhere"), QStringLiteral("laptop-id"));
    other.declaredPhotoCount = 40;
    QList<SharedFolderEntry> all{top, trip, day, other};

    TreePhotoCount count = treePhotoCount(all, top.treeKey());
    // Three photos in Trip and one in Day 1 make 4, of which one in each is downloaded, hence
    // "2/4". The bytes are 3 × 1000 + 500 = 3500.
    EXPECT_EQ(count.total, 4);
    EXPECT_EQ(treeCountText(count, top), QStringLiteral("2/4"));
    EXPECT_EQ(count.declaredBytes, 3500) << "the originals the copy knows, not the announced figures added up";
    // The expected size goes through byteCountText() too, so this fixes how the subtitle is put
    // together and not how a size is written.
    EXPECT_EQ(deviceFolderSubtitle(top, count), QStringLiteral("2/4 · ") + byteCountText(3500));

    // The list holds copies, so the change has to be made in all[1]; changing trip would not reach
    // the count.
    for (auto it = all[1].assets.begin(); it != all[1].assets.end(); ++it)
        it.value().proxyDownloaded = true;
    EXPECT_EQ(treeCountText(treePhotoCount(all, top.treeKey()), top), QStringLiteral("4"));

    // Before any photo arrives: the top folder's announcement, once.
    for (SharedFolderEntry &entry : all)
        entry.assets.clear();
    // With no assets left, the figures are the top folder's own 9 and 99'000. Adding up the
    // announcements would give 9 + 8 + 5 = 22 and count the lower folders more than once.
    count = treePhotoCount(all, top.treeKey());
    EXPECT_EQ(treeCountText(count, top), QStringLiteral("9"));
    EXPECT_EQ(count.declaredBytes, 99'000);

    // An empty tree keeps its own rule: the declared count, else 0.
    SharedFolderEntry empty = entry(QStringLiteral("New"));
    EXPECT_EQ(treeCountText(treePhotoCount({empty}, empty.treeKey()), empty), QStringLiteral("0"));
}

TEST(SharingGroupsTest, PersonsByNameNumbersByValueUnnamedLast)
{
    const QList<SharedFolderEntry> folders{entry(QStringLiteral("x"), QStringLiteral("Bob")),
        entry(QStringLiteral("y")), entry(QStringLiteral("z"), QStringLiteral("anna")),
        entry(QStringLiteral("w"), QStringLiteral("photo 10")),
        entry(QStringLiteral("v"), QStringLiteral("photo 2")),
        entry(QStringLiteral("u"), QStringLiteral("")), entry(QStringLiteral("t"), QStringLiteral("Bob"))};
    // The order ignores case, so "anna" comes before "Bob", and compares digits as numbers, so
    // "photo 2" comes before "photo 10". Folders without a usable owner name share one group at
    // the end.
    const QList<PersonGroup> groups = personGroups(folders);
    QStringList names;
    for (const PersonGroup &group : groups)
        names.append(group.name.value_or(QStringLiteral("<none>")));
    EXPECT_EQ(names, (QStringList{"anna", "Bob", "photo 2", "photo 10", "<none>"}));
    // Index 1 is Bob, whose folders x and t were not next to each other in the input.
    EXPECT_EQ(groups[1].folders.size(), 2);
    EXPECT_EQ(groups.last().folders.size(), 2); // absent and empty owner names
}

TEST(SharingGroupsTest, DevicesByIdThenPathThenZone)
{
    // Written in lower case on purpose: the key expected below has it in upper case, so paths that
    // differ only in the case of this part give the same key.
    const QString root = QStringLiteral("8a5a1c36-0f7e-4b1d-9c1e-2b3c4d5e6f70");
    const QList<SharedFolderEntry> folders{
        deviceEntry(QStringLiteral("a"), QStringLiteral("dev1"), QStringLiteral("vorlaine://x")),
        deviceEntry(QStringLiteral("b"), QStringLiteral("dev1"), QStringLiteral("vorlaine://y"),
            QStringLiteral("Zed's phone")),
        deviceEntry(QStringLiteral("c"), std::nullopt, QStringLiteral("vorlaine://") + root + QStringLiteral("/sub")),
        deviceEntry(QStringLiteral("d"), std::nullopt, QStringLiteral("not a device path")),
    };
    // Without a device ID the key comes from the first part of the device path, and the "/sub"
    // after it is dropped. A path that can't be read this way leaves the zone name as the key.
    EXPECT_EQ(deviceKey(folders[2]), QStringLiteral("vorlaine:") + root.toUpper());
    EXPECT_EQ(deviceKey(folders[3]), QStringLiteral("zone-d"));
    const QList<DeviceGroup> groups = deviceGroups(folders);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].name, QStringLiteral("c")); // no device name: the first root name
    EXPECT_EQ(groups[1].name, QStringLiteral("d"));
    // Only the second dev1 entry carries a device name, so the group has to look past its first
    // folder to find one. The groups are ordered by these names, not by their keys.
    EXPECT_EQ(groups[2].name, QStringLiteral("Zed's phone"));
    EXPECT_EQ(groups[2].folders.size(), 2);
}

// Holds what performRemove() works on. Members are built in the order they are declared, so
// service must stay above model, and context below everything its initialiser uses. No test hands
// ui to the code it calls; its being alive is enough for alerts to be recorded there.
class SidebarRemoveTest : public ::testing::Test
{
protected:
    SidebarRemoveTest()
        : model(service)
        , context{model, service, selection, [this] { return &undo; }, nullptr}
    { }
    // Runs while the members still exist, so the catalog is emptied before the model and the
    // service are destroyed.
    ~SidebarRemoveTest() override { service.replaceCatalog({}); }
    // The explicit reload makes the entries visible in the model at once, so a test can act on
    // them without pumping the queue first.
    void load(QList<SharedFolderEntry> entries)
    {
        service.replaceCatalog(std::move(entries));
        model.reload();
    }

    ScriptedUiServices ui;
    SharedFolderParticipantService service;
    SharedFoldersViewModel model;
    SidebarNodeSelection selection;
    QUndoStack undo;
    SidebarRemoveContext context;
};

TEST_F(SidebarRemoveTest, TitlesByNode)
{
    EXPECT_EQ(SidebarNode::person(QStringLiteral("A")).removeActionTitle(),
        QStringLiteral("Stop Participating in All Shared Folders…"));
    EXPECT_EQ(SidebarNode::device(QStringLiteral("k")).removeActionTitle(),
        QStringLiteral("Remove from Sidebar…"));
    EXPECT_EQ(SidebarNode::sharedFolder({}).removeActionTitle(), QStringLiteral("Stop Participating…"));
    // The kind is part of a node's identity: a person and a device with the same key string must
    // not be taken for one selection.
    EXPECT_NE(SidebarNode::person(QStringLiteral("x")), SidebarNode::device(QStringLiteral("x")));
}

TEST_F(SidebarRemoveTest, RemoveDeviceHidesItsTreesAndOneUndoShowsThemAgain)
{
    // One device, three trees with their own device paths (so three tree keys).
    const auto path = [] {
        // Each call makes a new UUID, so no two entries share a path.
        return QStringLiteral("vorlaine://") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    };
    load({deviceEntry(QStringLiteral("a"), QStringLiteral("dev1"), path(), QStringLiteral("Phone")),
        deviceEntry(QStringLiteral("b"), QStringLiteral("dev1"), path()),
        deviceEntry(QStringLiteral("c"), QStringLiteral("dev1"), path())});
    selection.select(SidebarNode::device(QStringLiteral("dev1")));
    // Answer 0 picks the button that confirms the removal; the cancel test below answers 1.
    ui.alertAnswers.push_back({0, false});
    EXPECT_TRUE(performRemove(*selection.selected(), context));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Remove \u201CPhone\u201D from the sidebar?"));
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(QStringLiteral("3 folders")));
    // The selection is cleared before performRemove() returns, whereas the model's list is waited
    // for below.
    EXPECT_FALSE(selection.selected().has_value());
    test::pumpMainQueueUntil([&] { return model.deviceFolders().isEmpty(); });
    EXPECT_TRUE(model.deviceFolders().isEmpty());
    // Three trees were hidden, yet a single step has to bring all of them back.
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), QStringLiteral("Remove from Sidebar"));

    undo.undo();
    test::pumpMainQueueUntil([&] { return model.deviceFolders().size() == 3; });
    EXPECT_EQ(model.deviceFolders().size(), 3);
    // The undo registered a new "Remove from Sidebar" and left no redo.
    EXPECT_TRUE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(SidebarRemoveTest, CancelChangesNothingAndGoneEntriesAnswerFalse)
{
    load({entry(QStringLiteral("solo"), QStringLiteral("Anna"))});
    selection.select(SidebarNode::person(QStringLiteral("Anna")));
    ui.alertAnswers.push_back({1, false});
    // The result tells whether the node still stands for something, not whether anything was
    // removed: a cancelled removal answers true, with selection and undo stack untouched.
    EXPECT_TRUE(performRemove(SidebarNode::person(QStringLiteral("Anna")), context));
    // A person with one folder gets the single-folder text naming the folder.
    EXPECT_EQ(ui.alerts.back().messageText, QStringLiteral("Stop participating in \u201Csolo\u201D?"));
    EXPECT_TRUE(selection.selected().has_value());
    EXPECT_EQ(undo.count(), 0);
    // Neither node matches an entry in the catalog, so the call answers false before asking. The
    // alert count below therefore stays at 1.
    EXPECT_FALSE(performRemove(SidebarNode::person(QStringLiteral("Nobody")), context));
    EXPECT_FALSE(performRemove(SidebarNode::deviceFolder(QUuid::createUuid()), context));
    EXPECT_EQ(ui.alerts.size(), 1u);
}

TEST_F(SidebarRemoveTest, AFailedLeaveStopsAndShowsItsError)
{
    // Two folders from one owner lead to the question that names the person; with a single folder
    // it would name the folder.
    load({entry(QStringLiteral("one"), QStringLiteral("Bo")), entry(QStringLiteral("two"), QStringLiteral("Bo"))});
    ui.alertAnswers.push_back({0, false});
    EXPECT_TRUE(performRemove(SidebarNode::person(QStringLiteral("Bo")), context));
    EXPECT_EQ(ui.alerts.back().messageText,
        QStringLiteral("Stop participating in the folders shared by Bo?"));
    // The button marked destructive is the one the scripted answer presses.
    EXPECT_EQ(ui.alerts.back().destructiveButton, 0);
    // Read without pumping, so the error has to be set by the time performRemove() returns. The
    // call still answered true, because Bo's folders were found.
    ASSERT_TRUE(model.lastError().has_value());
}

// The rows of shared and device folders show the mirrored mosaic; one stored after the rows were
// built shows at once, without the sections being rebuilt.
TEST_F(SidebarRemoveTest, TreeRowsShowTheMirroredMosaicAndOneThatArrivesLater)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FolderThumbMirror mirror(dir.filePath(QStringLiteral("mirror")));
    FolderShareBadges badges;
    SharedFolderEntry early = entry(QStringLiteral("early"), QStringLiteral("Anna"));
    SharedFolderEntry late = deviceEntry(QStringLiteral("late"), QStringLiteral("dev1"));
    load({ early, late });
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString received = dir.filePath(QStringLiteral("received.png"));
    ASSERT_TRUE(red.save(received, "PNG"));
    mirror.store(received, early.folderID);
    // Storing finishes later, and the version goes up by one when a mosaic is in place. Waiting
    // here makes sure the first one is there before the rows are built.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return mirror.version() == 1; }));

    SharingSections sections(model, badges, mirror, selection, {});
    // Whatever the catalog's change notice still rebuilds happens first.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    // Replaced rows may still be waiting for deletion. Sending those events now keeps
    // findChildren() from returning them beside the live ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<FolderMirrorThumbnailView *> shown = sections.findChildren<FolderMirrorThumbnailView *>();
    ASSERT_EQ(shown.size(), 2);
    const auto withImage = [&] {
        return std::count_if(shown.cbegin(), shown.cend(), [](const FolderMirrorThumbnailView *view) { return view->hasImage(); });
    };
    EXPECT_EQ(withImage(), 1) << "only the folder with a mosaic shows one";

    mirror.store(received, late.folderID);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return mirror.version() == 2; }));
    // The lists compare pointers, so equality means the very same widgets. It also means the
    // pointers in shown are still valid for the count that follows.
    EXPECT_EQ(sections.findChildren<FolderMirrorThumbnailView *>(), shown) << "the same rows, not rebuilt";
    EXPECT_EQ(withImage(), 2) << "the later mosaic shows at once";
}

// A folder this user shares shows its preview, count and size as a favourite would, and asks for
// them to be made: a count not known yet gives no subtitle, an empty folder no size. A folder being
// shared says so.
TEST_F(SidebarRemoveTest, AFolderSharedByMeShowsItsPreviewCountAndSize)
{
    EXPECT_FALSE(sharedByMeSubtitle(std::nullopt, 100).has_value());
    EXPECT_EQ(sharedByMeSubtitle(0, 500), QStringLiteral("0"));
    EXPECT_EQ(sharedByMeSubtitle(120, 2'500'000), QStringLiteral("120 · ") + byteCountText(2'500'000));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FolderThumbMirror mirror(dir.filePath(QStringLiteral("mirror")));
    FolderShareBadges badges;
    // These paths serve only as keys: the hooks below answer for them, so no folder is created.
    const QString trip = QStringLiteral("/photos/Trip");
    const QString empty = QStringLiteral("/photos/Empty");
    // Home's share was asked for and is not made yet (an earlier run of the program was cut short).
    const QString home = QStringLiteral("/photos/Home");
    // The first list holds folders already shared, the last one those whose share is still being
    // made.
    badges.publish({ { trip, empty }, {}, { home } });
    QImage preview(32, 32, QImage::Format_RGB32);
    preview.fill(Qt::green);
    QStringList asked;
    SharingSectionsHooks hooks;
    // The hooks capture preview and asked by reference, so both are declared before sections and
    // outlive it.
    hooks.previewImage = [&](const QString &url) { return url == trip ? preview : QImage(); };
    // Only Trip has a known count. The size hook answers for every path, so Empty's missing
    // subtitle comes from the missing count alone.
    hooks.photoCount = [&](const QString &url) { return url == trip ? std::optional<qint64>(120) : std::nullopt; };
    hooks.totalBytes = [&](const QString &) { return std::optional<qint64>(2'500'000); };
    hooks.refreshPreview = [&](const QString &url) { asked.append(url); };
    SharingSections sections(model, badges, mirror, selection, hooks);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QStringList subtitles;
    for (const SidebarFolderRow *row : sections.findChildren<SidebarFolderRow *>())
        subtitles.append(row->subtitleText());
    // Sorting makes the check independent of row order: the empty text of Empty comes first, then
    // "120 …", then "Being shared…".
    subtitles.sort();
    EXPECT_EQ(subtitles, (QStringList { QString(), QStringLiteral("120 · ") + byteCountText(2'500'000), QStringLiteral("Being shared…") }));
    EXPECT_TRUE(asked.contains(trip));
    EXPECT_TRUE(asked.contains(empty));
    const QList<SidebarThumbnail *> thumbnails = sections.findChildren<SidebarThumbnail *>();
    // The hook returns a null image for every path but Trip's, and a null image must not count as
    // a preview.
    EXPECT_EQ(std::count_if(thumbnails.cbegin(), thumbnails.cend(), [](const SidebarThumbnail *t) { return t->hasImage(); }), 1);
}

TEST(ReadOnlyAlertsTest, RootsMatchWholeComponentsOnly)
{
    const QStringList roots{QStringLiteral("/A/B")};
    // "/A/BC" begins with the text "/A/B" but is not inside that folder, so comparing bare
    // prefixes would be wrong here.
    EXPECT_FALSE(firstReadOnlyAffected({QStringLiteral("/A/BC/x.jpg")}, roots));
    EXPECT_TRUE(firstReadOnlyAffected({QStringLiteral("/A/B")}, roots));
    // The result is the first affected path, not the first path given; the unaffected one before
    // it is skipped.
    EXPECT_EQ(firstReadOnlyAffected({QStringLiteral("/o/k.jpg"), QStringLiteral("/A/B/x.jpg")}, roots),
        QStringLiteral("/A/B/x.jpg"));
    EXPECT_FALSE(firstReadOnlyAffected({QStringLiteral("/A/B/x.jpg")}, {}));
}

TEST(ReadOnlyAlertsTest, RefusalNamesTheFolderPlainlyAndWaitsOnAWorker)
{
    ScriptedUiServices ui;
    // The folder name looks like markup, to show that the alert repeats it character for
    // character. The roots are static state, so they are emptied again below before other tests
    // run.
    XMPWriteGuard::setReadOnlyRoots({QStringLiteral("/shared/<b>Trip&amp;")});
    EXPECT_FALSE(blockIfReadOnlyShared({QStringLiteral("/mine/a.jpg")}, QStringLiteral("rating")));
    // The worker sets done after writing refused, and refused is read only after join(), so a
    // plain bool is enough for it.
    std::atomic<bool> done{false};
    bool refused = false;
    std::thread worker([&] {
        refused = blockIfReadOnlyShared(
            {QStringLiteral("/mine/a.jpg"), QStringLiteral("/shared/<b>Trip&amp;/x.jpg")},
            QStringLiteral("rating"));
        done = true;
    });
    // Pump before joining: the worker's call waits for its alert to be handled through the main
    // queue, and joining first would leave that queue standing still.
    test::pumpMainQueueUntil([&] { return done.load(); });
    worker.join();
    XMPWriteGuard::setReadOnlyRoots({});
    EXPECT_TRUE(refused);
    ASSERT_EQ(ui.alerts.size(), 1u);
    // The text names the folder by its last path component and puts the action passed in,
    // "rating", in brackets.
    EXPECT_EQ(ui.alerts[0].informativeText,
        QStringLiteral("\u201C<b>Trip&amp;\u201D can't be changed here (rating). Ask the person who "
                       "shared the folder for editing access."));
}

TEST(ReadOnlyAlertsTest, PreviewNoticeOncePerFolderAndRun)
{
    ScriptedUiServices ui;
    // Which folders have had their notice is remembered across calls, so an earlier test could
    // otherwise use up the one expected here.
    resetSharedPreviewNoticesForTesting();
    SharedFolderParticipantService service;
    SharedFolderEntry shared = entry(QStringLiteral("Trip"), QStringLiteral("Anna"));
    SharedFolderEntry device = deviceEntry(QStringLiteral("Phone"), QStringLiteral("d1"));
    // An owner name alone does not make it a person's share: the notice for this entry still has
    // the wording without a name.
    device.ownerDisplayName = QStringLiteral("Me");
    service.replaceCatalog({shared, device});
    const QString sharedRoot = service.base() + QStringLiteral("/Shared/");
    const QString deviceRoot = service.base() + QStringLiteral("/From My Devices/");
    showSharedPreviewNotice(sharedRoot + QStringLiteral("Trip/a.jpg"), service);
    showSharedPreviewNotice(sharedRoot + QStringLiteral("Trip/b.jpg"), service);
    showSharedPreviewNotice(deviceRoot + QStringLiteral("Phone/c.jpg"), service);
    showSharedPreviewNotice(QStringLiteral("/elsewhere/d.jpg"), service);
    // Four calls give two alerts: the second photo in Trip adds none, and neither does the path
    // outside the service's base folder.
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[0].messageText,
        QStringLiteral("Shared with you by Anna \u2014 you're working on a preview"));
    EXPECT_EQ(ui.alerts[1].messageText, QStringLiteral("You're working on a preview"));
    EXPECT_TRUE(ui.alerts[1].informativeText.contains(QStringLiteral("phone or tablet")));
    service.replaceCatalog({});
}

} // namespace
} // namespace fq
