// Where sidecars are written and found: the naming matrix of raw and JPEG pairs, case, ".acr"
// and the redirect.
#include "SidecarTestSupport.h"

#include "xmp/RawExtensions.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::SidecarFolder;

QString nameOf(const std::optional<QString> &path)
{
    return path ? QFileInfo(*path).fileName() : QStringLiteral("<none>");
}

// GoogleTest builds a new fixture object for each test, so folder and manager are not carried over
// from one test to the next. State that is static in the tested classes is, which is why the
// redirect needs its own reset.
class XMPSidecarNamingTest : public ::testing::Test
{
protected:
    // The resolver is static and outlives a test. RedirectDecidesWhereverItPoints installs a
    // lambda that captures its locals by reference; left in place, it would be called by later
    // tests after those locals are gone.
    void TearDown() override { XMPSidecarRedirect::resolve.resetForTesting(); }
    SidecarFolder folder;
    XMPSidecarManager manager;
};

TEST_F(XMPSidecarNamingTest, RawExtensionSets)
{
    EXPECT_EQ(rawExtensions().size(), 11);
    // The check ignores case: CR2 passes here, and the matrix below has a lower-case srw that
    // counts as raw too.
    EXPECT_TRUE(isRawFile(QStringLiteral("/a/IMG.CR2")));
    // X3F is known but kept in the unsupported set, so it does not count as raw. The matrix relies
    // on this: a.jpg beside a.x3f still gets the plain name a.xmp.
    EXPECT_FALSE(isRawFile(QStringLiteral("/a/IMG.X3F")));
    EXPECT_TRUE(unsupportedRawExtensions().contains(QStringLiteral("x3f")));
    // "raw" as an extension is in neither set. The directory scan further down nevertheless pairs
    // IMG_4.raw with its sidecar, so the scan's image extensions are a different list from this
    // one.
    EXPECT_FALSE(isRawFile(QStringLiteral("/a/IMG.raw")));
    EXPECT_FALSE(unsupportedRawExtensions().contains(QStringLiteral("raw")));
}

// Which sidecar name is written and which existing file is found, per folder content. The writer
// edits the sidecar the reader finds, in whatever case it is named, and names a new one only when
// none exists, so that an image's metadata is never split over two files (issue 8).
TEST_F(XMPSidecarNamingTest, NamingMatrix)
{
    struct Case {
        const char *label;
        QStringList files; // created in a fresh subfolder
        const char *image;
        // The name sidecarURL chooses. The test only asks for it; no sidecar is written.
        const char *written;
        const char *found; // "<none>" when nothing is found
    };
    // Where a sidecar is found, written and found are the same name, except in "acr only": the
    // reader falls back to IMG_1.acr, while the writer starts a new IMG_1.xmp and leaves the .acr
    // file alone. A JPEG that shares its stem with a raw file must use the qualified name, since
    // the plain one belongs to the raw: with IMG_1.CR2, IMG_1.JPG and IMG_1.XMP present, the JPEG
    // finds nothing and would write IMG_1.JPG.xmp.
    const QList<Case> cases {
        { "raw beside JPEG: raw", { "IMG_1.CR2", "IMG_1.JPG" }, "IMG_1.CR2", "IMG_1.xmp",
            "<none>" },
        { "raw beside JPEG: JPEG", { "IMG_1.CR2", "IMG_1.JPG" }, "IMG_1.JPG", "IMG_1.JPG.xmp",
            "<none>" },
        { "stems match without case", { "img_1.cr2", "IMG_1.JPG" }, "IMG_1.JPG", "IMG_1.JPG.xmp",
            "<none>" },
        { "JPEG alone, qualified file", { "IMG_1.JPG", "IMG_1.JPG.xmp" }, "IMG_1.JPG",
            "IMG_1.JPG.xmp", "IMG_1.JPG.xmp" },
        { "raw, qualified file", { "IMG_1.CR2", "IMG_1.CR2.xmp" }, "IMG_1.CR2", "IMG_1.CR2.xmp",
            "IMG_1.CR2.xmp" },
        { "raw, qualified file upper case", { "IMG_1.CR2", "IMG_1.CR2.XMP" }, "IMG_1.CR2",
            "IMG_1.CR2.XMP", "IMG_1.CR2.XMP" },
        { "raw, only the JPEG's sidecar", { "IMG_1.CR2", "IMG_1.JPG", "IMG_1.JPG.xmp" },
            "IMG_1.CR2", "IMG_1.xmp", "<none>" },
        { "JPEG beside raw, only the raw's sidecar", { "IMG_1.CR2", "IMG_1.JPG", "IMG_1.XMP" },
            "IMG_1.JPG", "IMG_1.JPG.xmp", "<none>" },
        { "plain preferred over qualified", { "IMG_1.JPG", "IMG_1.xmp", "IMG_1.JPG.xmp" },
            "IMG_1.JPG", "IMG_1.xmp", "IMG_1.xmp" },
        { "acr only", { "IMG_1.CR2", "IMG_1.acr" }, "IMG_1.CR2", "IMG_1.xmp", "IMG_1.acr" },
        { "xmp before acr", { "IMG_1.CR2", "IMG_1.acr", "IMG_1.xmp" }, "IMG_1.CR2", "IMG_1.xmp",
            "IMG_1.xmp" },
        { "upper-case extension", { "IMG_1.CR2", "IMG_1.XMP" }, "IMG_1.CR2", "IMG_1.XMP",
            "IMG_1.XMP" },
        { "upper-case extension before acr", { "IMG_1.CR2", "IMG_1.acr", "IMG_1.XMP" },
            "IMG_1.CR2", "IMG_1.XMP", "IMG_1.XMP" },
        { "base in another case", { "IMG_1.CR2", "img_1.xmp" }, "IMG_1.CR2", "img_1.xmp",
            "img_1.xmp" },
        { "qualified in another case", { "IMG_1.JPG", "img_1.jpg.xmp" }, "IMG_1.JPG",
            "img_1.jpg.xmp", "img_1.jpg.xmp" },
        // Another image's sidecar whose name only begins with this one's stem is not this one's.
        { "longer stem is another image", { "IMG_1.CR2", "IMG_10.CR2", "IMG_10.xmp" }, "IMG_1.CR2",
            "IMG_1.xmp", "<none>" },
        { "edited copy is another image", { "beach.jpg", "beach_edit.xmp" }, "beach.jpg",
            "beach.xmp", "<none>" },
        { "no extension", { "README" }, "README", "README.xmp", "<none>" },
        { "srw is raw", { "a.srw", "a.jpg" }, "a.jpg", "a.jpg.xmp", "<none>" },
        { "x3f is not raw", { "a.x3f", "a.jpg" }, "a.jpg", "a.xmp", "<none>" },
    };
    int index = 0;
    for (const Case &c : cases) {
        // Neighbouring files decide the name, so rows must not share a folder. An IMG_1.CR2 left
        // over from one row would turn the plain name expected for a lone IMG_1.JPG in another
        // into the qualified one.
        const QString sub = QStringLiteral("case%1/").arg(index++);
        for (const QString &file : c.files)
            folder.touch(sub + file);
        const QString image = folder.file(sub + QLatin1String(c.image));
        EXPECT_EQ(QFileInfo(XMPWriter::sidecarURL(image)).fileName(), QLatin1String(c.written))
            << c.label;
        // The check above compares bare names only; this one makes sure that the sidecar lies in
        // the image's own folder.
        EXPECT_EQ(QFileInfo(XMPWriter::sidecarURL(image)).path(), QFileInfo(image).path())
            << c.label;
        EXPECT_EQ(nameOf(manager.findSidecar(image)), QLatin1String(c.found)) << c.label;
        // hasSidecar has to agree with findSidecar in each row, so a lone IMG_1.acr counts as a
        // sidecar as well.
        EXPECT_EQ(manager.hasSidecar(image), QLatin1String(c.found) != QLatin1String("<none>"))
            << c.label;
    }
}

TEST_F(XMPSidecarNamingTest, ExistingSidecarsAndKinds)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    EXPECT_TRUE(manager.existingSidecars(image).isEmpty());
    // Without a sidecar the description is absent, which is not the same as an empty text.
    EXPECT_FALSE(manager.sidecarKindsDescription(image));
    // The .acr file is created first and also sorts first by name, so finding the .xmp at index 0
    // below shows that the order is one of preference.
    folder.touch(QStringLiteral("IMG_1.acr"));
    folder.touch(QStringLiteral("IMG_1.xmp"));
    folder.touch(QStringLiteral("IMG_1.CR2.xmp")); // not used by existingSidecars
    const QStringList existing = manager.existingSidecars(image);
    // Two, not three: the qualified IMG_1.CR2.xmp is left out, although findSidecar does accept
    // that name. The assertion also guards the indexing that follows.
    ASSERT_EQ(existing.size(), 2);
    EXPECT_TRUE(existing[0].endsWith(QLatin1String("IMG_1.xmp")));
    EXPECT_TRUE(existing[1].endsWith(QLatin1String("IMG_1.acr")));
    EXPECT_EQ(
        manager.sidecarKindsDescription(image), QStringLiteral("XMP metadata, ACR heavy edits"));
}

// The names a sidecar another program writes later may take: each is one the lookup reads.
TEST_F(XMPSidecarNamingTest, ExpectedSidecarsAreTheNamesTheLookupReads)
{
    const QString jpeg = folder.touch(QStringLiteral("IMG_1.jpg"));
    const QString raw = folder.touch(QStringLiteral("IMG_2.CR2"));
    // Shares the stem IMG_2 with the raw file above, which makes this JPEG the qualified case,
    // while IMG_1.jpg has its stem to itself.
    const QString paired = folder.touch(QStringLiteral("IMG_2.jpg"));
    const auto names = [](const QString &image) {
        QStringList out;
        for (const QString &path : XMPSidecarManager::expectedSidecars(image))
            out.append(QFileInfo(path).fileName());
        return out;
    };
    EXPECT_EQ(names(jpeg), QStringList({ "IMG_1.xmp", "IMG_1.jpg.xmp", "IMG_1.acr" }));
    EXPECT_EQ(names(raw), QStringList({ "IMG_2.xmp", "IMG_2.CR2.xmp", "IMG_2.acr" }));
    // Both plain names are missing because they belong to IMG_2.CR2. The qualification covers the
    // .acr name too, giving IMG_2.jpg.acr.
    EXPECT_EQ(names(paired), QStringList({ "IMG_2.jpg.xmp", "IMG_2.jpg.acr" })) << "beside its raw";
    for (const QString &image : { jpeg, raw, paired }) {
        for (const QString &sidecar : XMPSidecarManager::expectedSidecars(image)) {
            folder.touch(QFileInfo(sidecar).fileName());
            // Compares whole paths, so expectedSidecars must spell the path exactly as the lookup
            // returns it.
            EXPECT_EQ(manager.findSidecar(image), sidecar) << sidecar.toStdString();
            // Each name is tried alone. If IMG_1.xmp stayed behind, it would be preferred and the
            // lookup would never return IMG_1.jpg.xmp.
            QFile::remove(sidecar);
        }
    }
}

TEST_F(XMPSidecarNamingTest, RedirectDecidesWhereverItPoints)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    folder.touch(QStringLiteral("IMG_1.xmp"));
    // Only a path at this point; the file is created further down, so the first checks see a
    // redirect to something that does not exist yet.
    const QString shadow = folder.file(QStringLiteral("shadow/IMG_1.xmp"));
    XMPSidecarRedirect::resolve.set([&](const QString &path) -> std::optional<QString> {
        // An empty result means no redirect, and the image then follows the ordinary naming rules,
        // as IMG_2.CR2 shows at the end.
        return path == image ? std::optional<QString>(shadow) : std::nullopt;
    });
    // The writer takes the redirected path although nothing is there yet and a local IMG_1.xmp
    // exists.
    EXPECT_EQ(XMPWriter::sidecarURL(image), shadow);
    EXPECT_FALSE(manager.findSidecar(image)) << "the local sidecar is not consulted";
    EXPECT_TRUE(manager.existingSidecars(image).isEmpty());
    folder.touch(QStringLiteral("shadow/IMG_1.xmp"));
    EXPECT_EQ(manager.findSidecar(image), shadow);
    // The local IMG_1.xmp is still on disk, yet the list holds the redirected file alone: a
    // redirect replaces the local candidates and does not add to them.
    EXPECT_EQ(manager.existingSidecars(image), QStringList { shadow });
    // Other images follow the normal rules.
    const QString other = folder.touch(QStringLiteral("IMG_2.CR2"));
    EXPECT_EQ(QFileInfo(XMPWriter::sidecarURL(other)).fileName(), QStringLiteral("IMG_2.xmp"));
}

TEST_F(XMPSidecarNamingTest, NameFollowsTheFolderWhenTheRawFileGoes)
{
    const QString raw = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString jpeg = folder.touch(QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(XMPWriter::sidecarBaseName(jpeg), QStringLiteral("IMG_1.JPG"));
    // The owner is returned as the full path of the raw file whose stem the JPEG shares, here with
    // both stems spelled IMG_1.
    EXPECT_EQ(XMPWriter::rawStemOwner(jpeg), raw);
    // Deleting the raw file changes the folder; make sure the change is visible at once.
    ASSERT_TRUE(QFile::remove(raw));
    // The deletion may fall within the same clock tick as the creation and leave the folder's date
    // as it was. A date 1000 seconds after the epoch is certain to differ from the one seen
    // before.
    SidecarFolder::setModificationTime(folder.path(), 1000);
    EXPECT_EQ(XMPWriter::sidecarBaseName(jpeg), QStringLiteral("IMG_1"));
    EXPECT_FALSE(XMPWriter::needsQualifiedSidecarName(jpeg));
}

TEST_F(XMPSidecarNamingTest, StemIndexCacheIsEmptiedPast512Folders)
{
    const QString first = folder.touch(QStringLiteral("f0/A.CR2"));
    // The index is keyed by the stem in lower case and holds the full path of the raw file, so
    // A.CR2 is found under "a".
    EXPECT_EQ(
        XMPWriter::folderStemIndex(folder.file(QStringLiteral("f0"))).value(QStringLiteral("a")),
        first);
    for (int index = 1; index <= 600; ++index)
        XMPWriter::folderStemIndex(folder.file(QStringLiteral("missing%1").arg(index)));
    // f0 was dropped with the rest, so a file added without changing the folder's date shows.
    const QString f0 = folder.file(QStringLiteral("f0"));
    const auto before = QFileInfo(f0).lastModified();
    folder.touch(QStringLiteral("f0/B.NEF"));
    SidecarFolder::setModificationTime(f0, before.toSecsSinceEpoch());
    XMPWriter::invalidateFolderStemIndex(f0);
    EXPECT_TRUE(XMPWriter::folderStemIndex(f0).contains(QStringLiteral("b")));
}

TEST_F(XMPSidecarNamingTest, FirstRawFileOfAStemWins)
{
    const QString upper = folder.touch(QStringLiteral("A.CR2"));
    folder.touch(QStringLiteral("a.nef"));
    // Both stems fold to the key "a", which holds a single path. A.CR2 comes first by name as well
    // as by creation.
    EXPECT_EQ(XMPWriter::folderStemIndex(folder.path()).value(QStringLiteral("a")), upper);
}

TEST_F(XMPSidecarNamingTest, ScanDirectoryPairsImagesWithSidecars)
{
    folder.touch(QStringLiteral("IMG_1.JPG"));
    folder.touch(QStringLiteral("IMG_1.xmp"));
    folder.touch(QStringLiteral("IMG_2.CR2"));
    // Differs from findSidecar, which accepts img_1.xmp for IMG_1.CR2: the scan groups by exact
    // stem, so IMG_2.CR2 stays without a partner and is left out of the result.
    folder.touch(QStringLiteral("img_2.xmp")); // another stem group: case counts
    folder.touch(QStringLiteral("IMG_3.kdc"));
    folder.touch(QStringLiteral("IMG_3.acr")); // kdc is not among the scan's image extensions
    folder.touch(QStringLiteral("IMG_4.raw"));
    folder.touch(QStringLiteral("IMG_4.acr"));
    QList<QPair<QString, QString>> pairs = manager.scanDirectory(folder.path());
    // Sorting by image path makes the indexes below independent of the order in which the scan
    // reports its pairs.
    std::sort(pairs.begin(), pairs.end());
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_TRUE(pairs[0].first.endsWith(QLatin1String("IMG_1.JPG")));
    EXPECT_TRUE(pairs[0].second.endsWith(QLatin1String("IMG_1.xmp")));
    EXPECT_TRUE(pairs[1].first.endsWith(QLatin1String("IMG_4.raw")));
    // A folder that does not exist gives an empty list, the same as one without pairs.
    EXPECT_TRUE(manager.scanDirectory(folder.file(QStringLiteral("nope"))).isEmpty());
}

} // namespace
} // namespace fq
