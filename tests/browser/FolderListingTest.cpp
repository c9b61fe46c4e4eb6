// Folder listings: what becomes an entry, what is counted, and what outside input cannot break.
#include "browser/FolderListing.h"

#include "browser/BrowserHooks.h"

#include "BrowserTestSupport.h"
#include "support/SidecarNameForms.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>

#include <unistd.h>

namespace fq {
namespace {

using test::namesOf;
using test::writeFile;

class FolderListingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        writeFile(path(".hidden.jpg"));
        writeFile(path("x.app/inside.jpg"));
        writeFile(path("sub/deep.jpg"));
        writeFile(path("sub/.secret/hidden.jpg"));
        writeFile(path("a.jpg"), "jpeg");
        writeFile(path("a.xmp"), "<x:xmpmeta/>");
        writeFile(path("notes.txt"));
        ASSERT_EQ(::symlink("/nonexistent/target.jpg", QFile::encodeName(path("gone.jpg")).constData()), 0);
    }
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    QTemporaryDir m_root;
    XMPSidecarManager m_sidecars;
};

TEST_F(FolderListingTest, OneLevelSkipsHiddenPackagesAndDanglingLinks)
{
    ScanTally tally;
    const QList<BrowserItem> items = listing::listFolder(m_root.path(), tally, m_sidecars);
    EXPECT_EQ(namesOf(items), QStringList({ "sub", "a.jpg" }));
    EXPECT_TRUE(items[0].isFolder());
    EXPECT_EQ(tally, (ScanTally { 1, 1, 1, 1 }));
    EXPECT_TRUE(items[1].imageFile().hasXMPSidecar);
    EXPECT_EQ(items[1].imageFile().byteSize, 4);
    EXPECT_EQ(items[1].imageFile().id, path("a.jpg"));
    EXPECT_EQ(scanTallyDescription(tally), "1 immagini, 1 cartelle, 1 sidecar, 1 altri file");
}

TEST_F(FolderListingTest, TreeListsImagesOnlyAndCountsPackagesAsFolders)
{
    ScanTally tally;
    const QList<BrowserItem> items
        = listing::listFolderRecursively(m_root.path(), tally, m_sidecars, {});
    QStringList names = namesOf(items);
    names.sort();
    EXPECT_EQ(names, QStringList({ "a.jpg", "deep.jpg" }));
    // x.app and sub; the hidden folder is neither listed nor counted.
    EXPECT_EQ(tally.folders, 2);
    EXPECT_EQ(tally.images, 2);
    // Everything of one listing shares its folder identifier; the next listing gets a new one.
    EXPECT_EQ(items[0].imageFile().folderID, items[1].imageFile().folderID);
    ScanTally again;
    const auto second = listing::listFolderRecursively(m_root.path(), again, m_sidecars, {});
    EXPECT_NE(second[0].imageFile().folderID, items[0].imageFile().folderID);
}

// A preview whose photo's original came beside it stands for nothing more: one photo, one entry,
// in a folder's listing and in a tree's.
TEST_F(FolderListingTest, APreviewBesideItsOriginalIsLeftOut)
{
    writeFile(path("sub/deep.heic"));
    writeFile(path("a.heic"));
    QStringList asked;
    BrowserHooks::previewsBesideOriginals.set([&](const QString &folder) {
        asked.append(folder);
        if (folder == m_root.path())
            return QStringList { QStringLiteral("a.heic"), QStringLiteral("missing.heic") };
        if (folder == path("sub"))
            return QStringList { QStringLiteral("deep.heic") };
        return QStringList();
    });
    ScanTally tally;
    EXPECT_EQ(namesOf(listing::listFolder(m_root.path(), tally, m_sidecars)), QStringList({ "sub", "a.jpg" }));
    EXPECT_EQ(tally.images, 1);
    ScanTally tree;
    QStringList names = namesOf(listing::listFolderRecursively(m_root.path(), tree, m_sidecars, {}));
    names.sort();
    EXPECT_EQ(names, QStringList({ "a.jpg", "deep.jpg" }));
    EXPECT_EQ(tree.images, 2);
    EXPECT_TRUE(asked.contains(path("sub")));
    BrowserHooks::previewsBesideOriginals.set({});
}

TEST_F(FolderListingTest, ImagesOutsideSidecarFoldersAreNotLookedUp)
{
    // sub holds no sidecar file, so deep.jpg is not looked up even with a sidecar of another name.
    ScanTally tally;
    const auto items = listing::listFolder(path("sub"), tally, m_sidecars);
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items[0].imageFile().hasXMPSidecar);
}

// The listing answers each image's sidecar flag from the index it builds of the folder, as the
// lookup of each image on disk would, in one level and over a tree of such folders.
TEST_F(FolderListingTest, SidecarFlagsMatchTheDiskLookupOverEveryNameForm)
{
    for (std::uint32_t seed = 1; seed <= 30; ++seed)
        test::writeSidecarFormsFolder(path(QStringLiteral("forms/f%1").arg(seed)), seed);
    const auto expectMatches = [this](const QList<BrowserItem> &items, const char *label) {
        int flagged = 0;
        for (const BrowserItem &item : items) {
            if (item.isFolder())
                continue;
            flagged += item.imageFile().hasXMPSidecar;
            EXPECT_EQ(item.imageFile().hasXMPSidecar, m_sidecars.hasSidecar(item.url()))
                << label << ": " << item.url().toStdString();
        }
        return flagged;
    };
    int flagged = 0;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        ScanTally tally;
        flagged += expectMatches(
            listing::listFolder(path(QStringLiteral("forms/f%1").arg(seed)), tally, m_sidecars),
            "one level");
    }
    EXPECT_GT(flagged, 30);
    ScanTally tally;
    const auto tree = listing::listFolderRecursively(path("forms"), tally, m_sidecars, {});
    EXPECT_EQ(expectMatches(tree, "tree"), flagged);
}

TEST_F(FolderListingTest, LinksToImagesAreListedAndLoopsAreNotFollowed)
{
    writeFile(path("loop/real.jpg"));
    ASSERT_EQ(::symlink(QFile::encodeName(path("loop")).constData(),
                  QFile::encodeName(path("loop/again")).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("a.jpg")).constData(),
                  QFile::encodeName(path("loop/link.jpg")).constData()),
        0);
    ScanTally tally;
    const auto items = listing::listFolderRecursively(path("loop"), tally, m_sidecars, {});
    QStringList names = namesOf(items);
    names.sort();
    EXPECT_EQ(names, QStringList({ "link.jpg", "real.jpg" }));
    // The link to a folder is a file that is no image.
    EXPECT_EQ(tally.others, 1);
}

TEST_F(FolderListingTest, HostileNamesAndFoldersGiveEmptyOrPartialListings)
{
    // Newlines and a 255-byte name are listed; a name that is not UTF-8 is left out, and named
    // (with replacement characters) for the user.
    writeFile(path("odd/line\nbreak.jpg"));
    writeFile(path("odd/") + QString(251, u'n') + ".jpg");
    const QByteArray invalid = QFile::encodeName(path("odd/")) + "bad\xff\xfe.jpg";
    FILE *raw = std::fopen(invalid.constData(), "w");
    ASSERT_NE(raw, nullptr);
    std::fclose(raw);
    ScanTally tally;
    const auto items = listing::listFolder(path("odd"), tally, m_sidecars);
    EXPECT_EQ(items.size(), 2);
    EXPECT_EQ(tally.images, 2);
    EXPECT_EQ(tally.leftOutNames, QStringList { QStringLiteral("bad\uFFFD\uFFFD.jpg") });

    ScanTally none;
    EXPECT_TRUE(listing::listFolder(path("missing"), none, m_sidecars).isEmpty());
    EXPECT_EQ(none, ScanTally {});
    if (::geteuid() != 0) {
        QDir().mkpath(path("locked"));
        QFile::setPermissions(path("locked"), QFileDevice::Permissions());
        EXPECT_TRUE(listing::listFolder(path("locked"), none, m_sidecars).isEmpty());
        QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The temporary folder's removal cannot name that file.
    ::unlink(invalid.constData());
}

// Names of ASCII and of other characters, side by side and of every length in turn, keep every
// character, and each image's sidecar flag follows its own name.
TEST_F(FolderListingTest, NamesOfEveryAlphabetAndLengthKeepTheirCharactersAndSidecars)
{
    const QStringList images { QStringLiteral("été.jpg"), QStringLiteral("a-much-longer-name-first.jpg"), QStringLiteral("b.jpg"),
        QStringLiteral("Ünïcode-ändern.JPG"), QStringLiteral("c.jpg") };
    for (const QString &name : images)
        writeFile(path("names/") + name);
    writeFile(path("names/été.xmp"), "<x:xmpmeta/>");
    writeFile(path("names/b.xmp"), "<x:xmpmeta/>");
    for (const bool tree : { false, true }) {
        ScanTally tally;
        const auto items = tree ? listing::listFolderRecursively(path("names"), tally, m_sidecars, {})
                                : listing::listFolder(path("names"), tally, m_sidecars);
        QStringList names = namesOf(items);
        names.sort();
        QStringList expected = images;
        expected.sort();
        EXPECT_EQ(names, expected) << (tree ? "tree" : "one level");
        for (const BrowserItem &item : items) {
            const QString name = item.imageFile().name();
            EXPECT_EQ(item.url(), path("names/") + name);
            EXPECT_EQ(item.imageFile().hasXMPSidecar, name == QStringLiteral("été.jpg") || name == QStringLiteral("b.jpg"))
                << name.toStdString() << (tree ? " tree" : " one level");
        }
    }
}

TEST_F(FolderListingTest, AStaleTreeListingGivesUp)
{
    for (int i = 0; i < 300; ++i)
        writeFile(path(QStringLiteral("many/%1.jpg").arg(i)));
    int asked = 0;
    ScanTally tally;
    const auto items = listing::listFolderRecursively(path("many"), tally, m_sidecars, [&asked] {
        ++asked;
        return true;
    });
    EXPECT_TRUE(items.isEmpty());
    EXPECT_EQ(asked, 1);
}

// The catalog reports the images of a large favourite while it is still being walked.
TEST_F(FolderListingTest, ATreeListingReportsWhatItFoundSoFarAtEachCheck)
{
    for (int i = 0; i < 250; ++i)
        writeFile(path(QStringLiteral("batch/a/%1.jpg").arg(i)));
    for (int i = 0; i < 50; ++i)
        writeFile(path(QStringLiteral("batch/%1.png").arg(i)));
    listing::TreeOptions options;
    options.checkEvery = 100;
    QList<qsizetype> reported;
    QStringList firstBatch;
    options.progress = [&](const QList<PendingImage> &found) {
        if (reported.isEmpty())
            for (const PendingImage &image : found)
                firstBatch.append(image.url);
        reported.append(found.size());
    };
    int asked = 0;
    ScanTally tally;
    const auto items = listing::listFolderRecursively(
        path("batch"), tally, m_sidecars, [&asked] { return ++asked < 0; }, options);
    ASSERT_EQ(items.size(), 300);
    // 300 images and one folder: three checks, each told of a growing prefix of the result.
    ASSERT_EQ(reported.size(), 3);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(std::is_sorted(reported.cbegin(), reported.cend()));
    EXPECT_GE(reported.first(), 98);
    EXPECT_LE(reported.last(), 300);
    for (qsizetype i = 0; i < firstBatch.size(); ++i)
        EXPECT_EQ(firstBatch[i], items[i].url());
}

} // namespace
} // namespace fq
