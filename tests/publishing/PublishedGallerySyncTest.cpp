// The published gallery mirror over an embedded private database: only web galleries are pushed,
// every removal is, a failed save is told as a failure, and what other computers saved is read
// at start and merged.
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "publishing/PublishedGallerySync.h"

#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Runs the gallery mirror between a local store and an embedded private database. A local change
// in the store reaches the mirror, which saves or deletes the record named "gallery-" plus the
// entry's id in the library zone; records from other computers take the opposite way and are
// merged into the store. Background work runs inline here, so what was sent can be checked right
// after the store call, while what was read arrives through the main queue and needs pumping
// first. A mirror that is not started keeps changes as owed and sends them at the next start.
PublishedGalleryEntry mirroredEntry(const QString &id, PublishedGalleryKind kind)
{
    PublishedGalleryEntry entry;
    entry.id = id;
    entry.title = QStringLiteral("Gallery ") + id;
    entry.photoRecordNames = { QStringLiteral("P1"), QStringLiteral("P2") };
    entry.photoCount = 2;
    entry.createdAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    entry.link = QUrl(QStringLiteral("https://photos.example.org/gallery/?g=") + id);
    entry.kind = kind;
    entry.sourcePaths = QStringList { QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg") };
    entry.sourceAssetIDs = QStringList { QString(), QString() };
    entry.sourceNames = QStringList { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") };
    return entry;
}

class PublishedGallerySyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_alice");
        auto opened = EmbeddedCloudContainer::open(m_dir.path(), TWSchema::containerIdentifier, user);
        ASSERT_TRUE(opened);
        container = std::move(*opened);
    }

    // The functions capture the fixture, so a mirror built from this must not outlive the test.
    // Tests that need the owed changes to last add a file to the copy they get.
    PublishedGallerySync::Environment environment()
    {
        PublishedGallerySync::Environment environment;
        environment.privateDatabase = [this] { return &container->privateCloudDatabase(); };
        environment.deviceID = [] { return QStringLiteral("DEVICE"); };
        environment.zoneID = zone;
        // The lock guards the lines together with logLines(), so a line may be written on one
        // thread while another reads.
        environment.log = [this](const QString &line) {
            std::lock_guard lock(m_logLock);
            m_log << line;
        };
        // Running the work at once makes a push finish before upsert() or remove() returns, so the
        // tests can look in the database without waiting.
        environment.background = [](std::function<void()> work) { work(); };
        return environment;
    }

    QStringList logLines()
    {
        std::lock_guard lock(m_logLock);
        return m_log;
    }

    // A fetch that fails for whatever reason, a missing zone included, counts as nothing stored.
    // That lets tests ask before the first push has made the zone.
    std::optional<CloudRecord> stored(const QString &id)
    {
        const auto record = container->privateCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("gallery-") + id, zone });
        return record ? std::optional(*record) : std::nullopt;
    }

    QTemporaryDir m_dir;
    // Declared after the directory and so destroyed before it: the database is gone before its
    // folder is removed.
    std::unique_ptr<CloudContainer> container;
    const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };
    std::mutex m_logLock;
    QStringList m_log;
};

TEST_F(PublishedGallerySyncTest, OnlyWebGalleriesArePushedAndEveryRemovalIs)
{
    PublishedGalleryStore store { QString() };
    PublishedGallerySync sync(store, environment());
    sync.start();
    store.upsert(mirroredEntry(QStringLiteral("W"), PublishedGalleryKind::publicWeb));
    store.upsert(mirroredEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));
    const auto web = stored(QStringLiteral("W"));
    ASSERT_TRUE(web) << "the zone is made when it is missing";
    EXPECT_EQ(web->value(QStringLiteral("publisherDeviceID"))->toString(), QStringLiteral("DEVICE"));
    EXPECT_FALSE(stored(QStringLiteral("S")));
    // This line is the one for a push that had to make the zone first, which only W, the first
    // record sent, can be.
    EXPECT_TRUE(logLines().contains(QStringLiteral("🔵 gallerie: zona della libreria creata, “Gallery W” sincronizzata")));

    store.remove(QStringLiteral("W"), PublishedGalleryStore::RemovalReason::unpublishedFromList);
    EXPECT_FALSE(stored(QStringLiteral("W")));
    EXPECT_TRUE(logLines().contains(QStringLiteral("🔵 gallerie: ritiro propagato (gallery-W) — motivo: Unpublish dal pannello")));
    // S was never pushed, yet its removal is sent all the same. The delete finds no record, and
    // that must not be logged as a failed withdrawal.
    store.remove(QStringLiteral("S"), PublishedGalleryStore::RemovalReason::forgottenLocally);
    EXPECT_EQ(logLines().filter(QStringLiteral("non propagato")).size(), 0) << "a record already gone is no failure";

    // A save the store refuses is told as a failure, never as synchronised.
    auto broken = mirroredEntry(QStringLiteral("X"), PublishedGalleryKind::publicWeb);
    // Puts a record of another type under the very name X would use, so the save of X is refused.
    // The zone is already there from the push of W.
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords(
        { CloudRecord(QStringLiteral("Other"), CloudRecordID { QStringLiteral("gallery-X"), zone }) }, {}, CloudSavePolicy::AllKeys, true));
    store.upsert(broken);
    EXPECT_EQ(logLines().filter(QStringLiteral("invio di “Gallery X” fallito")).size(), 1);
    EXPECT_EQ(logLines().filter(QStringLiteral("“Gallery X” (2 foto) sincronizzata")).size(), 0);
}

bool listed(const PublishedGalleryStore &store, const QString &id) { return store.entry(id) != nullptr; }

// Runs what the mirror handed the main thread so far: the test's background work runs at once.
void drainMainQueue()
{
    bool drained = false;
    // The main queue runs its work in order, so once this block has run, everything queued before
    // it has run too.
    DispatchQueue::main().async([&drained] { drained = true; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&drained] { return drained; }));
}

// The mirror runs only while library sync does: stopped, nothing goes up; started again, what was
// published meanwhile goes up, what was withdrawn meanwhile leaves the cloud, what other computers
// published is read, and later changes go up again.
TEST_F(PublishedGallerySyncTest, AStoppedMirrorSendsNothingUntilItStartsAgain)
{
    PublishedGalleryStore store { QString() };
    PublishedGallerySync sync(store, environment());
    // These changes come before start(), so the mirror has to remember them from the moment it is
    // built, not from when it is started.
    store.upsert(mirroredEntry(QStringLiteral("B"), PublishedGalleryKind::publicWeb));
    store.upsert(mirroredEntry(QStringLiteral("S"), PublishedGalleryKind::iCloudShare));
    EXPECT_FALSE(stored(QStringLiteral("B"))) << "not started: nothing leaves this computer";
    sync.start();
    EXPECT_TRUE(stored(QStringLiteral("B"))) << "published before the start, it goes up with it";
    EXPECT_FALSE(stored(QStringLiteral("S"))) << "shared galleries never travel";
    store.upsert(mirroredEntry(QStringLiteral("A"), PublishedGalleryKind::publicWeb));
    ASSERT_TRUE(stored(QStringLiteral("A")));

    sync.stop();
    EXPECT_FALSE(sync.isStarted());
    store.upsert(mirroredEntry(QStringLiteral("C"), PublishedGalleryKind::publicWeb));
    EXPECT_FALSE(stored(QStringLiteral("C")));
    store.remove(QStringLiteral("A"), PublishedGalleryStore::RemovalReason::unpublishedFromList);
    EXPECT_TRUE(stored(QStringLiteral("A"))) << "a removal waits for sync as well";
    // Four changes met a mirror that was not running, B and S before the start, C and the removal
    // of A after the stop, yet one line tells of it: the notice is not repeated for each change.
    EXPECT_EQ(logLines().filter(QStringLiteral("sync spenta")).size(), 1);

    // Stands for another computer: the record carries a different device and goes straight into
    // the database, past the store and the mirror.
    const auto other = PublishedGallerySync::cloudRecord(mirroredEntry(QStringLiteral("O"), PublishedGalleryKind::publicWeb), "ELSEWHERE");
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords({ other.makeRecord(zone) }, {}, CloudSavePolicy::AllKeys, true));
    sync.start();
    // The restart sends what is owed inline, but what it read is merged on the main thread.
    // Without this, O would not be listed yet, and the check that A stays away would come before
    // the merge that could bring it back.
    drainMainQueue();
    EXPECT_TRUE(listed(store, QStringLiteral("O")));
    EXPECT_FALSE(stored(QStringLiteral("A"))) << "what was removed meanwhile leaves the cloud";
    EXPECT_FALSE(listed(store, QStringLiteral("A"))) << "a withdrawn gallery does not come back";
    EXPECT_TRUE(stored(QStringLiteral("C"))) << "what was published meanwhile goes up";
    store.upsert(mirroredEntry(QStringLiteral("D"), PublishedGalleryKind::publicWeb));
    EXPECT_TRUE(stored(QStringLiteral("D")));
}

// What changed while the mirror was off waits in its file across launches; once sent, nothing is
// owed. A damaged file is told and costs only what it held.
TEST_F(PublishedGallerySyncTest, WhatIsOwedOutlivesTheProgram)
{
    const QString list = m_dir.filePath(QStringLiteral("published-galleries.json"));
    PublishedGallerySync::Environment owing = environment();
    // Lies in the test's directory, so both launches below see the same file.
    owing.owedFile = m_dir.filePath(QStringLiteral("owed.json"));
    {
        PublishedGalleryStore store(list);
        PublishedGallerySync first(store, owing);
        first.start();
        store.upsert(mirroredEntry(QStringLiteral("W"), PublishedGalleryKind::publicWeb));
        ASSERT_TRUE(stored(QStringLiteral("W")));
        first.stop();
        // The stop leaves two things owed, the removal of W and the new gallery N, one of each
        // kind the file has to carry.
        store.remove(QStringLiteral("W"), PublishedGalleryStore::RemovalReason::unpublishedFromList);
        store.upsert(mirroredEntry(QStringLiteral("N"), PublishedGalleryKind::publicWeb));
        // The mirror is destroyed before the store, being declared after it, so the store must not
        // keep a callback into it.
        store.cloudMirror = nullptr;
        // The second launch reads the list from the same path, so it has to be written out before
        // then.
        PublishedGalleryStore::flush();
    }
    ASSERT_TRUE(QFile::exists(owing.owedFile));

    // The next launch, with the cloud library on from the start.
    PublishedGalleryStore store(list);
    PublishedGallerySync second(store, owing);
    second.start();
    drainMainQueue();
    EXPECT_FALSE(QFile::exists(owing.owedFile)) << "everything owed was sent";
    EXPECT_FALSE(stored(QStringLiteral("W")));
    EXPECT_FALSE(listed(store, QStringLiteral("W"))) << "the cloud's copy does not bring it back";
    EXPECT_TRUE(stored(QStringLiteral("N")));
    // The first launch was stopped when W was removed, so the second one wrote this line. The
    // reason it gives therefore came through the owed file.
    EXPECT_TRUE(logLines().contains(QStringLiteral("🔵 gallerie: ritiro propagato (gallery-W) — motivo: Unpublish dal pannello")));
    // The third mirror below takes over the same store, so this one is stopped and its callback
    // dropped first.
    second.stop();
    store.cloudMirror = nullptr;

    QFile damaged(owing.owedFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // JSON cut off in the middle, as a broken write would leave it.
    damaged.write("{\"N\": ");
    damaged.close();
    PublishedGallerySync third(store, owing);
    // The failure is already logged here, before start(): the file is read when the mirror is
    // built.
    EXPECT_EQ(logLines().filter(QStringLiteral("non si leggono")).size(), 1);
    // Changed while the third mirror is not yet started, so L becomes owed on top of the damaged
    // file and goes up with the start.
    store.upsert(mirroredEntry(QStringLiteral("L"), PublishedGalleryKind::publicWeb));
    third.start();
    EXPECT_TRUE(stored(QStringLiteral("L"))) << "the file is written afresh";
    drainMainQueue();
    EXPECT_FALSE(QFile::exists(owing.owedFile));
    store.cloudMirror = nullptr;
}

TEST_F(PublishedGallerySyncTest, OtherComputersGalleriesAreReadAtStartAndFollowed)
{
    const auto other = PublishedGallerySync::cloudRecord(mirroredEntry(QStringLiteral("O"), PublishedGalleryKind::publicWeb), "ELSEWHERE");
    // The mirror makes a missing zone only when it pushes, and nothing has been pushed in this
    // test, so the zone is made by hand.
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone(zone) }, {}));
    ASSERT_TRUE(container->privateCloudDatabase().modifyRecords({ other.makeRecord(zone) }, {}, CloudSavePolicy::AllKeys, true));
    PublishedGalleryStore store { QString() };
    PublishedGallerySync sync(store, environment());
    sync.start();
    ASSERT_TRUE(test::pumpMainQueueUntil([&store] { return store.entries().size() == 1; }));
    EXPECT_EQ(store.entries().first(), mirroredEntry(QStringLiteral("O"), PublishedGalleryKind::publicWeb)) << "the round trip keeps the entry";

    auto later = PublishedGallerySync::cloudRecord(mirroredEntry(QStringLiteral("L"), PublishedGalleryKind::publicWeb), "ELSEWHERE");
    later.link.clear(); // a record without a link makes no entry
    // Two records go in but only M becomes an entry, so the list grows from one to two, O and M.
    sync.applyRemoteRecords({ later.makeRecord(zone), PublishedGallerySync::cloudRecord(mirroredEntry("M", PublishedGalleryKind::publicWeb), "E").makeRecord(zone) });
    ASSERT_TRUE(test::pumpMainQueueUntil([&store] { return store.entries().size() == 2; }));
    // The second name is the bare prefix with no id behind it and removes nothing: of O and M,
    // only O goes.
    sync.applyRemoteDeletions({ CloudRecordID { QStringLiteral("gallery-O"), zone }, CloudRecordID { QStringLiteral("gallery-"), zone } });
    ASSERT_TRUE(test::pumpMainQueueUntil([&store] { return store.entries().size() == 1; }));
    EXPECT_EQ(store.entries().first().id, QStringLiteral("M"));
    // Covers the read at the start and both remote calls: O and M entered the store through
    // merges, which must not set off a push.
    EXPECT_EQ(logLines().filter(QStringLiteral("sincronizzata")).size(), 0) << "nothing learnt from the cloud is sent back";
}

} // namespace
