/*
 * Checks how a folder scan turns the files on disk into a delta against the rows the store already
 * holds: photos added, changed, moved, realigned or gone, with the bits they still wait for. A
 * test writes files, calls scanAndStore to lay down a baseline, alters the disk, then scans again
 * and reads the new delta. A plain scan leaves the store untouched, so scans in a row are compared
 * with the same baseline. Tests that replace the mount table or the file system root change
 * settings outside the fixture, which TearDown puts back.
 */
#include "sync/LibraryScanner.h"

#include "platform/volumes/Volumes.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

using namespace fq;

namespace {

using AssetRow = TWSyncStoreLite::AssetRow;

// Rows hold dates in milliseconds while file times are set in nanoseconds; 2 ms is 2 * 1'000'000 =
// 2'000'000 ns.
constexpr qint64 scanTestNsPerMs = 1'000'000;

class LibraryScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        m_scanner = LibraryScanner::make(*m_store);
        // With 7 as the upload bits, a new photo waits with mask 7, and a new photo that has a
        // sidecar with 7 | 8 = 15.
        m_scanner->setUploadBitsForTesting(7);
        m_folder = m_dir.filePath(QStringLiteral("Photos"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // GoogleTest runs this even when a fatal assertion ended the test early, so a replaced mount
    // table or root does not reach the next test.
    void TearDown() override
    {
        volumes::setMountInfoForTesting(std::nullopt);
        volumes::setFileSystemRootForTesting(std::nullopt);
    }

    // Writing a name again replaces its content and date. The file is closed on return, so the
    // bytes are on disk before a scan reads them. Failures use EXPECT because ASSERT needs a
    // function returning void.
    QString write(const QString &name, const QByteArray &bytes, const QString &folder = {})
    {
        const QString path = (folder.isEmpty() ? m_folder : folder) + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    static QByteArray sidecarText(const std::optional<QUuid> &assetID, const QString &modified = QStringLiteral("2024-05-01T10:00:00Z"))
    {
        QString attributes = QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modified);
        if (assetID)
            attributes += QStringLiteral(" tw:AssetID=\"%1\"").arg(assetID->toString(QUuid::WithoutBraces));
        return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                              "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                              "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:tw=\"http://ns.tarnwick.com/1.0/\"%1/>"
                              "</rdf:RDF></x:xmpmeta>")
            .arg(attributes)
            .toUtf8();
    }
    // Sets the access and the modification time alike, splitting the value into whole seconds and
    // a remainder: 5'002'000'000 ns becomes 5 s and 2'000'000 ns. The value must not be negative,
    // since the remainder would then be negative too and utimensat refuses it. A failed assertion
    // leaves this helper, not the calling test.
    static void setModifiedNs(const QString &path, qint64 ns)
    {
        const timespec times[2] = { { ns / 1'000'000'000, ns % 1'000'000'000 }, { ns / 1'000'000'000, ns % 1'000'000'000 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    LibraryScanner::ScanResult scan(const QStringList &files, const QString &folder = {})
    {
        return m_scanner->scanFolder(folder.isEmpty() ? m_folder : folder, files, false, nullptr);
    }
    // Scans and writes the result, as the sync core does.
    ScanDelta scanAndStore(const QStringList &files, const QString &folder = {})
    {
        auto result = scan(files, folder);
        EXPECT_TRUE(result.has_value());
        if (!result)
            return {};
        EXPECT_TRUE(m_store->persistScanDelta(*result).has_value());
        return *result;
    }
    // The outer result says whether the query worked, the inner one whether the row exists. If
    // either fails, a default row comes back, so the test reports the failure instead of
    // dereferencing nothing.
    AssetRow storedRow(const QUuid &assetID)
    {
        const auto row = m_store->asset(assetID);
        EXPECT_TRUE(row && *row);
        return row && *row ? **row : AssetRow {};
    }
    void clearPending(const QUuid &assetID)
    {
        AssetRow row = storedRow(assetID);
        row.pendingMask = 0;
        ASSERT_TRUE(m_store->upsertAsset(row).has_value());
    }

    // Members are destroyed in reverse order: the fixture lets go of the scanner before the store
    // it was built on, and the store before the temporary folder that holds its database.
    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> m_store;
    std::shared_ptr<LibraryScanner> m_scanner;
    QString m_folder;
};

} // namespace

// A photo whose size and date match its row costs nothing; a date off by 2 ms costs a fingerprint
// read and realigns the row; new content asks for every part again.
TEST_F(LibraryScannerTest, SamePlaceComparesDatesToTheMillisecondAndContentByFingerprint)
{
    const QString photo = write(QStringLiteral("a.jpg"), QByteArray(4000, 'a'));
    const ScanDelta first = scanAndStore({ photo });
    ASSERT_EQ(first.entries.size(), 1);
    EXPECT_EQ(first.entries[0].changes.rawValue, ScanChange::added);
    EXPECT_EQ(first.entries[0].row.pendingMask, 7);
    EXPECT_TRUE(first.folderIsNew);
    const QUuid id = first.entries[0].row.assetID;
    clearPending(id);
    // The offsets start from the stored date, not from the file's own: the file may carry a
    // fraction of a millisecond that the row does not hold, and that fraction would shift the
    // half-millisecond cases.
    const qint64 storedNs = storedRow(id).fileModifiedAt.toMSecsSinceEpoch() * scanTestNsPerMs;

    struct Case {
        const char *name;
        qint64 offsetNs;
        bool entry;
    };
    // With a stored date of 1000 ms, file dates of 999.5 and 1000.5 ms give no entry and 1002 ms
    // gives one. The deltas are not written, so the three cases meet the same row.
    for (const Case &each : { Case { "+0.0005 s", scanTestNsPerMs / 2, false },
             Case { "-0.0005 s", -scanTestNsPerMs / 2, false }, Case { "+0.002 s", 2 * scanTestNsPerMs, true } }) {
        setModifiedNs(photo, storedNs + each.offsetNs);
        const auto delta = scan({ photo });
        ASSERT_TRUE(delta.has_value()) << each.name;
        ASSERT_EQ(delta->entries.size(), each.entry ? 1 : 0) << each.name;
        if (each.entry) {
            EXPECT_TRUE(delta->entries[0].changes.isEmpty()) << each.name;
            EXPECT_EQ(delta->entries[0].row.pendingMask, TWSyncStoreLite::Pending::record) << each.name;
            EXPECT_EQ(delta->entries[0].row.assetID, id);
            EXPECT_EQ(delta->summary(), QStringLiteral("+0 nuove, ~0 contenuto, →0 spostate, xmp0, -0 sparite, 1 riallineate"));
        }
    }

    AssetRow uploaded = storedRow(id);
    uploaded.thumbTiersUploaded = 3;
    ASSERT_TRUE(m_store->upsertAsset(uploaded).has_value());
    // The new content has the same length, 4000 bytes, so the size gives nothing away: the new
    // date leads to the fingerprint, and the fingerprint shows the change. The tiers marked as
    // sent above belong to the old content and must fall back to 0.
    write(QStringLiteral("a.jpg"), QByteArray(4000, 'b'));
    const auto changed = scan({ photo });
    ASSERT_TRUE(changed.has_value());
    ASSERT_EQ(changed->entries.size(), 1);
    EXPECT_EQ(changed->entries[0].changes.rawValue, ScanChange::content);
    EXPECT_EQ(changed->entries[0].row.pendingMask, 7);
    EXPECT_EQ(changed->entries[0].row.thumbTiersUploaded, 0);
}

// Renamed photos keep their asset: through the sidecar's tw:AssetID first, else through the
// content; a copy beside its original and a photo whose old disk is unplugged become new assets.
TEST_F(LibraryScannerTest, IdentityFollowsRenamesButNotCopies)
{
    const QString a = write(QStringLiteral("a.jpg"), QByteArray(5000, 'a'));
    const QString b = write(QStringLiteral("b.jpg"), QByteArray(5000, 'b'));
    const ScanDelta first = scanAndStore({ a, b });
    ASSERT_EQ(first.entries.size(), 2);
    const QUuid idA = first.entries[0].row.assetID;
    const QUuid idB = first.entries[1].row.assetID;

    // a: renamed with its sidecar naming the asset; b: renamed bare.
    write(QStringLiteral("a.xmp"), sidecarText(idA));
    // Both photos are 5000 bytes long, so size cannot tell them apart. The photo a had no sidecar
    // at the first scan, which is why its entry below reads moved and sidecar, while b reads moved
    // alone.
    ASSERT_TRUE(QFile::rename(a, m_folder + QStringLiteral("/a2.jpg")));
    ASSERT_TRUE(QFile::rename(m_folder + QStringLiteral("/a.xmp"), m_folder + QStringLiteral("/a2.xmp")));
    ASSERT_TRUE(QFile::rename(b, m_folder + QStringLiteral("/b2.jpg")));
    const ScanDelta renamed = scanAndStore({ m_folder + QStringLiteral("/a2.jpg"), m_folder + QStringLiteral("/b2.jpg") });
    ASSERT_EQ(renamed.entries.size(), 2);
    EXPECT_EQ(renamed.entries[0].row.assetID, idA);
    EXPECT_EQ(renamed.entries[0].changes.rawValue, ScanChange::moved | ScanChange::sidecar);
    EXPECT_EQ(renamed.entries[0].previousRelativePath, QStringLiteral("a.jpg"));
    EXPECT_EQ(renamed.entries[1].row.assetID, idB);
    EXPECT_EQ(renamed.entries[1].changes.rawValue, ScanChange::moved);
    EXPECT_EQ(renamed.entries[1].row.relativePath, QStringLiteral("b2.jpg"));
    EXPECT_TRUE(renamed.deleted.isEmpty()) << "the old rows' assets were claimed";

    // A copy with its sidecar beside the original: the original's place still holds it.
    QFile::copy(m_folder + QStringLiteral("/a2.jpg"), m_folder + QStringLiteral("/copy.jpg"));
    QFile::copy(m_folder + QStringLiteral("/a2.xmp"), m_folder + QStringLiteral("/copy.xmp"));
    // The renamed photos match the rows just stored and give no entry, which leaves the copy. Its
    // sidecar names the asset of a, yet a2.jpg still stands in that asset's place, so the copy
    // must get an ID of its own; otherwise two files would share one row.
    const auto copied = scan({ m_folder + QStringLiteral("/a2.jpg"), m_folder + QStringLiteral("/b2.jpg"),
        m_folder + QStringLiteral("/copy.jpg") });
    ASSERT_TRUE(copied.has_value());
    ASSERT_EQ(copied->entries.size(), 1);
    EXPECT_EQ(copied->entries[0].changes.rawValue, ScanChange::added | ScanChange::sidecar);
    EXPECT_NE(copied->entries[0].row.assetID, idA);
    EXPECT_EQ(copied->entries[0].row.pendingMask, 15);
}

// Losing a sidecar counts as a sidecar change. The mask is cleared after the first scan so that
// the 11 found later, 8 | 2 | 1, comes from the deletion alone; bit 4 stays out because the photo
// itself did not change.
TEST_F(LibraryScannerTest, ADeletedSidecarClearsTheDigestAndAsksForTheSidecarAgain)
{
    const QString photo = write(QStringLiteral("a.jpg"), QByteArray(100, 'a'));
    write(QStringLiteral("a.xmp"), sidecarText(std::nullopt));
    const ScanDelta first = scanAndStore({ photo });
    ASSERT_EQ(first.entries.size(), 1);
    EXPECT_EQ(first.entries[0].changes.rawValue, ScanChange::added | ScanChange::sidecar);
    EXPECT_FALSE(first.entries[0].row.xmpDigest.isEmpty());
    EXPECT_TRUE(first.entries[0].row.xmpModifiedAt.has_value());
    clearPending(first.entries[0].row.assetID);

    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/a.xmp")));
    const auto delta = scan({ photo });
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->entries.size(), 1);
    EXPECT_EQ(delta->entries[0].changes.rawValue, ScanChange::sidecar);
    EXPECT_EQ(delta->entries[0].row.xmpDigest, QString());
    EXPECT_FALSE(delta->entries[0].row.xmpModifiedAt.has_value());
    EXPECT_EQ(delta->entries[0].row.pendingMask, 11);

    // An .acr file is no sidecar here.
    write(QStringLiteral("a.acr"), "acr");
    EXPECT_FALSE(m_scanner->sidecarURL(photo).has_value());
}

// A folder on the system disk is named after this computer's root volume, as the path bar names
// it, never after another platform's disk.
TEST_F(LibraryScannerTest, AFolderOnTheSystemDiskIsNamedAfterThisComputersRootVolume)
{
    const QString photo = write(QStringLiteral("root.jpg"), QByteArray(100, 'r'));
    const ScanDelta delta = scanAndStore({ photo });
    EXPECT_EQ(delta.folder.rootName, volumes::rootVolumeName());
    EXPECT_NE(delta.folder.rootName, QStringLiteral("Macintosh HD"));
    // The slash makes the volume name match as a whole first component: for a volume called Disk,
    // "Disk/a" passes and "Disk2/a" does not.
    EXPECT_TRUE(delta.folder.displayPath.startsWith(volumes::rootVolumeName() + u'/')) << delta.folder.displayPath.toStdString();
}

// A folder on a disk that is not mounted is left as the store knows it; a photo that moved off
// that disk cannot be matched with its old place, so it becomes a new asset.
TEST_F(LibraryScannerTest, AnUnpluggedDiskChangesNothing)
{
    const QString root = m_dir.filePath(QStringLiteral("fs"));
    volumes::setFileSystemRootForTesting(root);
    const QString disk = root + QStringLiteral("/media/anna/Card");
    const QString onDisk = disk + QStringLiteral("/DCIM");
    ASSERT_TRUE(QDir().mkpath(onDisk));
    volumes::setMountInfoForTesting(
        QStringLiteral("40 1 8:17 / %1 rw - vfat /dev/sdb1 rw\n").arg(disk).toUtf8());
    const QString photo = write(QStringLiteral("p.jpg"), QByteArray(3000, 'p'), onDisk);
    const ScanDelta first = scanAndStore({ photo }, onDisk);
    ASSERT_EQ(first.entries.size(), 1);
    EXPECT_EQ(first.folder.rootName, QStringLiteral("Card"));
    EXPECT_EQ(first.folder.displayPath, QStringLiteral("Card/DCIM"));

    QFile::copy(photo, m_folder + QStringLiteral("/p.jpg"));
    ASSERT_TRUE(QFile::remove(photo));
    // The directory still exists under the test root; it is the empty mount table that makes its
    // disk unavailable. Without that check, the missing p.jpg would look like a deletion, and
    // unplugging a card would empty its folder in the library.
    volumes::setMountInfoForTesting(QByteArray());

    const auto unplugged = scan({}, onDisk);
    ASSERT_TRUE(unplugged.has_value());
    EXPECT_TRUE(unplugged->rootUnavailable);
    EXPECT_TRUE(unplugged->entries.isEmpty());
    EXPECT_TRUE(unplugged->deleted.isEmpty());
    EXPECT_EQ(unplugged->summary(), QStringLiteral("radice non disponibile — nessuna modifica, nessuna cancellazione"));

    const auto moved = scan({ m_folder + QStringLiteral("/p.jpg") });
    ASSERT_TRUE(moved.has_value());
    ASSERT_EQ(moved->entries.size(), 1);
    EXPECT_EQ(moved->entries[0].changes.rawValue, ScanChange::added);
    EXPECT_NE(moved->entries[0].row.assetID, first.entries[0].row.assetID);
}

TEST_F(LibraryScannerTest, DeletionsOnlyForFilesThatAreReallyGone)
{
    QDir().mkpath(m_folder + QStringLiteral("/sub"));
    const QString a = write(QStringLiteral("a.jpg"), "a1");
    const QString b = write(QStringLiteral("b.jpg"), "b22");
    const QString c = write(QStringLiteral("c.jpg"), "c333");
    const QString nested = write(QStringLiteral("sub/n.jpg"), "n");
    const QString outside = write(QStringLiteral("o.jpg"), "o", m_dir.path());
    // Five paths go in and three entries come out: a, b and c lie directly in the folder, while
    // sub/n.jpg is one level too deep and o.jpg one level too high.
    const ScanDelta first = scanAndStore({ a, b, c, nested, outside });
    EXPECT_EQ(first.entries.size(), 3) << "neither the subfolder's file nor a file outside is scanned";

    // b is gone; c is still on disk though not listed.
    ASSERT_TRUE(QFile::remove(b));
    const auto delta = scan({ a });
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->deleted.size(), 1);
    EXPECT_EQ(delta->deleted[0].relativePath, QStringLiteral("b.jpg"));
    EXPECT_FALSE(delta->deletionsSkippedReason.has_value());

    // An empty listing of a readable folder still deletes what is gone.
    ASSERT_TRUE(QFile::remove(a));
    // The previous delta was not written, so the store still has rows for a, b and c. Both a and b
    // are gone from the disk and c is still there, hence two deletions although the listing names
    // no file at all.
    const auto empty = scan({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->deleted.size(), 2);
}

TEST_F(LibraryScannerTest, FolderIdentityIsStableThroughSymbolicLinks)
{
    const QString link = m_dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(m_folder, link));
    // Neither scan is written, so the equal IDs come from the path and not from a row found in the
    // store. The root, by contrast, keeps the path as it was asked for.
    const auto direct = scan({});
    const auto linked = scan({}, link);
    ASSERT_TRUE(direct.has_value() && linked.has_value());
    EXPECT_EQ(direct->folder.folderID, linked->folder.folderID);
    EXPECT_EQ(direct->folder.macPath, linked->folder.macPath);
    EXPECT_EQ(direct->folder.folderID, LibraryScanner::folderID(direct->folder.macPath));
    EXPECT_EQ(direct->folder.folderID.version(), QUuid::Sha1) << "version 5, name-based";
    EXPECT_EQ(direct->folder.zoneName, QStringLiteral("TarnwickLibrary"));
    EXPECT_EQ(linked->root, link);
}

// A cancelled scan ends before its next file and reports the cancellation once.
TEST_F(LibraryScannerTest, CancellationEndsTheScanWithOneFailure)
{
    const QString photo = write(QStringLiteral("a.jpg"), "a");
    LibraryScanner::Cancellation cancelled;
    cancelled.cancel();
    const auto direct = m_scanner->scanFolder(m_folder, { photo }, false, &cancelled);
    ASSERT_FALSE(direct.has_value());
    EXPECT_TRUE(direct.error().cancelled);
    EXPECT_EQ(direct.error().description(), QStringLiteral("LibraryScanner: scansione annullata"));

    auto token = std::make_shared<LibraryScanner::Cancellation>();
    token->cancel();
    // A promise accepts one value, and a second set_value would throw. The counter is read after
    // an empty task has passed through the scanner's queue, so a second delivery already waiting
    // there would show.
    std::promise<bool> delivered;
    std::atomic<int> calls { 0 };
    m_scanner->scan(m_folder, { photo }, false, token, [&](LibraryScanner::ScanResult result) {
        ++calls;
        delivered.set_value(!result && result.error().cancelled);
    });
    EXPECT_TRUE(delivered.get_future().get());
    m_scanner->queue().sync([] {});
    EXPECT_EQ(calls.load(), 1);

    // A cancellation with no file left to examine does not stop the scan.
    LibraryScanner::Cancellation late;
    const auto delivered2 = m_scanner->scanFolder(m_folder, {}, false, &late);
    EXPECT_TRUE(delivered2.has_value());
}

TEST_F(LibraryScannerTest, TheDigestCacheIsEmptiedWhenFull)
{
    const QString photo = write(QStringLiteral("a.jpg"), "a");
    const QString sidecar = write(QStringLiteral("a.xmp"), sidecarText(std::nullopt));
    // The cache starts at its limit, and one more digest leaves a count of 1: the whole cache is
    // dropped before the new entry goes in, not a single old entry.
    m_scanner->fillDigestCacheForTesting(LibraryScanner::digestCacheLimit);
    ASSERT_TRUE(m_scanner->sidecarState(sidecar).has_value());
    EXPECT_EQ(m_scanner->digestCacheCountForTesting(), 1);
    (void)photo;
}

TEST_F(LibraryScannerTest, ThumbnailTiersTheCacheMadeSinceTheUploadAreFlagged)
{
    qint64 cached = 7;
    m_scanner->setCachedTierMask([&](const QString &) { return cached; });
    AssetRow row;
    row.thumbUploadedForMtime = QDateTime::currentDateTimeUtc();
    // The cache holds 7 (1 | 2 | 4) and 3 (1 | 2) was sent, so 4 is missing and the row is
    // flagged. With 15 sent nothing is missing; without an upload date the row is left alone,
    // although 4 is missing there too.
    row.thumbTiersUploaded = 3;
    EXPECT_TRUE(m_scanner->markMissingThumbTiers(QStringLiteral("/x.jpg"), row));
    EXPECT_EQ(row.pendingMask, 3);

    AssetRow all = row;
    all.pendingMask = 0;
    all.thumbTiersUploaded = 15;
    EXPECT_FALSE(m_scanner->markMissingThumbTiers(QStringLiteral("/x.jpg"), all));
    AssetRow never;
    never.thumbTiersUploaded = 3;
    EXPECT_FALSE(m_scanner->markMissingThumbTiers(QStringLiteral("/x.jpg"), never));
    // The callback captures this variable by reference, so the scanner now sees 3, exactly what
    // was sent.
    cached = 3;
    AssetRow sent = row;
    sent.pendingMask = 0;
    EXPECT_FALSE(m_scanner->markMissingThumbTiers(QStringLiteral("/x.jpg"), sent));
}
