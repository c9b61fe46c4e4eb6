// The participant service: its catalog on disk, the snapshot other threads read, and the
// questions they ask of it.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWDevicePath.h"
#include "librarykit/TWSchema.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedRoots.h"
#include "utils/LogCapture.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Sets only the name of the local copy; the name of the original stays empty unless a test fills
// it in.
SharedFolderAssetEntry servicePhotoNamed(const QString &localName)
{
    SharedFolderAssetEntry asset;
    asset.localName = localName;
    return asset;
}

// Every entry made here lies in the zone "shared-zone" and is read-only unless told otherwise.
// Tests that depend on separate zones must set zoneName themselves.
SharedFolderEntry shareEntry(const QString &directory, const QString &displayPath, bool canEdit = false)
{
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = QStringLiteral("shared-zone");
    entry.directoryName = directory;
    // The display name is the last part of the directory: "Trip/Day 1" shows as "Day 1".
    entry.displayName = directory.section(QLatin1Char('/'), -1);
    entry.displayPath = displayPath;
    entry.canEdit = canEdit;
    return entry;
}

class SharedFolderServiceTest : public ::testing::Test
{
protected:
    // Replacing a catalog publishes read-only roots for the whole process, and they would outlast
    // the test if they were not cleared here.
    void TearDown() override { XMPWriteGuard::setReadOnlyRoots({}); }

    QTemporaryDir m_dir;
    SharedFolderParticipantService service { m_dir.path() };
};

TEST_F(SharedFolderServiceTest, PublishesTheFoldersTheUserMayNotEdit)
{
    EXPECT_TRUE(service.entries().isEmpty());
    service.replaceCatalog({ shareEntry(QStringLiteral("b"), QStringLiteral("/b")),
        shareEntry(QStringLiteral("editable"), QStringLiteral("/e"), true), shareEntry(QStringLiteral("a"), QStringLiteral("/a")) });
    const QString root = m_dir.path() + QStringLiteral("/Shared/");
    // The roots keep the catalog's order, b before a, and leave out the editable folder that stood
    // between them. A change that sorted them would fail here.
    EXPECT_EQ(XMPWriteGuard::readOnlyRoots(), (QStringList { root + QStringLiteral("b"), root + QStringLiteral("a") }));
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(root + QStringLiteral("a/IMG_1.CR2")));
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(root + QStringLiteral("editable/IMG_1.CR2")));

    // Publishing replaces the whole list: an empty catalog has to withdraw the old roots, or
    // folders that are gone would stay locked.
    service.replaceCatalog({});
    EXPECT_TRUE(XMPWriteGuard::readOnlyRoots().isEmpty());
}

TEST_F(SharedFolderServiceTest, TheCatalogIsReadOnceAndEverySaveIsSeenAtOnce)
{
    SharedFolderCatalogFile stored;
    stored.folders = { shareEntry(QStringLiteral("T"), QStringLiteral("/T")) };
    // writeCatalog returns an error when it fails, so false here means that the file was written.
    ASSERT_FALSE(sharedcopies::writeCatalog(m_dir.path(), stored));
    service.work().sync([&] { service.loadCatalog(); });
    ASSERT_EQ(service.entries().size(), 1);
    // shareEntry leaves localFolderURL unset; the path seen here comes from the service's root and
    // the entry's directory name.
    EXPECT_EQ(service.entries()[0].localFolderURL, m_dir.path() + QStringLiteral("/Shared/T"));

    // Empties the file behind the service's back. If the second load read it again, the entry
    // would disappear.
    ASSERT_FALSE(sharedcopies::writeCatalog(m_dir.path(), SharedFolderCatalogFile()));
    service.work().sync([&] { service.loadCatalog(); });
    EXPECT_EQ(service.entries().size(), 1) << "read once per process";

    // A save that cannot write still shows its entries.
    QFile::remove(sharedcopies::catalogFileURL(m_dir.path()));
    // A directory now stands where the catalog file belongs, so the save cannot write. The file
    // had to be removed first, because mkpath fails when a file is in the way.
    ASSERT_TRUE(QDir().mkpath(sharedcopies::catalogFileURL(m_dir.path())));
    service.work().sync([&] {
        // Adds to the entry loaded earlier, so the snapshot must show 1 + 1 = 2 entries although
        // the save fails.
        service.catalog().folders.append(shareEntry(QStringLiteral("U"), QStringLiteral("/U")));
        service.saveCatalog();
    });
    EXPECT_EQ(service.entries().size(), 2);
}

// A catalog that does not decode is said once and then left: nothing is counted or published.
TEST_F(SharedFolderServiceTest, AnUnreadableCatalogIsToldAndNothingMore)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/Shared")));
    QFile file(sharedcopies::catalogFileURL(m_dir.path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is well-formed JSON, but the folder in it has none of its fields, so it is the decoding
    // that fails and not the parsing.
    file.write("{\"version\": 1, \"folders\": [{}]}");
    file.close();
    test::LogCapture log;
    service.work().sync([&] { service.loadCatalog(); });
    // The text stops at the opening bracket because the reason that follows it is not part of what
    // is tested.
    EXPECT_TRUE(log.contains(QStringLiteral("🤝 Condivise: catalogo illeggibile — riparto da zero ("))) << log.text().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("cartelle nel catalogo locale"))) << log.text().toStdString();
    EXPECT_TRUE(service.entries().isEmpty());
}

TEST_F(SharedFolderServiceTest, FilesAreCoveredByTheDeepestEntryOfTheirOwnFolder)
{
    SharedFolderEntry a = shareEntry(QStringLiteral("A"), QStringLiteral("/A"));
    // "A" is a plain text prefix of "A B". Matching has to stop at a path separator, or files of
    // "A B" would be credited to "A".
    SharedFolderEntry ab = shareEntry(QStringLiteral("A B"), QStringLiteral("/A B"));
    SharedFolderEntry top = shareEntry(QStringLiteral("Tree"), QStringLiteral("/Tree"));
    // An entry with a device ID has its copies under "From My Devices"; the others lie under
    // "Shared".
    top.deviceID = QStringLiteral("MAC");
    // Copied before any photo is added, so both start without assets. The two also share one
    // folder ID, which is why the checks below compare directory names.
    SharedFolderEntry sub = top;
    sub.directoryName = QStringLiteral("Tree/Sub");
    const QUuid inTop = QUuid::createUuid();
    const QUuid inSub = QUuid::createUuid();
    // Both folders hold an IMG.heic, so the file name alone cannot decide which photo is meant;
    // the folder has to.
    top.assets.insert(inTop.toString(QUuid::WithoutBraces).toUpper(), servicePhotoNamed(QStringLiteral("IMG.heic")));
    sub.assets.insert(inSub.toString(QUuid::WithoutBraces).toUpper(), servicePhotoNamed(QStringLiteral("IMG.heic")));
    a.assets.insert(QStringLiteral("not-a-uuid"), servicePhotoNamed(QStringLiteral("X.heic")));
    service.replaceCatalog({ a, ab, top, sub });

    const QString shared = m_dir.path() + QStringLiteral("/Shared/");
    const QString devices = m_dir.path() + QStringLiteral("/From My Devices/");
    EXPECT_EQ(service.entryContaining(shared + QStringLiteral("A B/IMG.heic"))->directoryName, QStringLiteral("A B"));
    EXPECT_EQ(service.entryContaining(shared + QStringLiteral("A"))->directoryName, QStringLiteral("A")) << "the folder itself";
    // The folder x is in no entry. The file still belongs to Tree/Sub, the deepest entry above it,
    // and not to Tree, which covers it as well.
    EXPECT_EQ(service.entryContaining(devices + QStringLiteral("Tree/Sub/x/IMG.heic"))->directoryName, QStringLiteral("Tree/Sub"));
    EXPECT_EQ(service.entryContaining(devices + QStringLiteral("Tree/IMG.heic"))->directoryName, QStringLiteral("Tree"));
    EXPECT_FALSE(service.entryContaining(m_dir.path() + QStringLiteral("/SharedWithMe/A/IMG.heic")));
    // SharedWithMe counts as a shared root although no entry of this catalog covers the file.
    // Shared2 does not, although its name begins with "Shared".
    EXPECT_TRUE(isInsideSharedRoots(m_dir.path(), m_dir.path() + QStringLiteral("/SharedWithMe/A/IMG.heic")));
    EXPECT_FALSE(isInsideSharedRoots(m_dir.path(), m_dir.path() + QStringLiteral("/Shared2/A")));

    EXPECT_EQ(service.assetIDForLocalFile(devices + QStringLiteral("Tree/IMG.heic")), inTop);
    EXPECT_EQ(service.assetIDForLocalFile(devices + QStringLiteral("Tree/Sub/IMG.heic")), inSub);
    EXPECT_FALSE(service.assetIDForLocalFile(devices + QStringLiteral("Tree/Other.heic")));
    EXPECT_FALSE(service.assetIDForLocalFile(shared + QStringLiteral("A/X.heic"))) << "a key that is no UUID";
    EXPECT_FALSE(service.assetIDForLocalFile(QStringLiteral("/elsewhere/Tree/IMG.heic")));
    EXPECT_EQ(service.entryForAssetID(inSub)->directoryName, QStringLiteral("Tree/Sub"));
    EXPECT_TRUE(service.snapshotContainsAsset(inTop));
    EXPECT_FALSE(service.snapshotContainsAsset(QUuid::createUuid()));
    // All four entries lie in this zone, and the answer is the name of the first one in the
    // catalog.
    EXPECT_EQ(service.entryForZoneName(QStringLiteral("shared-zone")), QStringLiteral("A"));
    EXPECT_FALSE(service.entryForZoneName(QStringLiteral("other")));
}

// An original received on request lies beside its photo's preview: the preview is the one the
// folder lists no more. Only a file really there, under the photo's own name, counts.
TEST_F(SharedFolderServiceTest, APreviewWhoseOriginalLiesBesideItGivesWay)
{
    SharedFolderEntry trip = shareEntry(QStringLiteral("Trip"), QStringLiteral("/Trip"));
    // fileName is the name of the original and localName that of the copy kept here. When the two
    // differ, the copy can be a preview standing in for the original.
    const auto photo = [](const QString &fileName, const QString &localName) {
        SharedFolderAssetEntry asset = servicePhotoNamed(localName);
        asset.fileName = fileName;
        return asset;
    };
    // Of the four photos only T1 has both files. T2 lacks its original, T3 has one name for both
    // and so no separate preview, and the original of T4 is named by a path that leaves the
    // folder.
    trip.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), photo(QStringLiteral("T1.jpg"), QStringLiteral("T1.heic")));
    trip.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), photo(QStringLiteral("T2.jpg"), QStringLiteral("T2.heic")));
    trip.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), photo(QStringLiteral("T3.heic"), QStringLiteral("T3.heic")));
    trip.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), photo(QStringLiteral("../T4.jpg"), QStringLiteral("T4.heic")));
    service.replaceCatalog({ trip });
    const QString folder = m_dir.path() + QStringLiteral("/Shared/Trip");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char *name : { "T1.heic", "T1.jpg", "T2.heic", "T3.heic", "T4.heic" }) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // This file is exactly where "../T4.jpg" leads from Trip. It exists, so looking for the file
    // alone would list T4.heic; only refusing such a name keeps it out.
    QFile outside(m_dir.path() + QStringLiteral("/Shared/T4.jpg"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));

    EXPECT_EQ(service.previewsBesideOriginals(folder), QStringList { QStringLiteral("T1.heic") });
    // A closing slash must not change the answer, since callers may pass the folder either way.
    EXPECT_EQ(service.previewsBesideOriginals(folder + u'/'), QStringList { QStringLiteral("T1.heic") });
    // The parent of a shared folder is not an entry's folder, so it has no previews of its own.
    EXPECT_TRUE(service.previewsBesideOriginals(m_dir.path() + QStringLiteral("/Shared")).isEmpty());
    EXPECT_TRUE(service.previewsBesideOriginals(QStringLiteral("/elsewhere/Trip")).isEmpty());
}

TEST_F(SharedFolderServiceTest, TheQuestionsFollowEverySaveAndReadPathsAsTheyStandardize)
{
    // Two entries whose copies lie in one folder: the photo is found in whichever holds it.
    SharedFolderEntry first = shareEntry(QStringLiteral("Trip"), QStringLiteral("/Trip"));
    SharedFolderEntry second = shareEntry(QStringLiteral("Trip"), QStringLiteral("/Trip"));
    const QUuid photo = QUuid::createUuid();
    const QString key = photo.toString(QUuid::WithoutBraces).toUpper();
    second.assets.insert(key, servicePhotoNamed(QStringLiteral("IMG.heic")));
    service.replaceCatalog({ first, second });
    const QString trip = m_dir.path() + QStringLiteral("/Shared/Trip");
    EXPECT_EQ(service.assetIDForLocalFile(trip + QStringLiteral("/IMG.heic")), photo);
    // The path is tidied as text before the lookup: "./", "x/../" and the double slash fall away
    // and leave Shared/Trip/IMG.heic. The folder x does not exist and need not.
    EXPECT_EQ(service.assetIDForLocalFile(m_dir.path() + QStringLiteral("/Shared/./x/../Trip//IMG.heic")), photo);
    // Both entries cover this folder equally well, and the first in the catalog wins. The photo
    // lookup above cannot stop there, because only the second entry holds the photo.
    EXPECT_EQ(service.entryContaining(trip + QStringLiteral("/"))->folderID, first.folderID);
    // Tidied, this is Shared/Tri, which is shorter than the entry's folder and not inside it.
    EXPECT_FALSE(service.entryContaining(m_dir.path() + QStringLiteral("/Shared/Trip/../Tri")));

    // The photo renamed and its folder moved: the old names answer nothing at once.
    second.assets[key].localName = QStringLiteral("IMG-2.heic");
    second.directoryName = QStringLiteral("Trip 2");
    // The service works on its own copy, so the changes to second count only once the catalog is
    // replaced. Whatever was prepared for lookups has to be rebuilt then, or the old path would
    // still find the photo.
    service.replaceCatalog({ first, second });
    EXPECT_FALSE(service.assetIDForLocalFile(trip + QStringLiteral("/IMG.heic")));
    // The first entry still covers Trip but holds no photos, so even the new file name finds
    // nothing in the old folder.
    EXPECT_FALSE(service.assetIDForLocalFile(trip + QStringLiteral("/IMG-2.heic")));
    EXPECT_EQ(service.assetIDForLocalFile(trip + QStringLiteral(" 2/IMG-2.heic")), photo);
    EXPECT_EQ(service.entryContaining(trip + QStringLiteral(" 2/IMG-2.heic"))->folderID, second.folderID);
}

TEST_F(SharedFolderServiceTest, TheSidebarShowsEachTreeByItsTopFolderSortedByName)
{
    const QUuid rootID = QUuid::createUuid();
    SharedFolderEntry sub = shareEntry(QStringLiteral("Trip/Day 1"), QStringLiteral("/Trip/Day 1"));
    // The zone's name carries the ID of the tree's root folder. top gets that ID below, so it
    // represents the tree although its path /x/y/Trip has three parts and /Trip/Day 1 only two.
    sub.zoneName = TWSchema::makeSharedZoneName(rootID);
    SharedFolderEntry top = shareEntry(QStringLiteral("Trip"), QStringLiteral("/x/y/Trip"));
    top.folderID = rootID;
    top.zoneName = sub.zoneName;
    SharedFolderEntry deep = shareEntry(QStringLiteral("b"), QStringLiteral("/P/b/c"));
    // No root can be read from this zone name, so the shortest path decides. /P/b/c has three
    // parts and drops out; /P/a and /P/b tie with two, and /P/a wins although it was added last.
    deep.zoneName = QStringLiteral("no-root");
    SharedFolderEntry shallowB = shareEntry(QStringLiteral("b"), QStringLiteral("/P/b"));
    shallowB.zoneName = deep.zoneName;
    SharedFolderEntry shallowA = shareEntry(QStringLiteral("a"), QStringLiteral("/P/a"));
    shallowA.zoneName = deep.zoneName;
    // Together with "foto 2" this tests the sorting: case is ignored and digits compare as
    // numbers, so 2 comes before 10. A plain text sort would put "Foto 10" first.
    SharedFolderEntry foto10 = shareEntry(QStringLiteral("Foto 10"), QStringLiteral("/Foto 10"));
    foto10.zoneName = QStringLiteral("z10");
    SharedFolderEntry foto2 = shareEntry(QStringLiteral("foto 2"), QStringLiteral("/foto 2"));
    foto2.zoneName = QStringLiteral("z2");
    SharedFolderEntry hidden = shareEntry(QStringLiteral("Hidden"), QStringLiteral("/Hidden"));
    hidden.zoneName = QStringLiteral("zh");
    // A dismissed entry stays in the catalog but must not appear in the sidebar.
    hidden.dismissedFlag = true;
    SharedFolderEntry device = shareEntry(QStringLiteral("Mac"), QStringLiteral("/Mac"));
    device.deviceID = QStringLiteral("MAC-1");
    service.replaceCatalog({ sub, top, deep, shallowB, shallowA, foto10, foto2, hidden, device });

    QStringList names;
    for (const SharedFolderEntry &entry : service.sidebarEntries(false))
        names.append(entry.displayPath);
    // Nine entries come down to four rows, one for each visible zone. They are sorted by display
    // name (a, foto 2, Foto 10, Trip) and not by path, which the names here make easy to confuse.
    EXPECT_EQ(names, (QStringList { QStringLiteral("/P/a"), QStringLiteral("/foto 2"), QStringLiteral("/Foto 10"), QStringLiteral("/x/y/Trip") }));
    // Entries with a device ID form a list of their own: the Mac is the only row here and is
    // absent from the list above.
    ASSERT_EQ(service.sidebarEntries(true).size(), 1);
    EXPECT_EQ(service.sidebarEntries(true)[0].deviceID, QStringLiteral("MAC-1"));
}

} // namespace
} // namespace fq
