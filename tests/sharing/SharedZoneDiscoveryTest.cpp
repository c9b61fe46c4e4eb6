// The zones other people share with the participant, on the embedded and on the server backend:
// permissions and owners learned from the shares, a zone nothing arrived from read again once per
// run, an accepted invitation read at once, and a zone that is gone taken out of the local copies.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "librarykit/ForwardingCloudDatabase.h"
#include "sharing/SharedCopyFixtures.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedFolderPeople.h"
#include "sharing/ShareTestBackends.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

namespace fq {
namespace {

using Permission = CloudShareParticipant::Permission;
using DiscoveryService = SharedFolderParticipantService;

// Bob's shared database as the service sees it: counted, and failing where a test says.
class DiscoveryTapDatabase : public test::ForwardingCloudDatabase
{
public:
    using ForwardingCloudDatabase::ForwardingCloudDatabase;
    // The hook runs after the inner listing, so whatever it changes is missing from the answer the
    // service gets. The exchange empties the hook before calling it, so a listing started from
    // inside it does not run it again.
    CloudResult<QList<CloudRecordZone>> allRecordZones() override
    {
        ++zoneListings;
        auto zones = ForwardingCloudDatabase::allRecordZones();
        if (const auto then = std::exchange(afterZoneListing, nullptr))
            then();
        return zones;
    }
    // The failure is returned for the whole call, before the inner database is asked. Listing
    // zones and reading zone changes still work, which separates an unreadable share from a zone
    // that is gone.
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &recordIDs) override
    {
        if (failShareFetch)
            return cloudFailure(CloudErrorCode::NetworkFailure, QStringLiteral("the connection dropped"));
        return ForwardingCloudDatabase::fetchRecords(recordIDs);
    }
    CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int) override
    {
        // A read without a token starts at the zone's beginning, so the pages that follow it are
        // not counted: a zone read in three pages adds one. The count comes before the failure
        // below, so a failed read is counted as well.
        if (!since)
            ++zoneReads;
        if (failZoneRead)
            return cloudFailure(*failZoneRead, QStringLiteral("the zone could not be read"));
        // Small pages, so that a zone read takes several.
        auto page = ForwardingCloudDatabase::fetchZoneChanges(zoneID, since, 1);
        // While more pages are coming the hook waits. On the last page it runs with all records
        // already read but not yet handed over, which is the moment a removal can overtake the
        // read.
        if (page && !page->moreComing) {
            if (const auto then = std::exchange(afterZoneRead, nullptr))
                then();
        }
        return page;
    }

    // Atomic, because the service may call the database from its own threads while the test reads
    // the counters. The plain members below have no such protection, so tests set them before a
    // discovery starts and change them after it has been waited for.
    std::atomic<int> zoneListings = 0;
    std::atomic<int> zoneReads = 0;
    std::atomic<bool> failShareFetch = false;
    std::optional<CloudErrorCode> failZoneRead;
    // Run once, when a zone's last page has been read and before it is answered.
    std::function<void()> afterZoneRead;
    // Run once, when the zones have been listed and before they are answered.
    std::function<void()> afterZoneListing;
};

// Replaces the shared database of a container with the tap and forwards the remaining calls
// unchanged. The service is given this container, while the tests act through the inner one and so
// leave the counters alone.
class DiscoveryTapContainer : public CloudContainer
{
public:
    // Keeps references into the inner container, which therefore has to outlive this object.
    explicit DiscoveryTapContainer(CloudContainer &inner)
        : m_inner(inner)
        , shared(inner.sharedCloudDatabase())
    { }
    QString containerIdentifier() const override { return m_inner.containerIdentifier(); }
    CloudUserIdentity currentUser() const override { return m_inner.currentUser(); }
    CloudDatabase &privateCloudDatabase() override { return m_inner.privateCloudDatabase(); }
    CloudDatabase &sharedCloudDatabase() override { return shared; }
    CloudDatabase &publicCloudDatabase() override { return m_inner.publicCloudDatabase(); }
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override { return m_inner.fetchShareMetadata(url); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override { return m_inner.acceptShare(metadata); }

private:
    CloudContainer &m_inner;

public:
    DiscoveryTapDatabase shared;
};

class SharedZoneDiscovery : public ::testing::TestWithParam<test::ShareBackend>
{
protected:
    // Builds the two users on one cloud and a service that sees Bob's side through the tap. The
    // catalog starts empty; a test that needs local copies puts them there with replaceCatalog
    // before it calls discover().
    void SetUp() override
    {
        if (GetParam().server)
            FQ_REQUIRE_POSTGRES();
        // Both containers are opened on the same path with different identities, so what Alice
        // saves is what Bob is offered.
        const QString cloud = m_dir.filePath(QStringLiteral("cloud"));
        alice = GetParam().open(cloud, user("_alice", "alice@example.org"));
        bob = GetParam().open(cloud, user("_bob", "bob@example.org"));
        ASSERT_TRUE(alice && bob);
        tap = std::make_unique<DiscoveryTapContainer>(*bob);
        service = std::make_unique<DiscoveryService>(m_dir.filePath(QStringLiteral("support")));
        DiscoveryService::IncomingServices incoming;
        // As the program wires it: a batch naming a zone not yet known starts discovery.
        incoming.lookupZones = [this](const QSet<QString> &) { service->lookupZonesSharedWithUs(); };
        // Must be set before a batch arrives: entries made by a zone read get their permission
        // from the discovery that this callback starts. The zone names passed in are ignored, as a
        // discovery lists all zones anyway.
        service->setIncomingServices(incoming);
        DiscoveryService::DiscoveryCloud discovery;
        discovery.container = [this]() -> CloudContainer * { return tap.get(); };
        // Read at the time of the call, so a test can switch sync on or off after the service has
        // been set up.
        discovery.syncEnabled = [this] { return syncEnabled.load(); };
        service->setDiscoveryCloud(discovery);
    }

    void TearDown() override
    {
        // An assertion that fails in SetUp leaves the service unset, and TearDown still runs,
        // hence the check.
        if (service)
            service->waitForSends();
        // The callbacks point at this fixture and its tap, so running work is waited for and the
        // service destroyed while both still exist. The guard is cleared last, when no service is
        // left to set its roots again.
        service.reset();
        XMPWriteGuard::setReadOnlyRoots({});
    }

    static CloudUserIdentity user(const char *name, const char *email)
    {
        CloudUserIdentity identity;
        identity.userRecordName = QString::fromUtf8(name);
        identity.lookupEmailAddress = QString::fromUtf8(email);
        return identity;
    }

    // Alice's folder "Trip" with one photo, in a zone of its own that she shares with Bob at the
    // permission; Bob accepts. The photo carries a 512-pixel thumbnail when asked.
    void shareTrip(Permission permission, bool withThumbnail)
    {
        // The zone has to exist before records can be saved into it.
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { ownerZone } }, {}));
        TWFolderRecord folder;
        // The zone's name is made from the same ID, and that match marks this folder as the top of
        // the shared tree.
        folder.id = topID;
        folder.displayName = QStringLiteral("Trip");
        folder.displayPath = QStringLiteral("/Trip");
        folder.rootName = QStringLiteral("Photos");
        folder.macPath = QStringLiteral("/Users/alice/Photos/Trip");
        TWAssetRecord photo;
        photo.id = photoID;
        photo.folderID = topID;
        photo.fileName = QStringLiteral("IMG_0042.CR3");
        photo.relativePath = QStringLiteral("IMG_0042.CR3");
        photo.macRootPath = folder.macPath;
        photo.fileModifiedAt = QDateTime::currentDateTimeUtc();
        if (withThumbnail) {
            // The asset is given as a file path, so the thumbnail is first written to disk.
            // Without it the photo record still arrives but brings no picture to place in the
            // copy, a case some tests rely on.
            const QString thumb = m_dir.filePath(QStringLiteral("thumb.jpg"));
            QImage image(512, 341, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(thumb, "JPEG"));
            photo.thumb = CloudAsset { thumb };
        }
        inviteBob(CloudShare(ownerZone), permission, { folder.makeRecord(ownerZone), photo.makeRecord(ownerZone) });
    }

    // Alice saves the share with Bob invited at the permission, with the records given; Bob accepts.
    void inviteBob(CloudShare share, Permission permission, const QList<CloudRecord> &records)
    {
        CloudShareParticipant invite;
        // The address is the one Bob's identity was opened with; it ties the invitation to him.
        invite.lookupEmailAddress = QStringLiteral("bob@example.org");
        invite.permission = permission;
        share.addParticipant(invite);
        // The share and the records are saved in one call, so the zone already has its content
        // when Bob accepts.
        const auto saved = alice->privateCloudDatabase().modifyRecords(
            QList<CloudRecord> { share } + records, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved);
        // The call as a whole can succeed while a single record fails, so the result for the share
        // is checked separately: first that there is one, then that it holds a record.
        const auto *stored = saved->saveResult(share.recordID());
        ASSERT_TRUE(stored && *stored);
        // The link is read from the stored record that came back from the save, not from the local
        // share.
        const auto metadata = bob->fetchShareMetadata(*CloudShare::fromRecord(**stored)->url());
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(bob->acceptShare(*metadata));
    }

    // Bob, who left, is invited to the share again and accepts.
    void inviteBobAgain()
    {
        // Two checks: the first is whether the fetch worked, the second whether the zone has a
        // share at all. The fetched share is used again because the save goes through only if the
        // record on the server is unchanged.
        const auto share = TWFolderShareCore::fetchZoneShare(ownerZone, alice->privateCloudDatabase());
        ASSERT_TRUE(share && *share);
        // No records are passed: leaving took nothing out of Alice's zone, so the folder and the
        // photo are still there.
        inviteBob(**share, Permission::ReadWrite, {});
    }

    // The records of the zone as Bob's sync engines fetch them.
    QList<CloudRecord> bobsRecords()
    {
        // Asks Bob's own container rather than the tap, so this read from the beginning does not
        // show up in zoneReads. One page of up to 100 changes is enough for the few records
        // shareTrip saves.
        const auto fetched = bob->sharedCloudDatabase().fetchZoneChanges(bobsZone, std::nullopt, 100);
        // EXPECT instead of ASSERT, since a function that returns a value cannot use ASSERT. After
        // a failure the loop runs over an empty list.
        EXPECT_TRUE(fetched);
        QList<CloudRecord> records;
        for (const CloudRecordChange &change : fetched ? fetched->changes : QList<CloudRecordChange>()) {
            if (change.record)
                records.append(*change.record);
        }
        return records;
    }

    // The share stops on Alice's side; the zone and its records stay hers.
    void stopSharing()
    {
        const auto share = TWFolderShareCore::fetchZoneShare(ownerZone, alice->privateCloudDatabase());
        ASSERT_TRUE(share && *share);
        ASSERT_TRUE(TWFolderShareCore::deleteShare(**share, alice->privateCloudDatabase()));
    }

    void setBobsPermission(Permission permission)
    {
        const auto share = TWFolderShareCore::fetchZoneShare(ownerZone, alice->privateCloudDatabase());
        ASSERT_TRUE(share && *share);
        // The outer result tells whether the call worked, the inner value whether "_bob" was found
        // among the participants.
        const auto changed = TWFolderShareCore::setParticipantPermission(permission, QStringLiteral("_bob"), **share, alice->privateCloudDatabase());
        ASSERT_TRUE(changed);
        ASSERT_TRUE(*changed) << "Bob is on the share";
    }

    // Bob's entry of a folder of the zone, its photo's preview placed or not.
    SharedFolderEntry copyOf(const QString &name, bool previewPlaced, bool canEdit = false)
    {
        // The name of the zone is the same whatever folder name is given, so copies called "Trip"
        // and "Day 1" land in one shared tree.
        SharedFolderEntry entry = test::sharedCopyFolder(name, ownerZone.zoneName, QStringLiteral("_alice"), std::nullopt, canEdit);
        // Gives the copy the ID of Alice's folder record, so that what discovery reads from the
        // cloud meets this entry instead of making a second one.
        if (name == QLatin1String("Trip"))
            entry.folderID = topID;
        // The number in the file name is the length of the folder name: "Trip" gives IMG_4.heic,
        // "Day 1" gives IMG_5.heic. The preview is just a flag here; no picture is written.
        test::addSharedCopyPhoto(entry, QUuid::createUuid(), QStringLiteral("IMG_%1.heic").arg(name.size())).proxyDownloaded = previewPlaced;
        QDir().mkpath(sharedcopies::localFolderURL(supportFolder(), entry));
        return entry;
    }

    void discover()
    {
        // The lookup goes on after the call returns. Waiting covers the zone reads it starts, so
        // tests can check counters, log and catalog right after discover().
        service->lookupZonesSharedWithUs();
        service->waitForSends();
    }

    QString supportFolder() const { return m_dir.filePath(QStringLiteral("support")); }
    QString tripFolder() const { return supportFolder() + QStringLiteral("/Shared/Trip"); }
    std::optional<SharedFolderEntry> entry(const QString &name) const
    {
        // Searches the entries the service holds in memory and returns a copy, which goes stale at
        // the next discovery and has to be fetched again.
        for (const SharedFolderEntry &candidate : service->entries()) {
            if (candidate.displayName == name)
                return candidate;
        }
        return std::nullopt;
    }
    // The catalog as a fresh run would read it.
    std::optional<SharedFolderEntry> storedEntry(const QString &name) const
    {
        // Reads the file instead of the service, which shows whether a change was saved as well as
        // applied.
        for (const SharedFolderEntry &candidate : sharedcopies::readCatalog(supportFolder()).folders) {
            if (candidate.displayName == name)
                return candidate;
        }
        return std::nullopt;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> alice;
    std::unique_ptr<CloudContainer> bob;
    std::unique_ptr<DiscoveryTapContainer> tap;
    std::unique_ptr<DiscoveryService> service;
    std::atomic<bool> syncEnabled = false;
    const QUuid topID = QUuid::createUuid();
    const QUuid photoID = QUuid::createUuid();
    // Initialised from topID, so it must stay declared after it, and bobsZone after this one.
    // Alice names her own zone without an owner; Bob sees the same zone name with "_alice" as its
    // owner, and calls on his shared database need that form.
    const CloudRecordZoneID ownerZone { TWSchema::makeSharedZoneName(topID) };
    const CloudRecordZoneID bobsZone { ownerZone.zoneName, QStringLiteral("_alice") };
};

// Takes one copy through four discoveries: read-only, read and write, unchanged, read-only again.
// The write guard has to follow the flag in both directions, and the log speaks up when the
// permission changes.
TEST_P(SharedZoneDiscovery, TheOwnerFlippingAPermissionReachesTheCopyAtTheNextDiscovery)
{
    shareTrip(Permission::ReadOnly, true);
    // A copy with its preview placed gives discovery no reason to read the zone, so whatever
    // changes below comes from the share alone.
    service->replaceCatalog({ copyOf(QStringLiteral("Trip"), true) });
    // Four is the length of "Trip", as copyOf names its photo. The file does not exist; the guard
    // is asked about the path.
    const QString photoInCopy = tripFolder() + QStringLiteral("/IMG_4.heic");

    test::LogCapture firstLog;
    // The entry already had canEdit false, so this run adds knowledge: that the permission is
    // known, who the owner is and which record holds the share.
    discover();
    std::optional<SharedFolderEntry> trip = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(trip);
    EXPECT_FALSE(trip->canEdit);
    EXPECT_TRUE(trip->permissionKnown);
    EXPECT_EQ(trip->ownerDisplayName, QStringLiteral("alice@example.org"));
    EXPECT_EQ(trip->shareRecordName, CloudShare::zoneWideShareRecordName);
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(photoInCopy));
    EXPECT_TRUE(firstLog.contains(QStringLiteral("🤝 Condivise: 1 zone condivise con noi nel database condiviso")));
    EXPECT_FALSE(firstLog.contains(QStringLiteral("rileggo"))) << "a copy holding a preview is not read again";
    EXPECT_EQ(tap->shared.zoneReads, 0);
    EXPECT_EQ(SharedFolderPeople::shared().displayName(QStringLiteral("_alice"), ownerZone.zoneName), QStringLiteral("alice@example.org"))
        << "the share's people are handed to the names directory";

    // Changed on Alice's side only. Until the next discovery Bob's copy still has the old
    // permission.
    setBobsPermission(Permission::ReadWrite);
    test::LogCapture secondLog;
    discover();
    trip = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(trip);
    EXPECT_TRUE(trip->canEdit);
    EXPECT_TRUE(secondLog.contains(QStringLiteral("🤝 Condivise: “Trip” — da alice@example.org — permesso lettura e scrittura")));
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(photoInCopy));
    // The stored entry is checked too, because a permission kept in memory alone would be lost
    // with the next run.
    const auto stored = storedEntry(QStringLiteral("Trip"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->canEdit) << "the change is saved";

    // Nothing changed since: no line, and the permission stays.
    test::LogCapture quietLog;
    discover();
    EXPECT_FALSE(quietLog.contains(QStringLiteral("permesso")));
    EXPECT_TRUE(entry(QStringLiteral("Trip"))->canEdit);

    setBobsPermission(Permission::ReadOnly);
    test::LogCapture backLog;
    discover();
    EXPECT_TRUE(backLog.contains(QStringLiteral("“Trip” — da alice@example.org — permesso SOLA LETTURA")));
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(photoInCopy));
}

// A share that names the user's place and the owner is what leaving needs: an entry made by a
// batch learns it at the first discovery, even when its permission stays what it was.
TEST_P(SharedZoneDiscovery, WhatDiscoveryLearnsQuietlyIsVisibleAtOnceSoTheShareCanBeLeft)
{
    shareTrip(Permission::ReadOnly, true);
    SharedFolderEntry trip = copyOf(QStringLiteral("Trip"), true);
    // Set to exactly what the share will say, and canEdit is already false as the share is
    // read-only. Nothing is left to announce, while permissionKnown and shareRecordName are still
    // learned.
    trip.ownerDisplayName = QStringLiteral("alice@example.org");
    service->replaceCatalog({ trip });
    SharedFolderParticipantService::EditCloud cloud;
    // Leaving works on Bob's real databases, not on the tap. The flag picks between the private
    // one and the shared one, where the zones of other people are found.
    cloud.database = [this](bool privateDatabase) { return privateDatabase ? &bob->privateCloudDatabase() : &bob->sharedCloudDatabase(); };
    service->setEditCloud(cloud);

    test::LogCapture log;
    discover();
    EXPECT_FALSE(log.contains(QStringLiteral("permesso"))) << "neither permission nor owner changed";
    const auto learned = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(learned);
    EXPECT_TRUE(learned->permissionKnown);
    EXPECT_EQ(learned->shareRecordName, CloudShare::zoneWideShareRecordName);
    // Saved as well, although nothing visible changed: after a restart the share can be left
    // without another discovery.
    EXPECT_EQ(storedEntry(QStringLiteral("Trip"))->shareRecordName, CloudShare::zoneWideShareRecordName);

    // The outer optional tells whether the callback has run, the inner one carries the failure
    // text. An answer that holds nullopt therefore means that leaving worked.
    std::optional<std::optional<QString>> answer;
    service->leave(*learned, [&](std::optional<QString> failure) { answer = failure; });
    // The answer is delivered on the main queue, which the test has to pump itself; simply waiting
    // here would never let the callback run.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tripFolder()));
}

// A zone nothing was ever seen from is read from its beginning once; the read fills the local
// copy, and the entries it makes learn their permission from the discovery the batch starts.
TEST_P(SharedZoneDiscovery, AZoneNeverSeenIsReadOnceAndFillsTheCopy)
{
    // No catalog is set up, so the zone has no entries at all, which is the first of the reasons
    // for reading it from the beginning.
    shareTrip(Permission::ReadWrite, true);
    test::LogCapture log;
    discover();
    // One read, although the tap hands out one change per page and the zone holds at least a
    // folder and a photo.
    EXPECT_EQ(tap->shared.zoneReads, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: rileggo ") + ownerZone.zoneName + QStringLiteral(" da capo — zona mai vista in catalogo")));
    EXPECT_TRUE(log.contains(ownerZone.zoneName + QStringLiteral(" — dal server 1 cartelle, 1 foto (1 con miniatura), 0 proxy, 0 history")));
    const auto trip = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->downloadedAssetCount(), 1);
    // Assets are keyed by the text form of the photo's ID. The local name is taken from the entry,
    // because the service chose it when it placed the file.
    const SharedFolderAssetEntry photo = trip->assets.value(TWAssetID::uuidText(photoID));
    EXPECT_TRUE(QFileInfo::exists(tripFolder() + QLatin1Char('/') + photo.localName)) << photo.localName.toStdString();
    EXPECT_TRUE(trip->canEdit);
    EXPECT_TRUE(trip->permissionKnown);
    // The zone is marked as read for this run, and this mark holds back a second read below.
    EXPECT_EQ(service->resyncedZones(), QSet<QString> { ownerZone.zoneName });

    discover();
    EXPECT_EQ(tap->shared.zoneReads, 1);
}

TEST_P(SharedZoneDiscovery, AZoneWhosePhotosNeverArrivedIsReadOncePerRun)
{
    // Without a thumbnail the read brings nothing to place, so the copy looks just as empty
    // afterwards. The reason for reading stays true, and the mark for this run is what prevents a
    // read at each discovery.
    shareTrip(Permission::ReadOnly, false);
    service->replaceCatalog({ copyOf(QStringLiteral("Trip"), false), copyOf(QStringLiteral("Day 1"), false),
        copyOf(QStringLiteral("Day 2"), false) });
    test::LogCapture log;
    discover();
    EXPECT_EQ(tap->shared.zoneReads, 1);
    // The 3 counts the entries in the local catalog, while the next line reports the 1 folder that
    // Alice's zone really holds.
    EXPECT_TRUE(log.contains(QStringLiteral("da capo — 3 cartelle in catalogo, nessuna foto materializzata")));
    EXPECT_TRUE(log.contains(QStringLiteral("— dal server 1 cartelle, 1 foto (0 con miniatura), 0 proxy, 0 history")));
    ASSERT_TRUE(entry(QStringLiteral("Trip")));
    EXPECT_EQ(entry(QStringLiteral("Trip"))->downloadedAssetCount(), 0) << "still nothing to show";

    discover();
    discover();
    EXPECT_EQ(tap->shared.zoneReads, 1) << "one read per zone per run";
}

TEST_P(SharedZoneDiscovery, AnAcceptedInvitationIsReadOnceWithItsReason)
{
    shareTrip(Permission::ReadOnly, true);
    test::LogCapture log;
    // The name comes from the caller and serves the first log line. Once the share has been read,
    // the owner's name in it takes over, as the last check shows.
    service->refetchZone(bobsZone, QStringLiteral("Alice Liddell"));
    service->waitForSends();
    // The read and the discovery that follows it share the mark for this run; without it the
    // discovery would find the new zone and read it a second time.
    EXPECT_EQ(tap->shared.zoneReads, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: ") + ownerZone.zoneName + QStringLiteral(" e' condivisa da Alice Liddell")));
    EXPECT_TRUE(log.contains(QStringLiteral("da capo — invito appena accettato")));
    EXPECT_FALSE(log.contains(QStringLiteral("zona mai vista in catalogo"))) << "discovery found the zone already marked";
    const auto trip = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->downloadedAssetCount(), 1);
    EXPECT_TRUE(trip->permissionKnown);
    EXPECT_FALSE(trip->canEdit);
    // The share names its owner by the address: the discovery after the acceptance has the last word.
    EXPECT_EQ(service->ownerName(ownerZone.zoneName), QStringLiteral("alice@example.org"));
}

TEST_P(SharedZoneDiscovery, AnUnreadableShareLeavesThePermissionAsItWas)
{
    shareTrip(Permission::ReadOnly, true);
    // The entry may edit while the share says read-only, so the two disagree on purpose. If the
    // flag is still true afterwards, nothing was taken over from a share that could not be read.
    SharedFolderEntry trip = copyOf(QStringLiteral("Trip"), false, true);
    trip.permissionKnown = true;
    service->replaceCatalog({ trip });
    tap->shared.failShareFetch = true;
    test::LogCapture log;
    discover();
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: share di ") + ownerZone.zoneName + QStringLiteral(" non leggibile — ")));
    // A zone counts as shared with us once its share has been read, so the number is 0 although
    // the zone is listed.
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: 0 zone condivise con noi")));
    const auto after = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->canEdit) << "the permission it had stays";
    EXPECT_EQ(tap->shared.zoneReads, 1) << "the zone is still listed, so its missing photos are read";
}

// Only a zone reported gone takes a copy away: a read that fails for any other reason touches
// nothing and is not tried again in this run.
TEST_P(SharedZoneDiscovery, AFailedZoneReadLeavesTheCopyAlone)
{
    shareTrip(Permission::ReadOnly, true);
    service->replaceCatalog({ copyOf(QStringLiteral("Trip"), false) });
    // The copy has no preview, so discovery does try to read the zone, and the read then fails at
    // its first page.
    tap->shared.failZoneRead = CloudErrorCode::NetworkFailure;
    test::LogCapture log;
    discover();
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Condivise: ") + ownerZone.zoneName + QStringLiteral(" non riletta — ")));
    ASSERT_TRUE(entry(QStringLiteral("Trip")));
    EXPECT_TRUE(QFileInfo(tripFolder()).isDir());
    // A failed read leaves the mark too, so a broken connection does not lead to a new attempt at
    // each discovery.
    EXPECT_TRUE(service->resyncedZones().contains(ownerZone.zoneName));
    // The next read would now succeed. That the count stays at 1 therefore shows that the mark
    // held it back, not the failure.
    tap->shared.failZoneRead.reset();
    discover();
    EXPECT_EQ(tap->shared.zoneReads, 1);
}

TEST_P(SharedZoneDiscovery, ZonesThatAreNotFolderSharesAreIgnored)
{
    shareTrip(Permission::ReadWrite, true);
    // Alice shares a zone whose name only looks like a folder share's.
    const CloudRecordZoneID lookalike { QStringLiteral("shared-x") };
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { lookalike } }, {}));
    CloudShare share(lookalike);
    CloudShareParticipant invite;
    invite.lookupEmailAddress = QStringLiteral("bob@example.org");
    invite.permission = Permission::ReadWrite;
    share.addParticipant(invite);
    const auto saved = alice->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved && saved->saveResult(share.recordID()) && *saved->saveResult(share.recordID()));
    const auto metadata = bob->fetchShareMetadata(*CloudShare::fromRecord(**saved->saveResult(share.recordID()))->url());
    ASSERT_TRUE(metadata && bob->acceptShare(*metadata));

    // A local entry that points at the lookalike zone gives discovery something to change by
    // mistake, should it go by the prefix alone.
    SharedFolderEntry odd = test::sharedCopyFolder(QStringLiteral("Odd"), lookalike.zoneName, QStringLiteral("_alice"), std::nullopt, false);
    service->replaceCatalog({ copyOf(QStringLiteral("Trip"), true), odd });
    test::LogCapture log;
    discover();
    // Bob has accepted two shares and both zones are listed; just the one with a proper folder
    // name is counted.
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: 1 zone condivise con noi")));
    EXPECT_FALSE(entry(QStringLiteral("Odd"))->permissionKnown);
    EXPECT_TRUE(entry(QStringLiteral("Trip"))->canEdit);
    EXPECT_EQ(tap->shared.zoneReads, 0);
    // The removal applies the same test to the name, so even an entry that names this zone stays
    // in the catalog.
    service->zoneWasRemoved(CloudRecordZoneID { lookalike.zoneName, QStringLiteral("_alice") });
    service->waitForSends();
    EXPECT_TRUE(entry(QStringLiteral("Odd")));
}

// A refresh looks the zones up when a folder is shared with the user or library sync is on.
// The sync engines fetch records, the user leaves the share, the records are delivered: the copy
// the leave took away stays away. Invited again, the user gets the folder read anew, although its
// zone was read once in this run already.
TEST_P(SharedZoneDiscovery, RecordsFetchedBeforeALeaveBringNothingBackUntilTheUserIsInvitedAgain)
{
    shareTrip(Permission::ReadWrite, true);
    // The catalog is empty, so this discovery reads the zone: the first of the two reads counted
    // at the end.
    discover();
    ASSERT_TRUE(entry(QStringLiteral("Trip")));
    // Taken while the zone is still shared; this stands for a fetch that was under way when the
    // user left.
    const QList<CloudRecord> records = bobsRecords();
    SharedFolderParticipantService::EditCloud cloud;
    cloud.database = [this](bool privateDatabase) { return privateDatabase ? &bob->privateCloudDatabase() : &bob->sharedCloudDatabase(); };
    service->setEditCloud(cloud);
    std::optional<std::optional<QString>> answer;
    service->leave(*entry(QStringLiteral("Trip")), [&](std::optional<QString> failure) { answer = failure; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answer.has_value(); }));
    ASSERT_EQ(*answer, std::nullopt);

    test::LogCapture log;
    // The same two steps that deliver fetched records: they are collected into a batch, then the
    // batch is queued.
    service->enqueueBatch(service->collectBatch(records));
    // Two waits, because the delivery starts a discovery of its own besides the work on the queue.
    // Checking earlier could miss a copy that comes back late.
    service->waitForSends();
    service->work().sync([] { });
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tripFolder()));
    // The 2 records are the folder and the photo that shareTrip saved.
    EXPECT_TRUE(log.contains(ownerZone.zoneName + QStringLiteral(" is no longer shared with us — 2 records read before it went are dropped")));
    EXPECT_TRUE(log.contains(QStringLiteral("0 zone condivise con noi"))) << "the delivery looked the zone up, and it is gone";

    inviteBobAgain();
    // The listing shows the zone again, which ends the dropping of its records and also lifts its
    // mark for this run, so it can be read a second time.
    discover();
    EXPECT_TRUE(log.contains(ownerZone.zoneName + QStringLiteral(" is shared with us again")));
    const auto back = entry(QStringLiteral("Trip"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->downloadedAssetCount(), 1);
    EXPECT_EQ(tap->shared.zoneReads, 2);
}

// A zone read from its beginning while the owner stops the share: what was read is not applied
// after the removal, which found nothing to take away yet.
TEST_P(SharedZoneDiscovery, AZoneReadThatTheShareStoppingOvertookMakesNoCopy)
{
    shareTrip(Permission::ReadOnly, true);
    // Runs after the last page was read and before the service gets it. The removal is reported
    // while the catalog has no entry for the zone, so it must be remembered for the records that
    // are still on their way.
    tap->shared.afterZoneRead = [this] {
        stopSharing();
        service->zoneWasRemoved(bobsZone);
    };
    test::LogCapture log;
    discover();
    // The read is reported in full, which shows that the records did reach the service and were
    // dropped there.
    EXPECT_TRUE(log.contains(ownerZone.zoneName + QStringLiteral(" — dal server 1 cartelle, 1 foto")));
    EXPECT_TRUE(log.contains(QStringLiteral("records read before it went are dropped")));
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tripFolder()));
    EXPECT_TRUE(sharedcopies::readCatalog(supportFolder()).folders.isEmpty());
}

// A listing that still showed the zone, answered after the zone went, does not take it for shared
// again: records fetched before it went stay dropped.
TEST_P(SharedZoneDiscovery, AListingTheRemovalOvertookDoesNotTakeTheZoneBack)
{
    shareTrip(Permission::ReadOnly, true);
    // Fetched before the share stops, as afterwards Bob could no longer read the zone.
    const QList<CloudRecord> records = bobsRecords();
    // The listing in hand still names the zone when the removal is reported. Seeing a zone in such
    // an old listing must not count as being invited again.
    tap->shared.afterZoneListing = [this] {
        stopSharing();
        service->zoneWasRemoved(bobsZone);
    };
    test::LogCapture log;
    discover();
    EXPECT_TRUE(log.contains(QStringLiteral("da capo — zona mai vista in catalogo"))) << "the listing still showed it";
    EXPECT_FALSE(log.contains(QStringLiteral("is shared with us again")));
    // Delivers the old records after the discovery has finished. Had the listing cleared the
    // memory of the removal, they would bring the folder back.
    service->enqueueBatch(service->collectBatch(records));
    service->waitForSends();
    service->work().sync([] { });
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tripFolder()));
}

TEST_P(SharedZoneDiscovery, ARefreshLooksZonesUpOnlyWhenThereIsAReason)
{
    // A copy from a device of the user's own, marked by its device ID. It is in the catalog for
    // all rows and must not count as a folder shared with the user.
    SharedFolderEntry device = test::sharedCopyFolder(QStringLiteral("Mac"), QStringLiteral("Library"), QStringLiteral("_bob"), std::nullopt, true);
    device.deviceID = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");
    struct Row {
        const char *what;
        bool shareEntry;
        bool sync;
        int lookups;
    };
    const Row rows[] = { { "nothing shared, sync off", false, false, 0 }, { "nothing shared, sync on", false, true, 1 },
        { "a shared folder, sync off", true, false, 1 } };
    for (const Row &row : rows) {
        QList<SharedFolderEntry> entries { device };
        // The preview is placed, so the entry gives a reason to list the zones but none to read
        // one.
        if (row.shareEntry)
            entries.append(copyOf(QStringLiteral("Trip"), true));
        service->replaceCatalog(entries);
        syncEnabled = row.sync;
        // The counter runs on across the rows, so the difference is compared: one more listing or
        // none.
        const int before = tap->shared.zoneListings;
        service->refresh();
        service->waitForSends();
        EXPECT_EQ(tap->shared.zoneListings - before, row.lookups) << row.what;
    }
}

// Runs the SharedZoneDiscovery tests once on the embedded backend and once on the server, with the
// backend in the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, SharedZoneDiscovery, ::testing::Values(test::shareEmbedded, test::shareServer), test::shareBackendName);

// A zone that is gone takes its local copies and entries, and nothing else: not another zone's,
// not a folder a damaged entry points at outside "Shared".
TEST(SharedZoneRemoval, AZoneGoneTakesItsCopiesAndNothingOutsideShared)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    // No cloud is connected: taking a zone's copies away works from the catalog and the local
    // folders alone.
    DiscoveryService service(support);
    const QUuid top = QUuid::createUuid();
    const QString zone = TWSchema::makeSharedZoneName(top);
    const QString otherZone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    QList<SharedFolderEntry> entries;
    // "Day 1" comes before "Trip" on purpose: the log has to name the tree by its top folder, not
    // by the first entry of the zone.
    for (const char *name : { "Day 1", "Trip", "Trip/Day 2", "Trip/Day 3", "Trip/Day 4" }) {
        SharedFolderEntry entry = test::sharedCopyFolder(QString::fromUtf8(name), zone, QStringLiteral("_alice"), std::nullopt, false);
        entry.displayName = QString::fromUtf8(name).section(QLatin1Char('/'), -1);
        // The ID matches the one the zone's name was made from, which makes this entry the top of
        // the tree.
        if (entry.displayName == QLatin1String("Trip"))
            entry.folderID = top;
        entries.append(entry);
    }
    entries.append(test::sharedCopyFolder(QStringLiteral("Other"), otherZone, QStringLiteral("_carol"), std::nullopt, false));
    // Damaged entries of the same zone: one pointing above the roots, one into the device trees.
    entries.append(test::sharedCopyFolder(QStringLiteral("../Outside"), zone, QStringLiteral("_alice"), std::nullopt, false));
    // The folder is looked up below "Shared", so this path climbs out of it and lands in the tree
    // kept for the user's own devices.
    entries.append(test::sharedCopyFolder(QStringLiteral("../From My Devices/Mac"), zone, QStringLiteral("_alice"), std::nullopt, false));
    // Puts a file in each folder, the damaged entries' targets included, so that a deletion in the
    // wrong place is noticed.
    for (const SharedFolderEntry &entry : std::as_const(entries)) {
        const QString folder = sharedcopies::localFolderURL(support, entry);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile keep(folder + QStringLiteral("/IMG_1.heic"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    }
    service.replaceCatalog(entries);
    CloudShare share(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    CloudShareParticipant alice;
    alice.userRecordName = QStringLiteral("_alice");
    alice.lookupEmailAddress = QStringLiteral("alice@example.org");
    share.addParticipant(alice);
    // The directory of names is shared by the whole process; it is filled here so that forgetting
    // the zone can be seen.
    SharedFolderPeople::shared().remember(share, zone);

    test::LogCapture log;
    service.zoneWasRemoved(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    // Asked before the queue is waited for: the names are gone when the call returns, while the
    // folders are removed in the queued work.
    EXPECT_EQ(SharedFolderPeople::shared().displayName(QStringLiteral("_alice"), zone), SharedFolderPeople::someone)
        << "the names go at once";
    service.work().sync([] { });

    const QList<SharedFolderEntry> left = service.entries();
    // The two damaged entries leave the catalog with their zone even though the folders they point
    // at are kept, as the checks below show.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].zoneName, otherZone);
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/Shared/Other/IMG_1.heic")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/Shared/Trip")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/Shared/Day 1")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/Outside/IMG_1.heic")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/From My Devices/Mac/IMG_1.heic")));
    // The 7 counts entries, not deleted folders: five ordinary ones and the two damaged ones.
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “Trip” non e' piu' condivisa con noi — copia locale rimossa (7 cartelle)")));
    EXPECT_EQ(sharedcopies::readCatalog(support).folders.size(), 1);

    // A zone with no entries changes nothing and says nothing.
    test::LogCapture quiet;
    service.zoneWasRemoved(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    service.work().sync([] { });
    EXPECT_FALSE(quiet.contains(QStringLiteral("non e' piu' condivisa")));
    EXPECT_EQ(service.entries().size(), 1);
}

// A copy folder that is a link to a folder elsewhere goes as a link: the photos it points to,
// also those reached through it by a deeper entry, stay.
TEST(SharedZoneRemoval, ALinkedCopyFolderTakesOnlyTheLink)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    DiscoveryService service(support);
    const QUuid top = QUuid::createUuid();
    const QString zone = TWSchema::makeSharedZoneName(top);
    SharedFolderEntry trip = test::sharedCopyFolder(QStringLiteral("Trip"), zone, QStringLiteral("_alice"), std::nullopt, false);
    trip.folderID = top;
    const SharedFolderEntry day = test::sharedCopyFolder(QStringLiteral("Trip/Day 1"), zone, QStringLiteral("_alice"), std::nullopt, false);
    const QString elsewhere = dir.filePath(QStringLiteral("Pictures"));
    // One photo lies directly in the linked folder. The other is what "Trip/Day 1" reaches through
    // the link, so deleting by that entry's path would hit the real picture.
    for (const QString &photo : { elsewhere + QStringLiteral("/IMG_1.jpg"), elsewhere + QStringLiteral("/Day 1/IMG_2.jpg") }) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).absolutePath()));
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("photo");
    }
    const QString link = sharedcopies::localFolderURL(support, trip);
    // Creates the parent alone. The link takes the place of the copy folder itself, and it could
    // not be made if a folder were already there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, link));
    service.replaceCatalog({ trip, day });

    // By its text the path lies below "Shared", but through the link it leads elsewhere, so it
    // counts as outside and the removal refuses it.
    EXPECT_FALSE(sharedcopies::isInsideCopyRoots(support, link + QStringLiteral("/IMG_1.jpg")));
    EXPECT_FALSE(sharedcopies::removeInsideCopyRoots(support, link + QStringLiteral("/IMG_1.jpg")));
    service.zoneWasRemoved(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    service.work().sync([] { });
    EXPECT_TRUE(service.entries().isEmpty());
    // Asks about the link itself; a check for existence would follow it to its target.
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link went";
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/IMG_1.jpg")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/Day 1/IMG_2.jpg")));
}

TEST(SharedZoneRemoval, ASingleFolderIsNamedWithoutACount)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    DiscoveryService service(support);
    const QString zone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    const SharedFolderEntry only = test::sharedCopyFolder(QStringLiteral("Lisbon"), zone, QStringLiteral("_alice"), std::nullopt, false);
    QDir().mkpath(sharedcopies::localFolderURL(support, only));
    service.replaceCatalog({ only });
    test::LogCapture log;
    service.zoneWasRemoved(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    service.work().sync([] { });
    // The line break in the expected text pins the end of the message: with a count such as "(1
    // cartelle)" after it, the text would not match.
    EXPECT_TRUE(log.contains(QStringLiteral("“Lisbon” non e' piu' condivisa con noi — copia locale rimossa\n")));
    EXPECT_TRUE(service.entries().isEmpty());
}

// The "Shared" favourite follows the copies below it: counted again while some remain, gone with
// the last one (it showed the photos of a copy that was no longer there).
TEST(SharedZoneRemoval, TheSharedFavouriteIsCountedAgainAndGoesWithTheLastCopy)
{
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    DiscoveryService service(support);
    // Plays the part of the sidebar. The callbacks hold it through a shared pointer, so it lives
    // as long as the service may still call them.
    struct Sidebar {
        QList<std::pair<QUuid, QString>> favorites;
        QStringList refreshed;
    };
    const auto sidebar = std::make_shared<Sidebar>();
    const QString sharedRoot = sharedcopies::rootURL(support, false);
    // The second favourite is the root of the shared copies, the first an ordinary folder that
    // must survive both removals.
    sidebar->favorites = { { QUuid::createUuid(), QStringLiteral("/home/anna/Pictures") }, { QUuid::createUuid(), sharedRoot } };
    DiscoveryService::SidebarServices services;
    services.folders = [sidebar] { return sidebar->favorites; };
    services.removeMappedFolder = [sidebar](const QUuid &id) {
        sidebar->favorites.removeIf([&](const auto &favorite) { return favorite.first == id; });
    };
    services.refreshMappedFolder = [sidebar](const QString &folder) { sidebar->refreshed.append(folder); };
    service.setSidebarServices(services);

    // Two zones, so that the copies can go one after the other: after the first removal one is
    // left, after the second none.
    const QString lisbonZone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    const QString portoZone = TWSchema::makeSharedZoneName(QUuid::createUuid());
    const SharedFolderEntry lisbon = test::sharedCopyFolder(QStringLiteral("Lisbon"), lisbonZone, QStringLiteral("_alice"), std::nullopt, false);
    const SharedFolderEntry porto = test::sharedCopyFolder(QStringLiteral("Porto"), portoZone, QStringLiteral("_bob"), std::nullopt, false);
    for (const SharedFolderEntry &entry : { lisbon, porto })
        QDir().mkpath(sharedcopies::localFolderURL(support, entry));
    service.replaceCatalog({ lisbon, porto });

    service.zoneWasRemoved(CloudRecordZoneID { lisbonZone, QStringLiteral("_alice") });
    service.work().sync([] { });
    // The queue has finished, but the sidebar is called on the main queue, so that has to be
    // pumped before anything shows up here.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !sidebar->refreshed.isEmpty(); }));
    // One refresh, and for the root rather than for the Lisbon folder: the favourite's count
    // covers everything below it.
    EXPECT_EQ(sidebar->refreshed, QStringList { sharedRoot });
    EXPECT_EQ(sidebar->favorites.size(), 2);

    service.zoneWasRemoved(CloudRecordZoneID { portoZone, QStringLiteral("_bob") });
    service.work().sync([] { });
    // With Porto gone no copy is left below the root, so the favourite is removed and the list
    // shrinks from 2 to 1.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sidebar->favorites.size() == 1; }));
    EXPECT_EQ(sidebar->favorites.first().second, QStringLiteral("/home/anna/Pictures")) << "other favourites stay";
}

} // namespace
} // namespace fq
