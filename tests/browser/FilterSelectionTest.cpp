// The facet matcher, facet by facet: folders, missing data, rating 0, label case, orientation.
#include "browser/FilterSelection.h"

#include "BrowserTestSupport.h"
#include "FakeMetadataReader.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QTimeZone>

namespace fq {
namespace {

using test::exif;
using test::namesOf;

// Runs the facet matcher over short lists built in memory and compares the names that pass, in
// list order. What is known of an image comes from two sides: the size and sidecar data carried by
// the item itself, and the metadata that a FakeMetadataReader holds under the same path. A path
// without an entry there stands for an image whose metadata cannot be read. Only the orientation
// test puts a file on disk, a sidecar.
NamedFilter row(const QString &name)
{
    return NamedFilter { QUuid::createUuid(), name, 1, true };
}

// Without xmp the image has no sidecar data, while an empty XMPMetadata stands for a sidecar
// without a basic block. Without size the matcher has to turn to the reader's file size.
BrowserItem image(const QString &url, std::optional<XMPMetadata> xmp = std::nullopt,
    std::optional<qint64> size = std::nullopt)
{
    return BrowserItem::image(ImageFile::make(url, {}, {}, size, false, xmp));
}

// The basic block is present even when both values are missing, which is what lets an image count
// as rated 0.
XMPMetadata basic(std::optional<qint64> rating, std::optional<QString> label = std::nullopt)
{
    XMPMetadata xmp;
    xmp.basic = BasicXMPMetadata();
    xmp.basic->rating = rating;
    xmp.basic->label = label;
    return xmp;
}

class FilterSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }
    QStringList match(const QList<BrowserItem> &items, const FilterSelection &selection)
    {
        // The reader is lent as a plain pointer; the fixture keeps owning it for longer than the
        // call lasts.
        return namesOf(filterItems(items, selection, FilterSources { m_reader.get(), nullptr }));
    }
    QString path(const QString &name) const { return m_root.filePath(name); }

    QTemporaryDir m_root;
    std::shared_ptr<test::FakeMetadataReader> m_reader = test::FakeMetadataReader::create();
};

TEST_F(FilterSelectionTest, FileTypesDecideForFoldersToo)
{
    const QList<BrowserItem> items { BrowserItem::folder("/f/sub"), image("/f/a.jpg"), image("/f/b.png") };
    FilterSelection none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(match(items, none), QStringList({ "sub", "a.jpg", "b.png" }));
    FilterSelection folders;
    folders.fileTypes = { FileTypeFilter { "Folder", 1, true, {} } };
    EXPECT_EQ(match(items, folders), QStringList({ "sub" }));
    FilterSelection jpeg;
    jpeg.fileTypes = { FileTypeFilter { "JPEG image", 1, true, {} } };
    // The folder drops out here because it has a file type of its own, "Folder". The facets on
    // sidecar data and metadata let folders through instead.
    EXPECT_EQ(match(items, jpeg), QStringList({ "a.jpg" }));
}

TEST_F(FilterSelectionTest, SidecarFacetsNeedAParsedBasicBlock)
{
    const QList<BrowserItem> items { BrowserItem::folder("/f/sub"),
        image("/f/unrated.jpg", basic(std::nullopt, "red")), image("/f/noxmp.jpg"),
        image("/f/nobasic.jpg", XMPMetadata()), image("/f/three.jpg", basic(3, "Blue")) };
    FilterSelection zero;
    zero.ratings = { RatingFilter { {}, 0, 1, true } };
    // A basic block without a rating counts as 0. The images without sidecar data or without that
    // block match no rating, not even 0.
    EXPECT_EQ(match(items, zero), QStringList({ "sub", "unrated.jpg" }));
    FilterSelection red;
    red.colorLabels = { ColorLabelFilter { {}, "Red", 1, true, LabelColor::Red } };
    EXPECT_EQ(match(items, red), QStringList({ "sub", "unrated.jpg" }));
    // Two rows of one facet: either; two facets: both.
    FilterSelection either;
    either.ratings = { RatingFilter { {}, 0, 1, true }, RatingFilter { {}, 3, 1, true } };
    EXPECT_EQ(match(items, either), QStringList({ "sub", "unrated.jpg", "three.jpg" }));
    either.colorLabels = { ColorLabelFilter { {}, "blue", 1, true, LabelColor::Blue } };
    // unrated.jpg passes on its rating of 0 but fails on its red label. three.jpg passes both, as
    // "Blue" and "blue" are compared without regard to case.
    EXPECT_EQ(match(items, either), QStringList({ "sub", "three.jpg" }));
}

TEST_F(FilterSelectionTest, OrientationTurnsWithSidecarOrExif)
{
    m_reader->set(path("side.jpg"), exif(6000, 4000));
    ImageEXIFMetadata turned = exif(6000, 4000);
    // Orientation 6 is a quarter turn, so 6000 by 4000 is seen as 4000 by 6000, a portrait.
    turned.orientation = 6;
    m_reader->set(path("exif6.jpg"), turned);
    ImageEXIFMetadata mirrored = exif(6000, 4000);
    // Orientation 2 only mirrors the image, so width and height keep their places and it stays a
    // landscape.
    mirrored.orientation = 2;
    m_reader->set(path("exif2.jpg"), mirrored);
    m_reader->set(path("flat.jpg"), exif(0, 4000));
    // The sidecar has to be a real file beside the image's path, since its orientation is read
    // from disk. It turns side.jpg although the reader's entry gives no turn.
    test::writeFile(path("side.xmp"),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>");
    const QList<BrowserItem> items { image(path("side.jpg")), image(path("exif6.jpg")),
        image(path("exif2.jpg")), image(path("flat.jpg")), image(path("none.jpg")) };
    FilterSelection portrait;
    portrait.orientations = { row("Portrait") };
    EXPECT_EQ(match(items, portrait), QStringList({ "side.jpg", "exif6.jpg" }));
    FilterSelection landscape;
    landscape.orientations = { row("Landscape") };
    EXPECT_EQ(match(items, landscape), QStringList({ "exif2.jpg" }));
    FilterSelection unknown;
    unknown.orientations = { row("Unknown") };
    // A width of 0 gives "Unknown", but none.jpg, which has no metadata at all, matches no
    // orientation row.
    EXPECT_EQ(match(items, unknown), QStringList({ "flat.jpg" }));
    FilterSelection ratio;
    ratio.aspectRatios = { row("2:3") };
    // The ratio is taken after turning: 4000 to 6000 is 2:3, while the mirrored image stays at
    // 3:2.
    EXPECT_EQ(match(items, ratio), QStringList({ "side.jpg", "exif6.jpg" }));
}

TEST_F(FilterSelectionTest, MetadataFacetsAndSizes)
{
    ImageEXIFMetadata gray = exif(1000, 1000);
    gray.colorSpace = "Gray";
    gray.dateCreated = QDateTime::currentDateTime();
    // 102400 is exactly 100 × 1024, the lower edge of the "100 KB – 1 MB" row, which includes it.
    gray.fileSize = 102400;
    m_reader->set("/f/gray.jpg", gray);
    ImageEXIFMetadata tagged = exif(8000, 7000);
    tagged.colorProfile = "Display P3";
    m_reader->set("/f/tagged.jpg", tagged);
    // 52428800 is exactly 50 × 1024 × 1024 and still falls into "> 50 MB". The listed size of 0 is
    // a known value, unlike a missing one.
    const QList<BrowserItem> items { BrowserItem::folder("/f/sub"), image("/f/gray.jpg"),
        image("/f/tagged.jpg", std::nullopt, 0), image("/f/big.jpg", std::nullopt, 52428800),
        image("/f/unknown.jpg") };
    FilterSelection mode;
    mode.colorModes = { row("Grayscale") };
    EXPECT_EQ(match(items, mode), QStringList({ "sub", "gray.jpg" }));
    FilterSelection noMode;
    noMode.colorModes = { row("No Color Mode") };
    // tagged.jpg has metadata that names no colour space. unknown.jpg has no metadata, so it does
    // not pass even here.
    EXPECT_EQ(match(items, noMode), QStringList({ "sub", "tagged.jpg" }));
    FilterSelection untagged;
    untagged.colorProfiles = { row("Untagged") };
    EXPECT_EQ(match(items, untagged), QStringList({ "sub", "gray.jpg" }));
    FilterSelection today;
    today.dateCreated = { "Today" };
    EXPECT_EQ(match(items, today), QStringList({ "sub", "gray.jpg" }));
    // The listed size first, else the metadata's; a size of 0 never passes.
    FilterSelection sizes;
    sizes.fileSizes = { "100 KB – 1 MB", "> 50 MB", "< 100 KB" };
    EXPECT_EQ(match(items, sizes), QStringList({ "sub", "gray.jpg", "big.jpg" }));
    FilterSelection resolution;
    resolution.resolutions = { "> 50 MP", "1 – 4 MP" };
    // 1000 × 1000 is 1 MP, the included lower edge of its row, and 8000 × 7000 is 56 MP.
    EXPECT_EQ(match(items, resolution), QStringList({ "sub", "gray.jpg", "tagged.jpg" }));
    m_reader->set("/f/zero.jpg", exif(4000, 0));
    // 4000 × 0 would be under 1 MP as a plain product, but a side of 0 means that the resolution
    // is not known.
    EXPECT_FALSE(resolutionFacetMatches(image("/f/zero.jpg"), *m_reader, { "< 1 MP" }));
    EXPECT_TRUE(resolutionFacetMatches(BrowserItem::folder("/f"), *m_reader, { "< 1 MP" }));
}

} // namespace
} // namespace fq
