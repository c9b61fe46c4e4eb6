// Where the owner's text and the user's edit of a local copy meet: what the catalog records, the
// conflict copies, the losing develop kept in the history, and the owner's text written locally.
#include "sharing/SharedFolderParticipantService.h"

#include "develop/EditHistoryStore.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/dispatch/Clock.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include "sharing/SharedCopyFixtures.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Splices the given attributes into the one rdf:Description of a minimal packet. Only the xmp and
// crs prefixes are declared there, so an attribute under another prefix would make the packet
// invalid.
QString editOpsPacket(const QString &attributes)
{
    return QStringLiteral(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
               "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" %1/></rdf:RDF></x:xmpmeta>\n")
        .arg(attributes);
}

// A file that cannot be opened reads the same as an empty one, so an empty result does not prove
// that the file exists.
QByteArray editOpsRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SharedFolderEditOpsTest : public ::testing::Test
{
protected:
    // Puts one editable folder with one photo in the catalog. The folder and photo members are
    // only paths worked out here: no photo file is written, and a test that needs the folder on
    // disk makes it itself.
    SharedFolderEditOpsTest()
    {
        SharedFolderEntry entry = test::sharedCopyFolder(
            QStringLiteral("Trip"), QStringLiteral("shared-trip"), QStringLiteral("_anna"), QStringLiteral("Anna"), true);
        // A reference into entry, so the digest and tag must be set before entry is copied into
        // the catalog below. "before" and "tag-0" are the starting values the tests look for to
        // tell whether something was recorded, saved or put back.
        SharedFolderAssetEntry &asset = test::addSharedCopyPhoto(entry, assetID, QStringLiteral("IMG_0042.CR3"));
        asset.xmpDigest = QStringLiteral("before");
        asset.changeTag = QStringLiteral("tag-0");
        service.replaceCatalog({ entry });
        folder = m_dir.path() + QStringLiteral("/Shared/Trip");
        photo = folder + QStringLiteral("/IMG_0042.CR3");
    }
    // The read-only roots belong to the whole process, and replacing a catalog publishes them.
    // Clearing them keeps this test's folders from affecting the next one.
    ~SharedFolderEditOpsTest() override { XMPWriteGuard::setReadOnlyRoots({}); }

    // Assets are keyed by the upper-case UUID without braces. Any other spelling misses, and
    // value() then hands back a default entry instead of failing.
    QString key() const { return assetID.toString(QUuid::WithoutBraces).toUpper(); }
    // Reads the catalog file afresh, so it shows only what was saved. Compare it with heldAsset()
    // to tell a change that is recorded in memory from one that has reached the disk.
    SharedFolderAssetEntry storedAsset() const
    {
        return sharedcopies::readCatalog(m_dir.path()).folders.value(0).assets.value(key());
    }
    // Copies the entry out of the catalog in memory while on the work queue, so the test thread
    // never reads the catalog while the service may be changing it.
    SharedFolderAssetEntry heldAsset()
    {
        SharedFolderAssetEntry held;
        service.work().sync([&] { held = service.catalog().folders.value(0).assets.value(key()); });
        return held;
    }
    // Runs the body on the work queue and carries its result back. sync() returns only when the
    // block is done, which keeps the captured references valid and the optional filled. Callers
    // name Result themselves because it cannot be deduced from a lambda passed as a std::function.
    template <class Result> Result onQueue(const std::function<Result()> &body)
    {
        std::optional<Result> result;
        service.work().sync([&] { result = body(); });
        return *result;
    }

    // Declared before the service, which takes its path: the directory exists when the service is
    // built and is removed only after the service is gone.
    QTemporaryDir m_dir;
    SharedFolderParticipantService service { m_dir.path() };
    const QUuid assetID = QUuid::createUuid();
    QString folder;
    QString photo;
};

TEST_F(SharedFolderEditOpsTest, InSyncRecordsTheDigestAndTagAndSavesAndAnUnknownAssetChangesNothing)
{
    service.markInSync(assetID, QStringLiteral("abc"), QStringLiteral("tag-1"));
    // No entry holds this photo. The call comes after the one for the known photo, so if it fell
    // back to that photo, "zzz" and "tag-9" would replace the values checked below.
    service.markInSync(QUuid::createUuid(), QStringLiteral("zzz"), QStringLiteral("tag-9"));
    // An empty block that waits for the work queued ahead of it, so the file and the snapshot are
    // read after both calls have taken effect.
    service.work().sync([] { });
    EXPECT_EQ(storedAsset().xmpDigest, QStringLiteral("abc"));
    EXPECT_EQ(storedAsset().changeTag, QStringLiteral("tag-1"));
    EXPECT_EQ(service.entries()[0].assets.value(key()).xmpDigest, QStringLiteral("abc")) << "the snapshot too";

    // Passing no tag clears the recorded one; "tag-1" must not survive next to the new digest.
    service.markInSync(assetID, QStringLiteral("def"), std::nullopt);
    service.work().sync([] { });
    EXPECT_EQ(storedAsset().xmpDigest, QStringLiteral("def"));
    EXPECT_FALSE(storedAsset().changeTag.has_value());
}

TEST_F(SharedFolderEditOpsTest, ConflictCopiesOfOneSecondTakeNumberedNames)
{
    // Holds the time still, so that all three copies of the loop fall in the same second and
    // compete for one name.
    ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), QTimeZone::utc()));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList written;
    for (int i = 1; i <= 3; ++i) {
        const auto copy = onQueue<std::optional<QString>>(
            [&] { return service.writeConflictCopy(QStringLiteral("text %1").arg(i), assetID); });
        ASSERT_TRUE(copy.has_value());
        written.append(*copy);
    }
    // The photo's extension gives way to .xmp, and the time is written with dashes for colons:
    // 12:34:56 becomes 12-34-56Z. The first copy takes the bare name and numbering starts at 2, so
    // the third ends in -3.
    const QString base = folder + QStringLiteral("/IMG_0042.xmp.conflict-2024-05-01T12-34-56Z");
    EXPECT_EQ(written, (QStringList { base, base + QStringLiteral("-2"), base + QStringLiteral("-3") }));
    EXPECT_EQ(editOpsRead(base + QStringLiteral("-3")), QByteArray("text 3"));
    EXPECT_EQ(editOpsRead(base), QByteArray("text 1")) << "never overwritten";

    // A new second is a new name, 12-34-57Z, so the numbering starts over and no suffix is added.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(onQueue<std::optional<QString>>([&] { return service.writeConflictCopy(QStringLiteral("later"), assetID); }),
        folder + QStringLiteral("/IMG_0042.xmp.conflict-2024-05-01T12-34-57Z"));
    EXPECT_FALSE(onQueue<std::optional<QString>>([&] { return service.writeConflictCopy(QStringLiteral("x"), QUuid::createUuid()); }));
}

TEST_F(SharedFolderEditOpsTest, TheOwnersTextIsWrittenAndRecordedAsInSync)
{
    const QString text = editOpsPacket(QStringLiteral("xmp:Rating=\"4\""));
    ASSERT_TRUE(onQueue<bool>([&] { return service.applyOwnerText(text, assetID, QStringLiteral("tag-7")); }));
    EXPECT_EQ(editOpsRead(XMPWriter::sidecarURL(photo)), text.toUtf8()) << "the folder made on the way";
    // The new digest and tag are in the catalog in memory while the file still says "before". A
    // caller that forgets to save would lose them at the next start.
    const SharedFolderAssetEntry held = heldAsset();
    // The expected digest is the one TWXMPDocument works out for the same text, so later
    // comparisons against that text find the photo in sync.
    EXPECT_EQ(held.xmpDigest, TWXMPDocument(text).digest());
    EXPECT_EQ(held.changeTag, QStringLiteral("tag-7"));
    EXPECT_EQ(storedAsset().xmpDigest, QStringLiteral("before")) << "the caller saves";
}

// An entry naming a place outside the copies (a damaged catalog) writes nothing there.
TEST_F(SharedFolderEditOpsTest, NothingIsWrittenOutsideTheCopies)
{
    // From the Shared folder, "../precious" climbs one level and lands in the temporary directory
    // itself, beside Shared and not below it.
    SharedFolderEntry astray = test::sharedCopyFolder(
        QStringLiteral("../precious"), QStringLiteral("shared-trip"), QStringLiteral("_anna"), QStringLiteral("Anna"), true);
    const QUuid planted = QUuid::createUuid();
    test::addSharedCopyPhoto(astray, planted, QStringLiteral("IMG_9.CR3"));
    service.work().sync([&] { service.catalog().folders.append(astray); });
    const QString text = editOpsPacket(QStringLiteral("xmp:Rating=\"5\""));
    EXPECT_FALSE(onQueue<bool>([&] { return service.applyOwnerText(text, planted, QStringLiteral("tag-9")); }));
    EXPECT_FALSE(onQueue<std::optional<QString>>([&] { return service.writeConflictCopy(text, planted); }));
    // Checks the folder, not just a file in it: creating the directory before refusing the write
    // would already be a failure.
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/precious")));
}

// A write that fails leaves the user's text unsent no longer: the old digest and tag come back,
// so the next change notice of that sidecar still sends it.
TEST_F(SharedFolderEditOpsTest, AFailedWriteOfTheOwnersTextRestoresTheDigestAndTag)
{
    const struct {
        const char *name;
        std::function<void(const QString &folder, const QString &sidecar)> breakIt;
    } cases[] = {
        { "the sidecar is read-only",
            [](const QString &dir, const QString &sidecar) {
                // A failed ASSERT in this lambda leaves only the lambda. The test itself goes on,
                // and the checks after breakIt then run on a half-made setup.
                ASSERT_TRUE(QDir().mkpath(dir));
                QFile file(sidecar);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(editOpsPacket(QStringLiteral("xmp:Rating=\"1\"")).toUtf8());
                file.close();
                ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            } },
        { "a file stands where the folder goes",
            [](const QString &dir, const QString &) {
                // Clears away the folder the first case made, then puts an empty file at its path,
                // so neither the folder nor a sidecar in it can be created.
                QDir(dir).removeRecursively();
                QFile file(dir);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            } },
    };
    const QString sidecar = XMPWriter::sidecarURL(photo);
    // The order of the rows counts. The second leaves a file where the folder was, so mkpath in
    // the first would fail if it ran afterwards.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        row.breakIt(folder, sidecar);
        // Holds the rating 1 packet in the first case. In the second the sidecar cannot be opened,
        // so it is empty both before and after.
        const QByteArray before = editOpsRead(sidecar);
        EXPECT_FALSE(onQueue<bool>([&] {
            return service.applyOwnerText(editOpsPacket(QStringLiteral("xmp:Rating=\"5\"")), assetID, QStringLiteral("tag-8"));
        }));
        // Both rounds expect the fixture's own values, so the second also depends on the first
        // having put them back.
        const SharedFolderAssetEntry held = heldAsset();
        EXPECT_EQ(held.xmpDigest, QStringLiteral("before"));
        EXPECT_EQ(held.changeTag, QStringLiteral("tag-0"));
        EXPECT_EQ(editOpsRead(sidecar), before) << "the user's file untouched";
        // Write permission is given back so that the file can be removed on every platform. In the
        // second case there is no sidecar, and both calls simply fail.
        QFile(sidecar).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(sidecar);
    }
}

TEST_F(SharedFolderEditOpsTest, TheLosingDevelopIsKeptInTheHistoryOnlyWhenItDiffers)
{
    const struct {
        const char *name;
        QString local;
        QString owner;
        bool inHistory;
    } cases[] = {
        { "same develop, other rating", editOpsPacket(QStringLiteral("crs:Exposure2012=\"+1.00\" xmp:Rating=\"2\"")),
            editOpsPacket(QStringLiteral("crs:Exposure2012=\"+1.00\" xmp:Rating=\"5\"")), false },
        { "other exposure", editOpsPacket(QStringLiteral("crs:Exposure2012=\"+0.50\"")),
            editOpsPacket(QStringLiteral("crs:Exposure2012=\"+1.00\"")), true },
        { "unreadable local packet", QStringLiteral("<x:xmpmeta"), editOpsPacket(QStringLiteral("crs:Exposure2012=\"+1.00\"")),
            true },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Both counts are taken anew in each round, because the photo's versions and the shared
        // activity list carry over from one row to the next. Over the three rows the history grows
        // by 0, 1 and 1.
        const std::size_t versionsBefore = RawEditHistory::versions(photo).size();
        const qint64 unseenBefore = SharedFolderActivity::shared().unseen();
        service.work().sync([&] { service.recordSupersededEdit(row.local, row.owner, assetID); });
        // Lets the history store finish its queued work before the versions are counted.
        RawEditHistory::queue().sync([] { });
        // The event arrives through the main queue, which does not run by itself in a test and has
        // to be pumped. It comes for every row, also for the one that adds nothing to the history.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return SharedFolderActivity::shared().unseen() > unseenBefore; }));
        // The newest event stands first, so this is the one this round caused.
        const SharedFolderActivity::Event &event = SharedFolderActivity::shared().events().first();
        EXPECT_EQ(event.kind, SharedFolderActivity::Kind::Superseded);
        EXPECT_EQ(event.fileName, QStringLiteral("IMG_0042.CR3"));
        EXPECT_EQ(event.person, QStringLiteral("Anna"));
        EXPECT_EQ(event.folderName, QStringLiteral("Trip"));
        EXPECT_EQ(event.revealURL, photo);
        EXPECT_EQ(event.inHistory, row.inHistory);
        EXPECT_EQ(RawEditHistory::versions(photo).size(), versionsBefore + (row.inHistory ? 1 : 0));
    }
}

} // namespace
} // namespace fq
