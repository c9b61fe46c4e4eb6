// Records that arrive for the local copies: folders placed in their trees, photos with their
// sidecars under the newest-wins rule and their received previews, and deletions.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWDevicePath.h"
#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "utils/LogCapture.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fq {
namespace {

using Service = SharedFolderParticipantService;

// Builds a minimal packet in which the caller chooses just what the newest-wins rule needs: a
// rating to tell two texts apart and a modification date to rank them. An exposure adds a
// crs:Exposure2012 attribute; with the default empty one the third placeholder is replaced by
// nothing, so the description carries the rating and the date alone.
QString incomingPacket(int rating, const QString &modifyDate, const QString &exposure = {})
{
    // The rating is filled in first, so %2 and %3 are left for the two-argument arg(), which
    // replaces both in one pass; a percent sign inside the date or the exposure is therefore not
    // taken for a placeholder. The exposure's own %1 belongs to its separate literal and is
    // resolved before it gets here.
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                          "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"%1\" "
                          "xmp:ModifyDate=\"%2\"%3/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(rating)
        .arg(modifyDate, exposure.isEmpty() ? QString() : QStringLiteral(" crs:Exposure2012=\"%1\"").arg(exposure));
}

// A file that cannot be opened gives an empty string, just as an empty file does. Comparing the
// result with a non-empty text thus also fails when the file is missing, but a test that cares
// about absence has to ask QFile::exists itself.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes the parent folders first, so a test can put a file in a place that has no folder yet, and
// truncates what was there. The ASSERT leaves this helper alone: the calling test is marked as
// failed but runs on. The bytes are on disk when the function returns, since the QFile closes as
// it goes out of scope.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives each test a service of its own over an empty temporary folder, with callbacks that write
// down what the service asks of the rest of the program. A test builds records with folder() and
// photo(), hands them over with deliver(), then looks at the catalog through entryFor(), at the
// files below service.base(), and at the recorded lists.
class SharedZoneIncomingTest : public ::testing::Test
{
protected:
    // The callbacks must be in place before the first delivery, as applying a batch reports
    // through them. Those for the device id and the local folders read the members when they are
    // called, so a test may change m_ownDevice or m_localFolders later and the next call sees the
    // new value.
    void SetUp() override
    {
        Service::IncomingServices services;
        services.deviceUUID = [this] { return m_ownDevice; };
        services.localFolderIDs = [this] { return m_localFolders; };
        // Just the long edge is kept, which is enough to tell which preview was handed over: a 300
        // by 200 image is noted as 300.
        services.adoptLevels = [this](const QString &photo, const QImage &image) {
            m_adopted.append({ photo, std::max(image.width(), image.height()) });
        };
        services.lookupZones = [this](const QSet<QString> &zones) { m_lookedUp.append(zones); };
        // Every history counts as merged and nothing is stored, so what the history test can
        // observe is the request for new thumbnails that follows.
        services.mergeHistory = [](const TWAssetHistoryRecord &) { return true; };
        services.rerenderHistoryThumbnails = [this](const QString &photo) { m_rerendered.append(photo); };
        service.setIncomingServices(services);
        Service::SidebarServices sidebar;
        // The lists are captured as copies of their shared pointers, not through the fixture, so a
        // call that runs late still appends to a living list.
        sidebar.followMovedOpenFolder = [moves = m_moves](const QString &from, const QString &to) { moves->append({ from, to }); };
        sidebar.followReappearedFolder = [made = m_made](const QString &folder) { made->append(folder); };
        service.setSidebarServices(sidebar);
    }
    // The write guard's roots belong to the process and not to a service, so the read-only copies
    // of one test would still be refused in the next if they were not cleared here.
    void TearDown() override { XMPWriteGuard::setReadOnlyRoots({}); }

    // Writes a real JPEG, because the service decodes previews and measures them. The shape is 3:2
    // with integer division, so 512 gives 512 by 341, and the height is held at 1 or more for tiny
    // edges. The same name given twice overwrites the earlier file. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    QString file(const QString &name, int longEdge)
    {
        const QString path = m_dir.filePath(QStringLiteral("delivered/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(longEdge, std::max(1, longEdge * 2 / 3), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }

    // Derives every path field from the display path: "/Trip/Day 1" gets the display name "Day 1"
    // and the path "/Users/owner/Photos/Trip/Day 1". No device is named, so a test about another
    // computer must set deviceID itself. The default id is made anew on each call; pass m_topID
    // for the folder whose id is part of m_zone's name.
    TWFolderRecord folder(const QString &displayPath, QUuid id = QUuid::createUuid()) const
    {
        TWFolderRecord record;
        record.id = id;
        record.displayPath = displayPath;
        record.displayName = displayPath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        record.rootName = QStringLiteral("Photos");
        record.macPath = QStringLiteral("/Users/owner/Photos") + displayPath;
        return record;
    }

    // Ties the photo to its folder by id and by the folder's path; no original file exists
    // anywhere. Without thumbFile the record carries no thumbnail at all, which several tests
    // need. Passing the id of an earlier photo makes a later version of that same photo instead of
    // a new one.
    TWAssetRecord photo(const TWFolderRecord &in, const QString &name, std::optional<QString> thumbFile = std::nullopt,
        QUuid id = QUuid::createUuid()) const
    {
        TWAssetRecord record;
        record.id = id;
        record.folderID = in.id;
        record.fileName = name;
        record.relativePath = name;
        record.macRootPath = in.macPath;
        record.fileModifiedAt = QDateTime::currentDateTimeUtc();
        if (thumbFile)
            record.thumb = CloudAsset { thumbFile };
        return record;
    }

    // Collects and applies as library sync would, and waits for the work queue.
    void deliver(const QList<CloudRecord> &records)
    {
        // The batch is collected on the calling thread and applied on the work queue. The empty
        // job behind it returns once the batch ahead of it is done, so the catalog and the files
        // can be checked right away. What the service posts to the main queue has not run by then
        // and needs test::pumpMainQueueUntil.
        service.enqueueBatch(service.collectBatch(records));
        service.work().sync([] {});
    }

    // Returns a copy taken from the catalog of that moment, or nothing when the folder has no
    // local copy. A result held across another delivery is out of date, which is why the tests ask
    // again after each step.
    std::optional<SharedFolderEntry> entryFor(const QUuid &folderID) const
    {
        for (const SharedFolderEntry &entry : service.entries()) {
            if (entry.folderID == folderID)
                return entry;
        }
        return std::nullopt;
    }

    // Declared before the service, whose initializer takes its path from this folder: members are
    // built in the order of their declaration. The same holds for m_topID, from which m_zone makes
    // its name.
    QTemporaryDir m_dir;
    Service service { m_dir.filePath(QStringLiteral("support")) };
    const QUuid m_topID = QUuid::createUuid();
    // A zone of another user: its name is built from the top folder's id and its owner is
    // "_owner". Zone ids written with a name alone, as "TWLibrary" below, stand for the user's own
    // library.
    const CloudRecordZoneID m_zone { QStringLiteral("shared-") + TWAssetID::uuidText(m_topID), QStringLiteral("_owner") };
    std::optional<QString> m_ownDevice = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    // An empty set means the local store was read and holds no folders; no value means it could
    // not be read. The two lead to different answers for records that name no device.
    std::optional<QSet<QUuid>> m_localFolders = QSet<QUuid> {};
    QList<std::pair<QString, int>> m_adopted;
    QList<QSet<QString>> m_lookedUp;
    // Folder moves the browser heard of; the main queue may hear them after the test is gone.
    std::shared_ptr<QList<std::pair<QString, QString>>> m_moves = std::make_shared<QList<std::pair<QString, QString>>>();
    // Copies made anew that the browser heard of.
    std::shared_ptr<QStringList> m_made = std::make_shared<QStringList>();
    QStringList m_rerendered;
};

// Follows one delivery through everything it should leave behind: the catalog entry, the preview,
// the sidecar, the marker file, the write guard, the calls to the callbacks and the log. A second
// delivery of the same photo then shows what must not happen twice.
TEST_F(SharedZoneIncomingTest, AnOwnersSharedPhotoArrivesWithItsPreviewAndSidecar)
{
    test::LogCapture log;
    TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    // The owner's device values say nothing about this user's computers.
    top.deviceID = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
    top.deviceName = QStringLiteral("Owner's laptop");
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_1.CR3"), file(QStringLiteral("t512.jpg"), 512));
    asset.xmpContent = incomingPacket(4, QStringLiteral("2026-01-01T10:00:00Z"));
    // The change tag belongs to the cloud record and not to the asset, so it can be set only after
    // makeRecord. It is expected back in the catalog entry.
    CloudRecord assetRecord = asset.makeRecord(m_zone);
    assetRecord.setRecordChangeTag(QStringLiteral("tag-1"));
    deliver({ top.makeRecord(m_zone), assetRecord });

    const auto entry = entryFor(m_topID);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->isFromOwnDevice());
    EXPECT_FALSE(entry->canEdit);
    // The owner's device name must not show up in the path: a folder from another user's zone goes
    // below Shared, not below the folder for the user's own computers.
    EXPECT_EQ(entry->localFolderURL, service.base() + QStringLiteral("/Shared/Trip"));
    const SharedFolderAssetEntry stored = entry->assets.value(TWAssetID::uuidText(asset.id));
    // The preview's name keeps the base of the original's name and takes the extension .heic,
    // whatever the original was: IMG_1.CR3 becomes IMG_1.heic.
    EXPECT_EQ(stored.localName, QStringLiteral("IMG_1.heic"));
    EXPECT_TRUE(stored.proxyDownloaded);
    EXPECT_EQ(stored.localSource, QStringLiteral("thumb"));
    EXPECT_EQ(stored.changeTag, QStringLiteral("tag-1"));
    // The digest of the text last taken from the record is what later tells an untouched sidecar
    // from an edited one, so it has to match the arriving packet exactly.
    EXPECT_EQ(stored.xmpDigest, TWXMPDocument(asset.xmpContent).digest());
    EXPECT_TRUE(QFile::exists(entry->localFolderURL + QStringLiteral("/IMG_1.heic")));
    EXPECT_EQ(readAll(entry->localFolderURL + QStringLiteral("/IMG_1.xmp")), asset.xmpContent);
    EXPECT_TRUE(QFile::exists(entry->localFolderURL + QStringLiteral("/.tw-shared-folder.json")));
    // The entry is not editable, so the guard must refuse writes to anything in the folder, the
    // preview path included.
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(entry->localFolderURL + QStringLiteral("/IMG_1.heic")));
    ASSERT_EQ(m_adopted.size(), 1);
    EXPECT_EQ(m_adopted[0].second, 512);
    EXPECT_EQ(m_lookedUp, (QList<QSet<QString>> { { m_zone.zoneName } })) << "a zone never seen is looked up";
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: nuova cartella “Trip” da _owner (nome ancora sconosciuto)")));
    // The count is of previews newly written: the sidecar written in the same batch does not add
    // to it. The line break in the searched text pins the end of the log line.
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: lotto applicato — 1 cartelle, 1 foto, 0 proxy → 1 file scritti\n")));
    // A browser left open where the copy was (a share left and joined again) lists it again.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return *m_made == QStringList { entry->localFolderURL }; }))
        << m_made->join(u'\n').toStdString();

    // The same photo again: the preview is replaced, nothing newly written, no second look-up.
    TWAssetRecord again = asset;
    // The id is the same but the preview file is another one, so the service meets a photo it
    // already holds. The expected log line says 0 files written, because a replaced preview is not
    // a new one.
    again.thumb = CloudAsset { file(QStringLiteral("t512b.jpg"), 512) };
    deliver({ again.makeRecord(m_zone) });
    EXPECT_TRUE(log.contains(QStringLiteral("1 foto, 0 proxy → 0 file scritti\n")));
    EXPECT_EQ(m_lookedUp.size(), 1);
}

// With no folder entry there is no place for the preview yet, so its bytes must be put aside until
// the folder is known and then be used up.
TEST_F(SharedZoneIncomingTest, APhotoBeforeItsFolderWaitsStagedAndIsAppliedWhenItComesAgain)
{
    test::LogCapture log;
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    const TWAssetRecord asset = photo(top, QStringLiteral("IMG_2.JPG"), file(QStringLiteral("t.jpg"), 300));
    deliver({ asset.makeRecord(m_zone) });
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: IMG_2.JPG arriva prima della sua cartella — la aspetto")));
    // The staging path is derived from the photo's id, so a later delivery finds the bytes without
    // any catalog entry. The last argument picks the kind of bytes: false here for the thumbnail,
    // true where a later test looks for a proxy.
    const QString staged = sharedcopies::stagedBytesURL(service.base(), asset.id, false);
    EXPECT_TRUE(QFile::exists(staged));

    // The record comes back without a thumbnail, so a preview found in the folder afterwards can
    // have come from nowhere but the staged bytes.
    TWAssetRecord withoutThumb = asset;
    withoutThumb.thumb.reset();
    deliver({ top.makeRecord(m_zone), withoutThumb.makeRecord(m_zone) });
    EXPECT_FALSE(QFile::exists(staged));
    EXPECT_TRUE(QFile::exists(service.base() + QStringLiteral("/Shared/Trip/IMG_2.heic")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 file scritti\n")));
    // Over both deliveries the preview's levels are handed over once, with the long edge of the
    // staged image, 300.
    ASSERT_EQ(m_adopted.size(), 1);
    EXPECT_EQ(m_adopted[0].second, 300);
}

// A photo's record need not come again: it goes to its place when its folder comes, unless it was
// deleted meanwhile.
TEST_F(SharedZoneIncomingTest, APhotoBeforeItsFolderIsPlacedWhenTheFolderAloneComes)
{
    test::LogCapture log;
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    const TWAssetRecord kept = photo(top, QStringLiteral("IMG_3.JPG"), file(QStringLiteral("t3.jpg"), 300));
    const TWAssetRecord deleted = photo(top, QStringLiteral("IMG_4.JPG"), file(QStringLiteral("t4.jpg"), 300));
    deliver({ kept.makeRecord(m_zone), deleted.makeRecord(m_zone) });
    // The deletion arrives while neither photo has a place. It must still be remembered or carried
    // out, or IMG_4 would appear when its folder comes.
    service.handleDeletions({ { TWAssetID::assetRecordName(deleted.id), m_zone } });
    service.work().sync([] {});
    // Makes sure that nothing was placed so far, so that the files checked below are the work of
    // the folder's arrival.
    ASSERT_FALSE(QFile::exists(service.base() + QStringLiteral("/Shared/Trip")));

    deliver({ top.makeRecord(m_zone) });
    EXPECT_TRUE(QFile::exists(service.base() + QStringLiteral("/Shared/Trip/IMG_3.heic")));
    EXPECT_FALSE(QFile::exists(sharedcopies::stagedBytesURL(service.base(), kept.id, false)));
    EXPECT_FALSE(QFile::exists(service.base() + QStringLiteral("/Shared/Trip/IMG_4.heic"))) << "deleted while it waited";
    EXPECT_FALSE(QFile::exists(sharedcopies::stagedBytesURL(service.base(), deleted.id, false)));
    EXPECT_TRUE(log.contains(QStringLiteral("1 foto arrivate prima della loro cartella ora vanno al loro posto")));
    const auto entry = entryFor(m_topID);
    ASSERT_TRUE(entry);
    // The entry itself must list just the kept photo: a deleted one that stayed in the catalog
    // without a file would be as wrong as a leftover file.
    EXPECT_EQ(entry->assets.size(), 1);
}

// A copy made editable is so for the write guard before anybody reads it so here: a rating given
// as soon as the copy shows editable is taken.
TEST_F(SharedZoneIncomingTest, TheWriteGuardLetsACopyBeEditedOnceItShowsEditable)
{
    deliver({ folder(QStringLiteral("/Trip"), m_topID).makeRecord(m_zone) });
    ASSERT_EQ(service.entries().size(), 1);
    // Takes the published catalog and changes the permission of its first entry; the size check
    // above makes sure there is one. Going through replaceCatalog lets the test flip the
    // permission without a delivery.
    const auto withPermission = [&](bool canEdit) {
        QList<SharedFolderEntry> entries = service.entries();
        entries.first().canEdit = canEdit;
        return entries;
    };
    int refused = 0;
    // Whether the two threads meet in the critical moment is a matter of timing, so the flip is
    // repeated 20 times and a single refusal in any round fails the test.
    for (int round = 0; round < 20; ++round) {
        // The copy has to show read-only before the reader starts, or the reader would see the
        // permission of the round before and return at once.
        service.replaceCatalog(withPermission(false));
        std::atomic<bool> refusedWhileShownEditable = false;
        // Spins until the catalog shows the copy as editable and then asks the guard exactly once.
        // If replaceCatalog published the entry before it lifted the guard, this question could
        // fall into the gap and be answered with a refusal.
        std::thread reader([&] {
            for (;;) {
                const SharedFolderEntry entry = service.entries().first();
                if (!entry.canEdit)
                    continue;
                refusedWhileShownEditable = XMPWriteGuard::isReadOnly(entry.localFolderURL + QStringLiteral("/IMG_1.xmp"));
                return;
            }
        });
        service.replaceCatalog(withPermission(true));
        // Waits for the reader's answer before it is counted, and before the next round takes the
        // permission away again.
        reader.join();
        refused += refusedWhileShownEditable ? 1 : 0;
    }
    EXPECT_EQ(refused, 0) << "rounds in which the copy showed editable while its sidecars were refused";
}

// One private delivery holds a record for each way of telling whose a tree is: a device id, a path
// in device form, or, with neither, whether the local store knows the folder. The result must name
// exactly those records that another computer put there.
TEST_F(SharedZoneIncomingTest, OtherComputersRecordsArePickedOutOfAPrivateDelivery)
{
    const CloudRecordZoneID library { QStringLiteral("TWLibrary") };
    const QString otherDevice = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
    TWFolderRecord other = folder(QStringLiteral("/Other"));
    other.deviceID = otherDevice;
    TWFolderRecord mine = folder(QStringLiteral("/Mine"));
    mine.deviceID = *m_ownDevice;
    // Names no device id; the form of its path alone says that it comes from a device's published
    // tree.
    TWFolderRecord devicePathed = folder(QStringLiteral("/Pathed"));
    devicePathed.macPath = TWDevicePath::make(QUuid::createUuid(), QString());
    TWFolderRecord anonymousUnknown = folder(QStringLiteral("/Unknown"));
    TWFolderRecord anonymousKnown = folder(QStringLiteral("/Known"));
    // The two folders without a device differ in this one point: the local store knows /Known, so
    // it is this computer's own, while /Unknown can only be another's.
    m_localFolders = QSet<QUuid> { anonymousKnown.id };
    TWAssetRecord otherPhoto = photo(other, QStringLiteral("A.JPG"));
    otherPhoto.deviceID = otherDevice;
    TWAssetRecord minePhoto = photo(mine, QStringLiteral("B.JPG"));
    minePhoto.deviceID = *m_ownDevice;
    // A proxy record carries nothing but its photo's id, so whose it is has to be read from the
    // photo in the same delivery. Hence otherProxy is expected in the result and mineProxy is not.
    TWAssetProxyRecord otherProxy { otherPhoto.id, std::nullopt };
    TWAssetProxyRecord mineProxy { minePhoto.id, std::nullopt };
    const CloudRecordZoneID proxies { QStringLiteral("TWLibrary-proxies") };
    const QList<CloudRecord> delivery { other.makeRecord(library), mine.makeRecord(library), devicePathed.makeRecord(library),
        anonymousUnknown.makeRecord(library), anonymousKnown.makeRecord(library), otherPhoto.makeRecord(library),
        minePhoto.makeRecord(library), otherProxy.makeRecord(proxies), mineProxy.makeRecord(proxies),
        folder(QStringLiteral("/S")).makeRecord(m_zone) };

    // Of the ten records five are left: the folder and photo of the other device, that photo's
    // proxy, the folder with the device path and the unknown folder. The folder in m_zone is
    // missing because it comes from another user's zone and not from the private library.
    const QSet<CloudRecordID> expected { other.recordID(library), devicePathed.recordID(library),
        anonymousUnknown.recordID(library), otherPhoto.recordID(library), otherProxy.recordID(proxies) };
    EXPECT_EQ(service.deviceTreeRecordIDs(delivery), expected);

    // Without a readable store, records naming no device are left to the applier; without the
    // own device's id, records naming a device are too.
    m_localFolders.reset();
    m_ownDevice.reset();
    // The device path needs neither of the two answers, so that folder alone is still picked out.
    // The photo of the other device is no longer recognized, and its proxy goes with it.
    EXPECT_EQ(service.deviceTreeRecordIDs(delivery), (QSet<CloudRecordID> { devicePathed.recordID(library) }));
}

// A tree that the user's own other computer publishes must go below From My Devices, in a folder
// named for that computer, and be editable, unlike a tree in someone else's zone.
TEST_F(SharedZoneIncomingTest, AnotherComputersTreeLandsUnderFromMyDevicesEditable)
{
    // Both folders carry this root in their device paths, the top folder with an empty path below
    // it and the child with "Day 1". That ties them into one tree whatever order they come in.
    const QUuid root = QUuid::createUuid();
    const CloudRecordZoneID library { QStringLiteral("TWLibrary") };
    TWFolderRecord top = folder(QStringLiteral("/Card"));
    top.macPath = TWDevicePath::make(root, QString());
    top.deviceID = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
    // Set on the top folder alone. The child has just the device id, so its place below "Studio"
    // shows that the name was found through the rest of the delivery.
    top.deviceName = QStringLiteral("Studio");
    TWFolderRecord child = folder(QStringLiteral("/Card/Day 1"));
    child.macPath = TWDevicePath::make(root, QStringLiteral("Day 1"));
    child.deviceID = top.deviceID;
    TWAssetRecord picture = photo(child, QStringLiteral("IMG_1.JPG"), file(QStringLiteral("card.jpg"), 512));
    picture.deviceID = top.deviceID;
    // The sidebar hears of the new tree and the new computer.
    const auto pinned = std::make_shared<QStringList>();
    // The two callbacks share one list: a folder added once is reported as mapped from then on, as
    // the real sidebar would do. The list then shows whether a row was offered twice.
    Service::SidebarServices sidebar;
    sidebar.isMappedFolder = [pinned](const QString &folder) { return pinned->contains(folder); };
    sidebar.addMappedFolder = [pinned](const QString &folder) { pinned->append(folder); };
    service.setSidebarServices(sidebar);
    // Deeper first in the delivery: the parent is still applied first.
    const QList<CloudRecord> delivery { child.makeRecord(library), top.makeRecord(library), picture.makeRecord(library) };
    ASSERT_EQ(service.deviceTreeRecordIDs(delivery).size(), 3);
    deliver(delivery);

    const auto childEntry = entryFor(child.id);
    ASSERT_TRUE(childEntry);
    EXPECT_TRUE(childEntry->isFromOwnDevice());
    EXPECT_TRUE(childEntry->canEdit);
    EXPECT_EQ(childEntry->directoryName, QStringLiteral("Card/Day 1"));
    EXPECT_EQ(childEntry->deviceDirectory, QStringLiteral("Studio")) << "the child took its computer's name";
    EXPECT_EQ(childEntry->localFolderURL, service.base() + QStringLiteral("/From My Devices/Studio/Card/Day 1"));
    EXPECT_TRUE(QFile::exists(childEntry->localFolderURL + QStringLiteral("/IMG_1.heic")));
    // No copy may lie directly below From My Devices, where it would be if the child had been
    // placed before its computer's name was known.
    EXPECT_FALSE(QFileInfo::exists(service.base() + QStringLiteral("/From My Devices/Card")));
    EXPECT_TRUE(m_lookedUp.isEmpty()) << "no shared zone in a private delivery";
    const QStringList expected { service.base() + QStringLiteral("/From My Devices"),
        service.base() + QStringLiteral("/From My Devices/Studio") };
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return pinned->size() == 2; })) << pinned->join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(*pinned, expected);
    // The catalog is read inside a job on the work queue, so that it cannot change during the
    // reading. One tree and one device have been offered so far, which makes two in the joined
    // list.
    const QStringList offered = service.work().sync([this] { return *service.catalog().surfacedTrees + *service.catalog().surfacedDevices; });
    EXPECT_EQ(offered.size(), 2);
}

// Another computer publishes its folders by their plain paths there: each top folder it publishes
// is a tree of its own, with its own sidebar row, whichever arrives first, and a folder keeps its
// place below its tree's top folder even when it arrived before it.
TEST_F(SharedZoneIncomingTest, EveryTopFolderOfAnotherComputerIsATreeOfItsOwn)
{
    const CloudRecordZoneID library { QStringLiteral("TWLibrary") };
    const QString studio = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
    // The path stays the plain one from folder(), without a root id, so the device id and the
    // display path are all there is to tell one tree from the next.
    const auto deviceFolder = [&](const QString &displayPath) {
        TWFolderRecord record = folder(displayPath);
        record.deviceID = studio;
        record.deviceName = QStringLiteral("studio");
        return record;
    };
    const auto devicePhoto = [&](const TWFolderRecord &in, const QString &name) {
        TWAssetRecord record = photo(in, name, file(name + QStringLiteral(".jpg"), 512));
        record.deviceID = studio;
        // A round size, so the weight of a copy can be checked by counting: two photos below Trip
        // must come to 2000 bytes.
        record.byteSize = 1000;
        return record.makeRecord(library);
    };
    const TWFolderRecord scale = deviceFolder(QStringLiteral("/Scale200"));
    const TWFolderRecord trip = deviceFolder(QStringLiteral("/Trip"));
    const TWFolderRecord day = deviceFolder(QStringLiteral("/Trip/Day 1"));
    // Scale200 sorts first, and Day 1 comes before its top folder.
    deliver({ scale.makeRecord(library), devicePhoto(scale, QStringLiteral("S1.jpg")), devicePhoto(scale, QStringLiteral("S2.jpg")),
        devicePhoto(scale, QStringLiteral("S3.jpg")), day.makeRecord(library), devicePhoto(day, QStringLiteral("D1.jpg")) });
    // Trip arrives in a batch of its own, after its child was already placed. Day 1 must then join
    // Trip's tree instead of staying a tree by itself.
    deliver({ trip.makeRecord(library), devicePhoto(trip, QStringLiteral("T1.jpg")) });

    QStringList rows;
    for (const SharedFolderEntry &row : service.sidebarEntries(true))
        rows.append(row.displayName);
    // Two rows for three folders: Day 1 gets none, as it belongs to Trip.
    EXPECT_EQ(rows, (QStringList { QStringLiteral("Scale200"), QStringLiteral("Trip") }));
    const auto scaleEntry = entryFor(scale.id);
    const auto tripEntry = entryFor(trip.id);
    const auto dayEntry = entryFor(day.id);
    ASSERT_TRUE(scaleEntry && tripEntry && dayEntry);
    EXPECT_NE(scaleEntry->treeKey(), tripEntry->treeKey());
    EXPECT_EQ(dayEntry->treeKey(), tripEntry->treeKey());
    EXPECT_TRUE(tripEntry->isTreeRoot());
    EXPECT_FALSE(dayEntry->isTreeRoot());
    // Adds up the photos of every entry with Trip's tree key: T1 and D1 make 2. Had Scale200
    // fallen into the same tree, its three photos would bring the sum to 5.
    qsizetype photosOfTrip = 0;
    for (const SharedFolderEntry &entry : service.entries()) {
        if (entry.treeKey() == tripEntry->treeKey())
            photosOfTrip += entry.assets.size();
    }
    EXPECT_EQ(photosOfTrip, 2) << "Trip's row counts Trip and Day 1, not Scale200";
    const auto tripFigures = service.copyFigures(tripEntry->localFolderURL);
    ASSERT_TRUE(tripFigures);
    EXPECT_EQ(tripFigures->photos, 2);
    EXPECT_EQ(tripFigures->originalBytes, 2000) << "a copy weighs its photos' originals";
    // A folder that belongs to no copy has no figures, rather than figures of zero.
    EXPECT_FALSE(service.copyFigures(m_dir.filePath(QStringLiteral("delivered"))));
    EXPECT_EQ(dayEntry->localFolderURL, service.base() + QStringLiteral("/From My Devices/studio/Trip/Day 1"));
    EXPECT_TRUE(QFile::exists(dayEntry->localFolderURL + QStringLiteral("/D1.heic")));
    EXPECT_EQ(scaleEntry->localFolderURL, service.base() + QStringLiteral("/From My Devices/studio/Scale200"));
}

TEST_F(SharedZoneIncomingTest, FoldersThatSanitizeAlikeNeverTakeEachOthersPlace)
{
    // Two sibling folders arrive before their tree's top folder, each with a top-level copy
    // holding an unsent sidecar; a stranger's non-empty folder lies where a third would go.
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    // The characters ':', '?' and '*' each become '-' in a folder name, so "a:b" and "a?b" both
    // ask for "a-b", and "c*d" asks for "c-d".
    const TWFolderRecord colon = folder(QStringLiteral("/Trip/a:b"));
    const TWFolderRecord question = folder(QStringLiteral("/Trip/a?b"));
    const TWFolderRecord star = folder(QStringLiteral("/Trip/c*d"));
    deliver({ colon.makeRecord(m_zone), question.makeRecord(m_zone), star.makeRecord(m_zone) });
    const QString colonOld = entryFor(colon.id)->localFolderURL;
    const QString questionOld = entryFor(question.id)->localFolderURL;
    // Even while their top folder is unknown, the two siblings must have separate places;
    // otherwise the two edits written next would land in one folder.
    ASSERT_NE(colonOld, questionOld);
    writeAll(colonOld + QStringLiteral("/one.xmp"), "colon's edit");
    writeAll(questionOld + QStringLiteral("/two.xmp"), "question's edit");
    // Lies where "c*d" will want to go once its tree is known. It is in no catalog, so the service
    // can notice it only by looking at the disk.
    const QString foreign = service.base() + QStringLiteral("/Shared/Trip/c-d");
    writeAll(foreign + QStringLiteral("/keep.txt"), "not ours");

    deliver({ top.makeRecord(m_zone) });
    const SharedFolderEntry colonEntry = *entryFor(colon.id);
    const SharedFolderEntry questionEntry = *entryFor(question.id);
    const SharedFolderEntry starEntry = *entryFor(star.id);
    // The sibling sent first gets the plain name, and the other takes the first 8 characters of
    // its id as a suffix. The third one gets a suffix as well, although no other copy wants its
    // name, since the place is taken by a folder that is not a copy.
    EXPECT_EQ(colonEntry.directoryName, QStringLiteral("Trip/a-b"));
    EXPECT_EQ(questionEntry.directoryName, QStringLiteral("Trip/a-b-") + TWAssetID::uuidText(question.id).left(8));
    EXPECT_EQ(starEntry.directoryName, QStringLiteral("Trip/c-d-") + TWAssetID::uuidText(star.id).left(8));
    // The moves must carry along files that the catalog does not list: these sidecars belong to no
    // photo record.
    EXPECT_EQ(readAll(colonEntry.localFolderURL + QStringLiteral("/one.xmp")), QStringLiteral("colon's edit"));
    EXPECT_EQ(readAll(questionEntry.localFolderURL + QStringLiteral("/two.xmp")), QStringLiteral("question's edit"));
    EXPECT_EQ(readAll(foreign + QStringLiteral("/keep.txt")), QStringLiteral("not ours"));
    // Each of the three folders was moved when the top folder came, and the browser has to hear of
    // every move to follow a folder it has open.
    EXPECT_TRUE(test::pumpMainQueueUntil([this] { return m_moves->size() == 3; })) << m_moves->size();
}

// The owner changing the share (a permission, someone removed) reaches this computer as the
// share's record: the zone's permissions are read again at once.
TEST_F(SharedZoneIncomingTest, AChangedShareIsReadAgainAtOnce)
{
    deliver({ folder(QStringLiteral("/Trip"), m_topID).makeRecord(m_zone) });
    // The first delivery from a zone brings a look-up of its own, so the list is emptied to leave
    // just what the share's record causes.
    m_lookedUp.clear();
    CloudShare share(m_zone);
    share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));
    deliver({ share });
    EXPECT_EQ(m_lookedUp, (QList<QSet<QString>> { { m_zone.zoneName } }));
    // A share of the user's own library is no folder someone shares with them.
    m_lookedUp.clear();
    // The same kind of record, but in the user's own library zone: nothing there was shared by
    // someone else, so no zone is asked about.
    deliver({ CloudShare(CloudRecordZoneID { QStringLiteral("TWLibrary") }) });
    EXPECT_TRUE(m_lookedUp.isEmpty());
}

// The owner's move sends the top folder last, and pages arrive as batches of their own: each
// folder ends in its place in the tree with what it held, and nothing is left behind.
TEST_F(SharedZoneIncomingTest, ANestedTreeWhoseTopArrivesLastKeepsEveryLevel)
{
    // Sent from the bottom up in three separate batches, so each folder is first placed without
    // knowing its parent and has to move as the levels above it arrive, with what lies below it.
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    const TWFolderRecord day = folder(QStringLiteral("/Trip/Day 1"));
    const TWFolderRecord selects = folder(QStringLiteral("/Trip/Day 1/Selects"));
    const TWAssetRecord pick = photo(selects, QStringLiteral("IMG_7.JPG"), file(QStringLiteral("pick.jpg"), 256));
    deliver({ selects.makeRecord(m_zone), pick.makeRecord(m_zone) });
    deliver({ day.makeRecord(m_zone) });
    deliver({ top.makeRecord(m_zone) });

    const QString shared = service.base() + QStringLiteral("/Shared");
    EXPECT_EQ(entryFor(day.id)->directoryName, QStringLiteral("Trip/Day 1"));
    const SharedFolderEntry placed = *entryFor(selects.id);
    EXPECT_EQ(placed.directoryName, QStringLiteral("Trip/Day 1/Selects"));
    EXPECT_EQ(placed.localFolderURL, shared + QStringLiteral("/Trip/Day 1/Selects"));
    EXPECT_TRUE(QFile::exists(placed.localFolderURL + QStringLiteral("/IMG_7.heic")));
    EXPECT_TRUE(placed.assets.contains(TWAssetID::uuidText(pick.id)));
    // One folder below Shared means that the places used while the parents were unknown are gone;
    // an empty folder left behind would show up here too.
    EXPECT_EQ(QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { QStringLiteral("Trip") });
    EXPECT_EQ(QDir(shared + QStringLiteral("/Trip/Day 1")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Selects") });
}

// One row of the sidecar decision: the state before the second delivery and what must be found
// after it. The fields about the user's side shape the sidecar on disk, and the expect fields are
// checked after the record was applied.
struct SidecarCase {
    const char *name;
    bool recordedBefore; // the sidecar was in step with the record once
    // Holds a modification date, or the word "identical", which stands for an edit that both sides
    // made with the same text.
    std::optional<QString> localDate; // the user's later edit, none when unchanged
    bool sameArrivingText; // the arriving text is the one recorded
    bool expectArriving; // the arriving text is the local sidecar afterwards
    bool expectConflictCopy;
    bool expectInSync; // the arriving digest is recorded
    // Last and with a default, so that just the one row in which the arriving text is the loser
    // has to name it.
    bool conflictCopyIsArriving = false; // else the user's text is the copy
};

// Joins the shared fixture with gtest's parameter interface, which TEST_P needs, so the plain
// tests above keep their unparameterized fixture.
class IncomingSidecarDecision : public SharedZoneIncomingTest, public ::testing::WithParamInterface<SidecarCase>
{ };

// Runs in three steps: a first delivery sets the recorded digest, the sidecar on disk is then
// changed as the row says, and a second delivery makes the service choose. Afterwards the sidecar,
// the conflict copies, the recorded digest and the log must all tell the same story.
TEST_P(IncomingSidecarDecision, NewestWinsAndALosingLocalEditIsSetAside)
{
    const SidecarCase &c = GetParam();
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_3.CR3"), file(QStringLiteral("t.jpg"), 256));
    const QString first = incomingPacket(2, QStringLiteral("2026-01-01T10:00:00Z"));
    // An empty text means that the first record brings no sidecar, so the catalog has no digest to
    // compare a local file with later.
    asset.xmpContent = c.recordedBefore ? first : QString();
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    const QString local = service.base() + QStringLiteral("/Shared/Trip/IMG_3.heic");
    const QString sidecar = service.base() + QStringLiteral("/Shared/Trip/IMG_3.xmp");
    // From here on this is the text on disk before the second delivery. Unless a branch below
    // replaces it, that is the packet the first delivery wrote.
    QString userText = first;
    if (c.localDate) {
        userText = incomingPacket(5, *c.localDate);
        writeAll(sidecar, userText.toUtf8());
    } else if (!c.recordedBefore) {
        userText = QStringLiteral("a sidecar lying there");
        writeAll(sidecar, userText.toUtf8());
    }
    // Dated March, between the two local edits in the table: the one from February loses against
    // it and the one from June wins.
    const QString arriving = c.sameArrivingText ? first : incomingPacket(3, QStringLiteral("2026-03-01T10:00:00Z"));
    asset.xmpContent = c.localDate == QStringLiteral("identical") ? userText : arriving;
    // The word is no date, so both sides get one packet dated February instead. The recorded
    // digest still belongs to the first packet, so the sidecar looks edited and the record looks
    // new, yet their texts agree: nothing is set aside and the digest is brought up to date.
    if (c.localDate == QStringLiteral("identical")) {
        userText = incomingPacket(5, QStringLiteral("2026-02-01T10:00:00Z"));
        writeAll(sidecar, userText.toUtf8());
        asset.xmpContent = userText;
    }
    test::LogCapture log;
    deliver({ asset.makeRecord(m_zone) });
    // deliver() has already waited once; this waits for anything the applied batch may itself have
    // put on the queue.
    service.work().sync([] {});

    EXPECT_EQ(readAll(sidecar), c.expectArriving ? asset.xmpContent : userText) << c.name;
    const QStringList copies = QDir(QFileInfo(local).absolutePath()).entryList({ QStringLiteral("IMG_3.xmp.conflict-*") });
    // Searched by pattern, since the rest of a conflict copy's name is not known to the test.
    EXPECT_EQ(copies.size(), c.expectConflictCopy ? 1 : 0) << c.name;
    if (c.expectConflictCopy)
        EXPECT_EQ(readAll(QFileInfo(local).absolutePath() + QLatin1Char('/') + copies.value(0)),
            c.conflictCopyIsArriving ? asset.xmpContent : userText);
    // When the local text wins, the digest must stay the old one. Recording the arriving digest
    // would make the sidecar look in step with a record that still lacks the user's edit.
    const auto digest = entryFor(m_topID)->assets.value(TWAssetID::uuidText(asset.id)).xmpDigest;
    EXPECT_EQ(digest == TWXMPDocument(asset.xmpContent).digest(), c.expectInSync) << c.name;
    // The log line about the local version being newer is expected in one row alone, that of the
    // edit from June. The other rows that leave the sidecar as it was are the same digest and the
    // identical edit, and neither is a contest.
    EXPECT_EQ(log.contains(QStringLiteral("la mia versione e' piu' recente")), !c.expectArriving && c.localDate.has_value()
                  && c.localDate != QStringLiteral("identical"))
        << c.name;
}

// The tests are named by index, as gtest accepts just letters, digits and underscores there; the
// readable name of a row appears in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(Cases, IncomingSidecarDecision,
    ::testing::Values(
        SidecarCase { "same digest as recorded", true, std::nullopt, true, false, false, true },
        SidecarCase { "never applied: taken, what lay there set aside", false, std::nullopt, false, true, true, true },
        SidecarCase { "unchanged locally: taken", true, std::nullopt, false, true, false, true },
        SidecarCase { "local newer: kept, the arriving edit set aside", true, QStringLiteral("2026-06-01T10:00:00Z"), false, false, true, false,
            true },
        SidecarCase { "local older: set aside", true, QStringLiteral("2026-02-01T10:00:00Z"), false, true, true, true },
        SidecarCase { "identical edit: in sync", true, QStringLiteral("identical"), false, false, false, true }),
    [](const ::testing::TestParamInfo<SidecarCase> &info) { return std::to_string(info.index); });

// The computer starts again with its catalog intact or damaged (cut short, as a crash while
// writing leaves it); the owner's record arrives once more. An unsent local edit meets it in the
// same way either way: set aside as a conflict copy when older, kept and still owed when newer
// (with the owner's text beside it when the catalog knows the edit was made apart from it).
TEST_F(SharedZoneIncomingTest, ADamagedCatalogLosesNoUnsentEdit)
{
    // Crosses the state of the catalog with the date of the local edit. The arriving text is from
    // March, so the February edit loses to it and the June edit wins, with either catalog.
    const struct {
        const char *name;
        bool damaged;
        const char *localDate;
        bool localWins;
    } rows[] = {
        { "intact, local older", false, "2026-02-01T10:00:00Z", false },
        { "damaged, local older", true, "2026-02-01T10:00:00Z", false },
        { "intact, local newer", false, "2026-06-01T10:00:00Z", true },
        { "damaged, local newer", true, "2026-06-01T10:00:00Z", true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a folder of its own with two services one after the other, so no row
        // inherits a catalog or a conflict copy. The fixture's own service takes no part.
        QTemporaryDir home;
        const QString base = home.filePath(QStringLiteral("support"));
        const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
        TWAssetRecord asset = photo(top, QStringLiteral("IMG_3.CR3"), file(QStringLiteral("t.jpg"), 256));
        asset.xmpContent = incomingPacket(2, QStringLiteral("2026-01-01T10:00:00Z"));
        {
            // The braces end the first service before its files are touched, as a program that was
            // closed would. The second one then knows nothing but what it finds on disk.
            Service before { base };
            before.enqueueBatch(before.collectBatch({ top.makeRecord(m_zone), asset.makeRecord(m_zone) }));
            before.work().sync([] {});
        }
        const QString sidecar = base + QStringLiteral("/Shared/Trip/IMG_3.xmp");
        ASSERT_TRUE(QFile::exists(sidecar));
        const QString edit = incomingPacket(5, QString::fromLatin1(row.localDate));
        writeAll(sidecar, edit.toUtf8());
        if (row.damaged) {
            const QString catalog = base + QStringLiteral("/Shared/index.json");
            // The first 40 characters of the catalog are not complete JSON, so reading it fails,
            // while the previews and sidecars of the copy are untouched.
            writeAll(catalog, readAll(catalog).left(40).toUtf8());
        }

        Service after { base };
        asset.xmpContent = incomingPacket(3, QStringLiteral("2026-03-01T10:00:00Z"));
        after.enqueueBatch(after.collectBatch({ top.makeRecord(m_zone), asset.makeRecord(m_zone) }));
        after.work().sync([] {});

        EXPECT_EQ(readAll(sidecar), row.localWins ? edit : asset.xmpContent);
        const QStringList copies = QDir(base + QStringLiteral("/Shared/Trip")).entryList({ QStringLiteral("IMG_3.xmp.conflict-*") });
        // One conflict copy in three rows and none in the fourth. With the catalog lost and the
        // local text newer, there is no recorded digest to show that the owner's text was a
        // separate edit, so it is not set aside.
        ASSERT_EQ(copies.size(), row.localWins && row.damaged ? 0 : 1);
        if (!copies.isEmpty())
            EXPECT_EQ(readAll(base + QStringLiteral("/Shared/Trip/") + copies.first()), row.localWins ? asset.xmpContent : edit);
        const SharedFolderAssetEntry held = after.entries().value(0).assets.value(TWAssetID::uuidText(asset.id));
        // An edit that is owed has still to be sent. Losing this mark along with the catalog would
        // leave the newer rating on this computer alone, without any sign of it.
        EXPECT_EQ(held.editOwed, row.localWins) << "a newer local edit stays owed to the record";
        EXPECT_EQ(after.owedEditCount(), row.localWins ? 1 : 0);
    }
}

// The owner's record arrives having set aside the text this copy holds (its edit was made apart
// from this one's, and won): that text stays beside the photo. A record whose text this copy holds
// already brings another computer's losing edit along: kept here too, once.
TEST_F(SharedZoneIncomingTest, ATextAnArrivingRecordSetAsideIsKeptBesideThePhoto)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_3.CR3"), file(QStringLiteral("t.jpg"), 256));
    const QString mine = incomingPacket(4, QStringLiteral("2026-03-01T10:00:00Z"));
    asset.xmpContent = mine;
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    const QString folderPath = service.base() + QStringLiteral("/Shared/Trip");
    // Gives the texts of the conflict copies, not their names, ordered by file name so that the
    // lists compared below have a fixed order.
    const auto copies = [&] {
        QStringList texts;
        for (const QString &name : QDir(folderPath).entryList({ QStringLiteral("IMG_3.xmp.conflict-*") }, QDir::Files, QDir::Name))
            texts.append(readAll(folderPath + u'/' + name));
        return texts;
    };
    ASSERT_TRUE(copies().isEmpty());

    // Nine seconds newer than the text held here, so it wins by date. The record also carries the
    // losing text, which is the same one this copy holds.
    const QString newer = incomingPacket(2, QStringLiteral("2026-03-01T10:00:09Z"));
    asset.xmpContent = newer;
    asset.xmpSetAside = mine;
    deliver({ asset.makeRecord(m_zone) });
    service.work().sync([] {});
    EXPECT_EQ(readAll(folderPath + QStringLiteral("/IMG_3.xmp")), newer);
    // One copy, though the text could be kept for two reasons: it was the local sidecar that got
    // replaced, and it came along in the record.
    EXPECT_EQ(copies(), QStringList { mine });

    // Dated between the other two, so it is older than the text in place and cannot become the
    // sidecar. The record's main text is unchanged this time, so what the record set aside has to
    // be looked at even when there is nothing new to apply.
    const QString elsewhere = incomingPacket(1, QStringLiteral("2026-03-01T10:00:05Z"));
    asset.xmpSetAside = elsewhere;
    // The same record twice, as a repeated delivery would bring it: the second round must
    // recognize the text already kept.
    for (int time = 0; time < 2; ++time) {
        deliver({ asset.makeRecord(m_zone) });
        service.work().sync([] {});
    }
    EXPECT_EQ(readAll(folderPath + QStringLiteral("/IMG_3.xmp")), newer);
    EXPECT_EQ(copies(), (QStringList { mine, elsewhere })) << "each kept once";
}

// A RAW and its JPEG share a name: the first to arrive takes "IMG_1.heic", the other one a name with
// its identifier. The RAW's copy is edited and not sent when the catalog is damaged; read anew in
// either order, each photo gets back the files that are its own, and the edit stays the RAW's.
TEST_F(SharedZoneIncomingTest, ADamagedCatalogGivesEachPhotoOfAPairItsOwnFilesBack)
{
    // The name without a suffix goes to whoever comes first when the names are free, so after the
    // damage the order matters: with the JPEG first, a plain replay would hand it the RAW's
    // preview and, with it, the RAW's unsent edit.
    for (const bool jpegFirst : { false, true }) {
        SCOPED_TRACE(jpegFirst ? "read again JPEG first" : "read again RAW first");
        QTemporaryDir home;
        const QString base = home.filePath(QStringLiteral("support"));
        const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
        TWAssetRecord raw = photo(top, QStringLiteral("IMG_1.CR3"), file(QStringLiteral("raw.jpg"), 256));
        TWAssetRecord jpeg = photo(top, QStringLiteral("IMG_1.JPG"), file(QStringLiteral("jpeg.jpg"), 256));
        raw.xmpContent = incomingPacket(2, QStringLiteral("2026-01-01T10:00:00Z"));
        jpeg.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
        {
            Service before { base };
            before.enqueueBatch(before.collectBatch({ top.makeRecord(m_zone), raw.makeRecord(m_zone), jpeg.makeRecord(m_zone) }));
            before.work().sync([] {});
        }
        const QString copy = base + QStringLiteral("/Shared/Trip");
        ASSERT_TRUE(QFile::exists(copy + QStringLiteral("/IMG_1.heic")));
        const QString edit = incomingPacket(5, QStringLiteral("2026-06-01T10:00:00Z"));
        // IMG_1.xmp goes with IMG_1.heic, the RAW's preview, because the RAW was delivered first.
        // The edit is dated June, later than both records' texts.
        writeAll(copy + QStringLiteral("/IMG_1.xmp"), edit.toUtf8());
        const QString catalog = base + QStringLiteral("/Shared/index.json");
        writeAll(catalog, readAll(catalog).left(40).toUtf8());

        Service after { base };
        const CloudRecord rawRecord = raw.makeRecord(m_zone);
        const CloudRecord jpegRecord = jpeg.makeRecord(m_zone);
        after.enqueueBatch(after.collectBatch({ top.makeRecord(m_zone), jpegFirst ? jpegRecord : rawRecord, jpegFirst ? rawRecord : jpegRecord }));
        after.work().sync([] {});

        const SharedFolderEntry entry = after.entries().value(0);
        const SharedFolderAssetEntry rawHeld = entry.assets.value(TWAssetID::uuidText(raw.id));
        const SharedFolderAssetEntry jpegHeld = entry.assets.value(TWAssetID::uuidText(jpeg.id));
        EXPECT_EQ(rawHeld.localName, QStringLiteral("IMG_1.heic"));
        // The JPEG's name is made of the shared base, the first 8 characters of its id and the
        // extension. Since the id is part of the name, the file can be matched to its photo again
        // without the catalog.
        EXPECT_EQ(jpegHeld.localName, QStringLiteral("IMG_1-") + TWAssetID::uuidText(jpeg.id).left(8) + QStringLiteral(".heic"));
        EXPECT_TRUE(rawHeld.editOwed) << "the RAW's edit is still owed to the RAW's record";
        EXPECT_FALSE(jpegHeld.editOwed);
        EXPECT_EQ(readAll(copy + QStringLiteral("/IMG_1.xmp")), edit);
        EXPECT_EQ(QDir(copy).entryList({ QStringLiteral("*.heic") }).size(), 2) << "no photo got a copy of its own anew";
        // Neither photo meets a foreign sidecar, so nothing is set aside. A conflict copy here
        // would mean that one photo was compared with the other one's text.
        EXPECT_TRUE(QDir(copy).entryList({ QStringLiteral("*.conflict-*") }).isEmpty());
    }
}

// The user's other computer shares its tree (the records move into a share zone of the user's
// own library) and stops sharing it (they move back), twice; this computer hears each move in the
// worst order, the deletions from the old zone before the records in the new one. The copy follows
// its records: its layout stays, and the original fetched into it and an edit made there stay.
// A folder really deleted goes.
TEST_F(SharedZoneIncomingTest, AnOwnTreeFollowsItsFoldersIntoAShareZoneAndBack)
{
    CloudUserIdentity alice;
    alice.userRecordName = QStringLiteral("_alice");
    // A cloud kept in the temporary folder. This test needs one because a deletion alone does not
    // say whether a record is gone or has moved; the service has to look it up.
    auto container = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), alice);
    ASSERT_TRUE(container);
    CloudDatabase &library = (*container)->privateCloudDatabase();
    const CloudRecordZoneID mainZone { TWSchema::mainZoneName };
    // The zone has to exist before records can be saved into it.
    ASSERT_TRUE(library.modifyRecordZones({ CloudRecordZone { mainZone } }, {}));
    Service::EditCloud cloud;
    // Both kinds of database lead to the same one: the share zone of an own tree lies in the
    // user's own library, next to the main zone.
    cloud.database = [&library](bool) { return &library; };
    service.setEditCloud(cloud);

    const QUuid root = QUuid::createUuid();
    const QString studio = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
    // Builds a folder of the other computer. The device path is made of the common root and the
    // path below it, so the three folders stay one tree even when their records change zones.
    const auto ofStudio = [&](const QString &displayPath, const QString &subPath) {
        TWFolderRecord record = folder(displayPath);
        record.macPath = TWDevicePath::make(root, subPath);
        record.deviceID = studio;
        record.deviceName = QStringLiteral("studio");
        return record;
    };
    const TWFolderRecord trip = ofStudio(QStringLiteral("/Trip"), {});
    const TWFolderRecord day = ofStudio(QStringLiteral("/Trip/Day1"), QStringLiteral("Day1"));
    const TWFolderRecord morning = ofStudio(QStringLiteral("/Trip/Day1/Morning"), QStringLiteral("Day1/Morning"));
    TWAssetRecord top = photo(trip, QStringLiteral("T1.jpg"), file(QStringLiteral("t1.jpg"), 512));
    top.deviceID = studio;
    // Gives T1 a recorded sidecar, so the edit written later is one that the record has not taken.
    // M1 has none and serves to check the deepest level.
    top.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
    TWAssetRecord early = photo(morning, QStringLiteral("M1.jpg"), file(QStringLiteral("m1.jpg"), 512));
    early.deviceID = studio;
    const QList<CloudRecord> saved { trip.makeRecord(mainZone), day.makeRecord(mainZone), morning.makeRecord(mainZone),
        top.makeRecord(mainZone), early.makeRecord(mainZone) };
    // The records are put into the cloud as well as delivered, because the later checks look for
    // them there.
    ASSERT_TRUE(library.modifyRecords(saved, {}, CloudSavePolicy::AllKeys, false));
    deliver(saved);

    const QString copy = service.base() + QStringLiteral("/From My Devices/studio/Trip");
    ASSERT_TRUE(QFile::exists(copy + QStringLiteral("/T1.heic")));
    ASSERT_TRUE(QFile::exists(copy + QStringLiteral("/Day1/Morning/M1.heic")));
    // What the user made there: the original fetched beside its preview, an edit not sent yet.
    writeAll(copy + QStringLiteral("/T1.jpg"), "the original");
    const QString edit = incomingPacket(4, QStringLiteral("2026-02-01T10:00:00Z"));
    writeAll(copy + QStringLiteral("/T1.xmp"), edit.toUtf8());
    // Lists every file below From My Devices by its path relative to the base, hidden ones
    // included, so a moved, lost or added marker file counts as a change as much as a photo does.
    const auto layout = [&] {
        QStringList files;
        QDirIterator it(service.base() + QStringLiteral("/From My Devices"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(service.base().size() + 1));
        files.sort();
        return files;
    };
    const QStringList before = layout();

    // What the migration has to move: each folder's id with the ids of its photos, the deepest
    // folder first and the top folder last.
    const QList<TWFolderShareUnit> units { { morning.id, { early.id } }, { day.id, {} }, { trip.id, { top.id } } };
    const CloudRecordZoneID shareZone { TWSchema::makeSharedZoneName(trip.id) };
    // Moves the records in the cloud first and then tells the service, the deletions ahead of the
    // arrivals. When the deletions are handled the records are already in the new zone, where a
    // look-up can find them.
    const auto move = [&](const CloudRecordZoneID &from, const CloudRecordZoneID &to) {
        if (to == shareZone)
            ASSERT_TRUE(library.modifyRecordZones({ CloudRecordZone { shareZone } }, {}));
        ASSERT_TRUE(TWFolderShareCore::migrateUnits(units, from, to, library, /*includeProxies=*/to == mainZone));
        // The record names stay the same across the move and only the zone differs, so each
        // deletion is the saved record's name with the zone it left.
        QList<CloudRecordID> deleted;
        for (const CloudRecord &record : saved)
            deleted.append(CloudRecordID { record.recordID().recordName, from });
        service.handleDeletions(deleted);
        QList<CloudRecord> arrived;
        // Fetched from the new zone instead of reusing the saved records, so that the service gets
        // what the migration really wrote there.
        for (const CloudRecord &record : saved)
            arrived.append(*library.fetchRecord(CloudRecordID { record.recordID().recordName, to }));
        deliver(arrived);
        // Checking a deletion in the cloud does not end with the work queue's job. The sends are
        // waited for first, and then the queue once more for what they hand back to it.
        service.waitForSends();
        service.work().sync([] { });
    };
    // The second cycle starts from a copy that has already been through both zones, so anything
    // the first one left out of place would show here.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        move(mainZone, shareZone);
        EXPECT_EQ(layout(), before) << "shared: nothing deleted, nothing moved";
        // The entry has to take over the new zone, or a later deletion from that zone would be
        // ignored as belonging to another place.
        EXPECT_EQ(entryFor(morning.id)->zoneName, shareZone.zoneName);
        EXPECT_TRUE(entryFor(trip.id)->canEdit);
        move(shareZone, mainZone);
        EXPECT_EQ(layout(), before) << "back: nothing deleted, nothing moved";
        EXPECT_EQ(entryFor(morning.id)->zoneName, mainZone.zoneName);
    }
    EXPECT_EQ(readAll(copy + QStringLiteral("/T1.xmp")), edit);
    EXPECT_EQ(readAll(copy + QStringLiteral("/T1.jpg")), QStringLiteral("the original"));

    // Shared and unshared again before this computer checks the deletions of the first move: the
    // records are back where they were deleted from, and the copy stays.
    ASSERT_TRUE(TWFolderShareCore::migrateUnits(units, mainZone, shareZone, library, false));
    ASSERT_TRUE(TWFolderShareCore::migrateUnits(units, shareZone, mainZone, library, true));
    // The saved records were made for the main zone, so these ids name the place of the first
    // deletions, which is also where the records are again by now.
    QList<CloudRecordID> firstMove;
    for (const CloudRecord &record : saved)
        firstMove.append(record.recordID());
    service.handleDeletions(firstMove);
    service.work().sync([] { });
    service.waitForSends();
    service.work().sync([] { });
    EXPECT_EQ(layout(), before) << "back before the check: nothing deleted";
    EXPECT_TRUE(entryFor(morning.id));
    EXPECT_EQ(readAll(copy + QStringLiteral("/T1.jpg")), QStringLiteral("the original"));

    // Deleted for good: the folder's copy goes, the rest of the tree stays.
    const QList<CloudRecordID> gone { morning.recordID(mainZone), early.recordID(mainZone) };
    // The records have to be gone from the cloud before the deletion is announced: as the step
    // before shows, a deletion whose record is found again leaves the copy in place.
    ASSERT_TRUE(library.modifyRecords({}, gone, CloudSavePolicy::AllKeys, false));
    service.handleDeletions(gone);
    service.work().sync([] { });
    service.waitForSends();
    service.work().sync([] { });
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/Day1/Morning")));
    EXPECT_FALSE(entryFor(morning.id));
    EXPECT_TRUE(QFile::exists(copy + QStringLiteral("/T1.jpg")));
}

// Links put in a copy before the owner's records arrive, the copy's folder itself or a sidecar in
// it: nothing the owner sends lands outside the copies, and a linked sidecar gives way to a file.
TEST_F(SharedZoneIncomingTest, NothingAPeerSendsIsWrittenThroughALink)
{
    // Lies in the temporary folder but outside the service's base, and holds a file with the very
    // name the delivery would write, so writing through the link would change it.
    const QString outside = m_dir.filePath(QStringLiteral("precious"));
    writeAll(outside + QStringLiteral("/IMG_1.xmp"), "mine");
    const QString shared = service.base() + QStringLiteral("/Shared");
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_1.CR3"), file(QStringLiteral("t.jpg"), 512));
    asset.xmpContent = incomingPacket(4, QStringLiteral("2026-01-01T10:00:00Z"));

    ASSERT_TRUE(QDir().mkpath(shared));
    // Made before the first delivery, so the service finds a link where it means to create the
    // copy's folder.
    ASSERT_TRUE(QFile::link(outside, shared + QStringLiteral("/Trip")));
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    // The listing includes hidden entries, so the marker file would be seen as well. The one file
    // there must be the one put there at the start.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { QStringLiteral("IMG_1.xmp") })
        << "no marker, preview or sidecar through the linked folder";
    EXPECT_EQ(readAll(outside + QStringLiteral("/IMG_1.xmp")), QStringLiteral("mine"));

    // Once the folder is a folder, a sidecar linked to a file outside is replaced, not written through.
    ASSERT_TRUE(QFile::remove(shared + QStringLiteral("/Trip")));
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/Trip")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/IMG_1.xmp"), shared + QStringLiteral("/Trip/IMG_1.xmp")));
    asset.xmpContent = incomingPacket(5, QStringLiteral("2026-02-01T10:00:00Z"));
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    EXPECT_EQ(readAll(outside + QStringLiteral("/IMG_1.xmp")), QStringLiteral("mine"));
    // Reading follows links, so the text alone would not show whether the link is still there; it
    // has to be asked separately.
    EXPECT_FALSE(QFileInfo(shared + QStringLiteral("/Trip/IMG_1.xmp")).isSymLink());
    EXPECT_EQ(readAll(shared + QStringLiteral("/Trip/IMG_1.xmp")), asset.xmpContent);
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/Trip/.tw-shared-folder.json")));
}

TEST_F(SharedZoneIncomingTest, ASupersededEditIsAnEventNamingTheOwner)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_4.CR3"), file(QStringLiteral("t.jpg"), 256));
    asset.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    // Dated one day after the recorded text and one day before the arriving one, so it counts as a
    // local edit and then loses.
    writeAll(service.base() + QStringLiteral("/Shared/Trip/IMG_4.xmp"), incomingPacket(5, QStringLiteral("2026-01-02T10:00:00Z"), QStringLiteral("+0.50")).toUtf8());
    asset.xmpContent = incomingPacket(2, QStringLiteral("2026-01-03T10:00:00Z"));
    // The activity feed is shared by the whole process and may hold events of earlier tests, so
    // the test waits for it to grow and does not expect a fixed size. The newest event is the
    // first in the list.
    const qsizetype before = SharedFolderActivity::shared().events().size();
    deliver({ asset.makeRecord(m_zone) });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return SharedFolderActivity::shared().events().size() > before; }));
    const SharedFolderActivity::Event event = SharedFolderActivity::shared().events().first();
    EXPECT_EQ(event.kind, SharedFolderActivity::Kind::Superseded);
    EXPECT_EQ(event.fileName, QStringLiteral("IMG_4.CR3"));
    EXPECT_EQ(event.folderName, QStringLiteral("Trip"));
    EXPECT_TRUE(event.inHistory);
}

// The owner's text is judged against the local sidecar and written as one step: an edit of the
// local copy made while the delivery waits is judged (newest wins), never written over unseen.
TEST_F(SharedZoneIncomingTest, ALocalEditMadeWhileADeliveryWaitsIsJudged)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    // Without a thumbnail the batch has a sidecar to write and no preview, which keeps the test to
    // the one file that both sides want.
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_6.CR3"));
    asset.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    // No file exists at this path; it is needed to tell the sidecar writer and the rating reader
    // which photo the sidecar belongs to.
    const QString photoPath = service.base() + QStringLiteral("/Shared/Trip/IMG_6.CR3");
    const QString sidecar = service.base() + QStringLiteral("/Shared/Trip/IMG_6.xmp");
    ASSERT_TRUE(QFile::exists(sidecar));
    asset.xmpContent = incomingPacket(2, QStringLiteral("2026-01-03T10:00:00Z"));
    // The delivery is queued without waiting, unlike in deliver(), so that the edit can come in
    // between. The edit is dated January 4 and the arriving text January 3: judged together the
    // edit wins, while a decision made before the edit would write over it.
    test::editWhileQueuedWriterWaits(
        sidecar, [&] { service.enqueueBatch(service.collectBatch({ asset.makeRecord(m_zone) })); },
        [&] {
            ASSERT_TRUE(XMPWriter::writeSidecarText(
                incomingPacket(4, QStringLiteral("2026-01-04T10:00:00Z")), sidecar, photoPath));
        });
    service.work().sync([] {});
    // The three ratings tell the outcomes apart: 4 is the edit, 2 would be the owner's text
    // written over it, and 1 the text both started from.
    EXPECT_EQ(XMPRatingService().rating(photoPath), 4) << "the owner's text was written over the local edit";
    // The condition stays false, so this runs the main queue for the full 20 milliseconds and lets
    // what the delivery posted there run before the test ends.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(SharedZoneIncomingTest, AFailedSidecarWriteLeavesTheRecordToBeAppliedAgain)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_5.CR3"));
    asset.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    const QString sidecar = service.base() + QStringLiteral("/Shared/Trip/IMG_5.xmp");
    // The digest of the text that did reach the disk. It must survive the failed write, which the
    // last comparison checks.
    const QString applied = TWXMPDocument(asset.xmpContent).digest();
    // The user made the sidecar read-only: the write is refused.
    ASSERT_TRUE(QFile::setPermissions(sidecar, QFileDevice::ReadOwner));
    asset.xmpContent = incomingPacket(2, QStringLiteral("2026-01-02T10:00:00Z"));
    test::LogCapture log;
    deliver({ asset.makeRecord(m_zone) });
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: sidecar di IMG_5.CR3 non scritto — ")));
    // Had the new digest been recorded, the next delivery of the same record would take the
    // sidecar for up to date and skip it, and the owner's edit would be lost on this copy.
    EXPECT_EQ(entryFor(m_topID)->assets.value(TWAssetID::uuidText(asset.id)).xmpDigest, applied);
    // Gives the file back its write permission, so the refusal does not outlast the check it was
    // made for.
    QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A copy holds the owner's 512-pixel previews, whatever other sizes a record carries and however
// they change when the owner edits the photo; the neutral proxy stays in the library.
TEST_F(SharedZoneIncomingTest, EveryPhotoOfACopyHasThe512PixelPreview)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_6.CR3"), file(QStringLiteral("t512.jpg"), 512));
    // All four sizes are in the record at once, so a 512 pixel wide preview is a choice and not
    // merely what happened to be there.
    asset.thumb2048 = CloudAsset { file(QStringLiteral("t2048.jpg"), 2048) };
    asset.thumb1024 = CloudAsset { file(QStringLiteral("t1024.jpg"), 1024) };
    asset.thumb256 = CloudAsset { file(QStringLiteral("t256.jpg"), 256) };
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    const QString preview = service.base() + QStringLiteral("/Shared/Trip/IMG_6.heic");
    // Asks the catalog anew on each call, so the same lambda serves before and after the proxy
    // arrives.
    const auto source = [&] { return entryFor(m_topID)->assets.value(TWAssetID::uuidText(asset.id)).localSource; };
    EXPECT_EQ(source(), QStringLiteral("thumb"));
    EXPECT_EQ(QImage(preview).width(), 512);

    const TWAssetProxyRecord proxy { asset.id, CloudAsset { file(QStringLiteral("p.jpg"), 1600) } };
    deliver({ proxy.makeRecord(m_zone) });
    EXPECT_EQ(source(), QStringLiteral("thumb"));
    EXPECT_EQ(QImage(preview).width(), 512) << "the proxy is not the copy's preview";
    EXPECT_FALSE(QFile::exists(sharedcopies::stagedBytesURL(service.base(), asset.id, true))) << "nor set aside";

    // The owner's edit sends the sizes cached then: the preview stays 512 pixels.
    TWAssetRecord edited = photo(top, QStringLiteral("IMG_6.CR3"), file(QStringLiteral("e512.jpg"), 512), asset.id);
    edited.thumb1024 = CloudAsset { file(QStringLiteral("e1024.jpg"), 1024) };
    deliver({ edited.makeRecord(m_zone) });
    EXPECT_EQ(QImage(preview).width(), 512);
}

TEST_F(SharedZoneIncomingTest, APreviewFillsTheLevelsItsLongEdgeReaches)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    QList<CloudRecord> delivery { top.makeRecord(m_zone) };
    // One photo on each side of the 256 limit and one far above it. They share a batch, so the
    // order of the calls can be checked as well.
    for (const int edge : { 200, 300, 2048 })
        delivery.append(photo(top, QStringLiteral("E%1.JPG").arg(edge), file(QStringLiteral("e%1.jpg").arg(edge), edge)).makeRecord(m_zone));
    deliver(delivery);
    // Below 256 pixels no level is filled; the cache maps the long edge to its levels.
    QList<int> edges;
    for (const auto &adopted : m_adopted)
        edges.append(adopted.second);
    // The photo of 200 pixels is missing: its preview is too small for the smallest level, so the
    // callback is not called for it.
    EXPECT_EQ(edges, (QList<int> { 300, 2048 }));
}

TEST_F(SharedZoneIncomingTest, DeletionsTakeOutWhatTheirRecordsBrought)
{
    test::LogCapture log;
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    const TWFolderRecord day = folder(QStringLiteral("/Trip/Day"));
    const TWFolderRecord night = folder(QStringLiteral("/Trip/Day/Night"));
    const TWFolderRecord sibling = folder(QStringLiteral("/Trip/Other"));
    TWAssetRecord asset = photo(top, QStringLiteral("IMG_7.CR3"), file(QStringLiteral("t.jpg"), 256));
    asset.xmpContent = incomingPacket(3, QStringLiteral("2026-01-01T10:00:00Z"));
    const TWAssetRecord second = photo(top, QStringLiteral("IMG_8.CR3"), file(QStringLiteral("t8.jpg"), 256));
    deliver({ top.makeRecord(m_zone), day.makeRecord(m_zone), night.makeRecord(m_zone), sibling.makeRecord(m_zone),
        asset.makeRecord(m_zone), second.makeRecord(m_zone) });
    const QString trip = service.base() + QStringLiteral("/Shared/Trip");
    // A conflict copy put there by hand: it belongs to the user and not to the record, so it must
    // outlast the photo it lies beside.
    writeAll(trip + QStringLiteral("/IMG_7.xmp.conflict-2026-01-01T00-00-00Z"), "kept");

    // Nothing that matches: nothing saved.
    const QDateTime savedAt = QFileInfo(sharedcopies::catalogFileURL(service.base())).lastModified();
    // No entry has this folder id, so there is nothing to change. An unchanged file time shows
    // that the catalog was not written again for nothing.
    service.handleDeletions({ { TWAssetID::folderRecordName(QUuid::createUuid()), m_zone } });
    service.work().sync([] {});
    EXPECT_EQ(QFileInfo(sharedcopies::catalogFileURL(service.base())).lastModified(), savedAt);

    // Five deletions in one call, each with its own rule: a folder and the folder inside it,
    // parent first; a photo; a proxy whose photo stays; and a folder named with a zone it does not
    // live in, which must be ignored.
    service.handleDeletions({
        { TWAssetID::folderRecordName(day.id), m_zone },
        { TWAssetID::folderRecordName(night.id), m_zone },
        { TWAssetID::assetRecordName(asset.id), m_zone },
        { TWAssetID::proxyRecordName(second.id), m_zone },
        { TWAssetID::folderRecordName(sibling.id), { QStringLiteral("TWLibrary") } },
    });
    service.work().sync([] {});
    EXPECT_FALSE(entryFor(day.id));
    EXPECT_FALSE(entryFor(night.id));
    EXPECT_FALSE(QFile::exists(trip + QStringLiteral("/Day")));
    ASSERT_TRUE(entryFor(sibling.id)) << "a deletion from another zone is not this copy's";
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: cancellazione di %1 da TWLibrary ignorata — quella cartella vive in %2")
                                 .arg(TWAssetID::uuidText(sibling.id).left(8), m_zone.zoneName)));
    const SharedFolderEntry topEntry = *entryFor(m_topID);
    EXPECT_FALSE(topEntry.assets.contains(TWAssetID::uuidText(asset.id)));
    EXPECT_FALSE(QFile::exists(trip + QStringLiteral("/IMG_7.heic")));
    EXPECT_FALSE(QFile::exists(trip + QStringLiteral("/IMG_7.xmp")));
    EXPECT_TRUE(QFile::exists(trip + QStringLiteral("/IMG_7.xmp.conflict-2026-01-01T00-00-00Z")));
    // A copy's preview is the photo's thumbnail: its proxy going takes nothing away.
    EXPECT_TRUE(topEntry.assets.value(TWAssetID::uuidText(second.id)).proxyDownloaded);
    EXPECT_TRUE(QFile::exists(trip + QStringLiteral("/IMG_8.heic")));

    // Deleting the top folder ends the whole copy: the sibling goes too, though its own record was
    // never deleted from this zone, and so does the conflict copy that survived its photo.
    service.handleDeletions({ { TWAssetID::folderRecordName(m_topID), m_zone } });
    service.work().sync([] {});
    EXPECT_TRUE(service.entries().isEmpty());
    EXPECT_FALSE(QFile::exists(trip));
}

// An edit of the copy that its record never took (sent while the photo was being deleted, or not
// yet) does not go with the photo: it stays beside where the photo was, and the feed says so.
TEST_F(SharedZoneIncomingTest, AnEditTheRecordNeverTookOutlivesItsDeletedPhoto)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    TWAssetRecord edited = photo(top, QStringLiteral("IMG_9.CR3"), file(QStringLiteral("t9.jpg"), 256));
    edited.xmpContent = incomingPacket(1, QStringLiteral("2026-01-01T10:00:00Z"));
    TWAssetRecord untouched = photo(top, QStringLiteral("IMG_10.CR3"), file(QStringLiteral("t10.jpg"), 256));
    untouched.xmpContent = incomingPacket(2, QStringLiteral("2026-01-01T10:00:00Z"));
    deliver({ top.makeRecord(m_zone), edited.makeRecord(m_zone), untouched.makeRecord(m_zone) });
    const QString trip = service.base() + QStringLiteral("/Shared/Trip");
    const QString edit = incomingPacket(4, QStringLiteral("2026-01-02T10:00:00Z"));
    // Written to disk and never sent, so the sidecar no longer matches the digest recorded from
    // the delivery. That difference is how the service can tell it from IMG_10's sidecar, which is
    // still as delivered.
    writeAll(trip + QStringLiteral("/IMG_9.xmp"), edit.toUtf8());
    const qsizetype before = SharedFolderActivity::shared().events().size();

    test::LogCapture log;
    // Both photos go in one call, so the outcomes can be compared: one edited sidecar is kept
    // under a conflict name, and the untouched one is simply removed.
    service.handleDeletions({ { TWAssetID::assetRecordName(edited.id), m_zone }, { TWAssetID::assetRecordName(untouched.id), m_zone } });
    service.work().sync([] {});
    EXPECT_FALSE(QFile::exists(trip + QStringLiteral("/IMG_9.xmp")));
    EXPECT_FALSE(QFile::exists(trip + QStringLiteral("/IMG_10.xmp")));
    const QStringList kept = QDir(trip).entryList({ QStringLiteral("*.conflict-*") }, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << "only the edit the record never took is kept";
    EXPECT_TRUE(kept.first().startsWith(QStringLiteral("IMG_9.xmp.conflict-")));
    QFile copy(trip + u'/' + kept.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), edit);
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: “IMG_9.CR3” e' stata cancellata prima che la sua modifica arrivasse")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return SharedFolderActivity::shared().events().size() > before; }));
    const SharedFolderActivity::Event event = SharedFolderActivity::shared().events().first();
    EXPECT_EQ(event.kind, SharedFolderActivity::Kind::DeletedBeforeEdit);
    EXPECT_EQ(event.title(), QStringLiteral("IMG_9.CR3 was deleted before your edit reached it"));
    // The event has to lead to the kept file, since the sidecar it was made from is gone from its
    // old name.
    EXPECT_EQ(event.revealURL, trip + u'/' + kept.first());
    // One event in total: the photo without an edit is deleted silently.
    EXPECT_EQ(SharedFolderActivity::shared().events().size(), before + 1);
}

TEST_F(SharedZoneIncomingTest, ACatalogNamingAPlaceOutsideTheCopiesDeletesNothingThere)
{
    const QString outside = m_dir.filePath(QStringLiteral("support/precious"));
    writeAll(outside + QStringLiteral("/file.txt"), "mine");
    SharedFolderEntry hostile;
    hostile.folderID = QUuid::createUuid();
    hostile.zoneName = m_zone.zoneName;
    // Entry paths are relative to Shared, so this one leads back out to support/precious: inside
    // the service's base but outside the folders that hold copies.
    hostile.directoryName = QStringLiteral("../precious");
    service.replaceCatalog({ hostile });
    service.handleDeletions({ { TWAssetID::folderRecordName(hostile.folderID), m_zone } });
    service.work().sync([] {});
    // The entry still leaves the catalog; it is only the removal on disk that is held back.
    EXPECT_TRUE(service.entries().isEmpty());
    EXPECT_EQ(readAll(outside + QStringLiteral("/file.txt")), QStringLiteral("mine"));
    // The folder that holds the copies is not itself inside, so it can never be deleted as if it
    // were one. The next path looks as if it were below Shared, but once resolved it ends at x in
    // the base, which is why the comparison must work on resolved paths.
    EXPECT_FALSE(sharedcopies::isInsideCopyRoots(service.base(), service.base() + QStringLiteral("/Shared")));
    EXPECT_FALSE(sharedcopies::isInsideCopyRoots(service.base(), service.base() + QStringLiteral("/Shared/a/../../x")));
    EXPECT_TRUE(sharedcopies::isInsideCopyRoots(service.base(), service.base() + QStringLiteral("/From My Devices/a")));
}

TEST_F(SharedZoneIncomingTest, ReceivedHistoriesRerenderTheirLocalPhotosThumbnails)
{
    const TWFolderRecord top = folder(QStringLiteral("/Trip"), m_topID);
    const TWAssetRecord asset = photo(top, QStringLiteral("IMG_9.CR3"));
    // The photo comes without a thumbnail, yet its entry has a local name, and that name is enough
    // to say which photo is to be rendered again.
    deliver({ top.makeRecord(m_zone), asset.makeRecord(m_zone) });
    TWAssetHistoryRecord history;
    history.assetID = asset.id;
    // Filled by hand with a history and nothing else, skipping collectBatch, so the rest of the
    // apply step finds no folders and no photos.
    Service::IncomingBatch batch;
    batch.histories = { history };
    test::LogCapture log;
    service.enqueueBatch(batch);
    service.work().sync([] {});
    EXPECT_EQ(m_rerendered, (QStringList { service.base() + QStringLiteral("/Shared/Trip/IMG_9.heic") }));
    EXPECT_FALSE(log.contains(QStringLiteral("lotto applicato"))) << "a batch of histories only logs no summary";
}

TEST_F(SharedZoneIncomingTest, ARefreshAtLaunchGuardsTheReadOnlyCopiesOfTheStoredCatalog)
{
    SharedFolderEntry readOnly;
    readOnly.folderID = m_topID;
    readOnly.zoneName = m_zone.zoneName;
    readOnly.directoryName = QStringLiteral("Trip");
    SharedFolderCatalogFile stored;
    stored.folders = { readOnly };
    // writeCatalog returns the failure if there is one, so a false result means the catalog was
    // stored.
    ASSERT_FALSE(sharedcopies::writeCatalog(service.base(), stored));
    // Starts from an empty guard, as a new process does, so the refusal checked below can come
    // only from refresh().
    XMPWriteGuard::setReadOnlyRoots({});
    service.refresh();
    service.work().sync([] {});
    // The guard judges by the path, so the photo need not exist for the answer.
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(service.base() + QStringLiteral("/Shared/Trip/IMG_1.heic")));
    EXPECT_EQ(service.entries().size(), 1);
}

// Deliveries keep coming while the work queue publishes the catalog they read: the catalog a
// delivery reads stays alive until it is done with it.
TEST_F(SharedZoneIncomingTest, DeliveriesReadTheirCatalogWhileANewerOneIsPublished)
{
    const CloudRecordZoneID library { QStringLiteral("TWLibrary") };
    QList<QUuid> trees;
    // The loop does not wait between deliveries, so collectBatch on this thread reads the catalog
    // while the queue is still applying earlier batches. Each round has a new root and thus adds a
    // tree, which makes every batch publish a new catalog.
    for (int round = 0; round < 120; ++round) {
        TWFolderRecord top = folder(QStringLiteral("/Card %1").arg(round));
        top.macPath = TWDevicePath::make(QUuid::createUuid(), QString());
        top.deviceID = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
        top.deviceName = QStringLiteral("Studio");
        trees.append(top.id);
        service.enqueueBatch(service.collectBatch({ top.makeRecord(library) }));
    }
    service.work().sync([] {});
    // Besides surviving the overlap, no delivery may be lost: each of the 120 trees has to be in
    // the final catalog.
    for (const QUuid &tree : std::as_const(trees))
        EXPECT_TRUE(entryFor(tree)) << tree.toString().toStdString();
}

// Leaving reads the catalog too, on the main thread, while the work queue publishes newer ones:
// the catalog it reads stays alive until it is done with it.
TEST_F(SharedZoneIncomingTest, LeavingReadsItsCatalogWhileANewerOneIsPublished)
{
    CloudUserIdentity user;
    user.userRecordName = QStringLiteral("_bob");
    auto cloud = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), libraryContainerIdentifier, user);
    ASSERT_TRUE(cloud);
    Service::EditCloud edits;
    // Hands out the private or the shared database of the same local container, as the service
    // asks for one or the other.
    edits.database = [&](bool privateDatabase) {
        return privateDatabase ? &(*cloud)->privateCloudDatabase() : &(*cloud)->sharedCloudDatabase();
    };
    service.setEditCloud(edits);
    const CloudRecordZoneID library { QStringLiteral("TWLibrary") };
    // Is in no catalog and names no zone, so leaving it has to be turned down. The search for it
    // still reads the catalog, which is what this test is after.
    SharedFolderEntry stranger;
    stranger.folderID = QUuid::createUuid();
    stranger.displayName = QStringLiteral("Elsewhere");
    int refused = 0;
    for (int round = 0; round < 120; ++round) {
        TWFolderRecord top = folder(QStringLiteral("/Card %1").arg(round));
        top.macPath = TWDevicePath::make(QUuid::createUuid(), QString());
        top.deviceID = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
        top.deviceName = QStringLiteral("Studio");
        service.enqueueBatch(service.collectBatch({ top.makeRecord(library) }));
        // Called right after a batch was queued, so the catalog is read on this thread while the
        // work queue may be replacing it. The callback gets a failure text when leaving is
        // refused, and each one adds to the count.
        service.leave(stranger, [&](std::optional<QString> failure) { refused += failure.has_value() ? 1 : 0; });
    }
    service.work().sync([] {});
    EXPECT_EQ(refused, 120) << "a folder that is not shared is refused at once";
}

} // namespace
} // namespace fq
