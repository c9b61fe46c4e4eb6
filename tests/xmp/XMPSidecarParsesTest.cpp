// The parses of a sidecar shared by its reader and its writer: an edit parses once (the text it
// is about to write, which it checks), neither the edit nor the read after it parses the file
// again, and what is read is always the parse of the file's exact text.
#include "SidecarTestSupport.h"

#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace fq {
namespace {

using test::SidecarFolder;

// Another application's sidecar with a keyword bag of some size.
QString catalogueSidecar()
{
    QString items;
    for (int i = 0; i < 2000; ++i)
        items += QStringLiteral("\n     <rdf:li>tag %1</rdf:li>").arg(i, 6, 10, QLatin1Char('0'));
    return QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                          " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n"
                          "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                          "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
                          "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
                          "    xmp:Rating='1' xmp:Label='Blue' tiff:Orientation='6'\n"
                          "    crs:Exposure2012='+0.333'>\n"
                          "   <dc:subject>\n"
                          "    <rdf:Bag>")
        + items
        + QStringLiteral("\n    </rdf:Bag>\n"
                         "   </dc:subject>\n"
                         "  </rdf:Description>\n"
                         " </rdf:RDF>\n"
                         "</x:xmpmeta>\n");
}

struct ParsedEdit {
    const char *name;
    std::function<bool(const QString &image)> run;
    std::function<bool(const XMPMetadata &)> done;
};

const QList<ParsedEdit> &parsedEdits()
{
    static const QList<ParsedEdit> &all = *new QList<ParsedEdit> {
        { "rating",
            [](const QString &image) {
                return bool(XMPRatingService::shared().setRating(4, image));
            },
            [](const XMPMetadata &m) { return m.basic && m.basic->rating == 4; } },
        { "label",
            [](const QString &image) {
                return bool(XMPRatingService::shared().setColorLabel(QStringLiteral("Red"), image));
            },
            [](const XMPMetadata &m) { return m.basic && m.basic->label == u"Red"; } },
        { "keywords",
            [](const QString &image) {
                return bool(XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image));
            },
            [](const XMPMetadata &m) {
                return m.dublinCore && m.dublinCore->subject
                    && m.dublinCore->subject->contains(QStringLiteral("sea"));
            } },
        { "orientation",
            [](const QString &image) {
                return bool(XMPOrientationService::shared().rotate(image, 1));
            },
            [](const XMPMetadata &m) { return m.tiffOrientation == 3; } },
        { "develop settings",
            [](const QString &image) {
                XMPMetadata metadata
                    = XMPSidecarManager().readMetadata(image).value_or(XMPMetadata {});
                metadata.cameraRawSettings->exposure2012 = 1.25;
                return bool(XMPWriter::writeSidecar(metadata, image));
            },
            [](const XMPMetadata &m) {
                return m.cameraRawSettings && m.cameraRawSettings->exposure2012 == 1.25;
            } },
    };
    return all;
}

class XMPSidecarParsesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        XMPOrientationService::fileOrientationProvider.set(
            [](const QString &) -> std::optional<XMPOrientation> {
                return XMPOrientation::identity;
            });
    }
    void TearDown() override { XMPOrientationService::fileOrientationProvider.resetForTesting(); }

    static quint64 parses() { return XMPParser::parsesForTesting(); }
};

TEST_F(XMPSidecarParsesTest, AnEditParsesOnceAndTheReadAfterItNotAtAll)
{
    for (const ParsedEdit &edit : parsedEdits()) {
        SCOPED_TRACE(edit.name);
        SidecarFolder folder;
        const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
        const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), catalogueSidecar());

        // The grid shows the image: one parse, which the services' own reads then share.
        quint64 before = parses();
        ASSERT_TRUE(XMPSidecarManager().readMetadata(image));
        EXPECT_EQ(parses() - before, 1u);

        before = parses();
        ASSERT_TRUE(edit.run(image));
        EXPECT_EQ(parses() - before, 1u) << "the edit parsed the file more than once";

        // Observers of the change read it again, each with a reader of its own.
        before = parses();
        const std::optional<XMPMetadata> read = XMPSidecarManager().readMetadata(image);
        ASSERT_TRUE(read);
        EXPECT_TRUE(edit.done(*read));
        EXPECT_EQ(read->rawXML, SidecarFolder::readText(sidecar)) << "not the parse of the file";
        EXPECT_EQ(XMPRatingService::shared().rating(image), read->basic->rating.value_or(0));
        EXPECT_EQ(parses() - before, 0u) << "the read after the edit parsed the file again";
    }
}

// Rewritten in place by another application within one tick of the file-system clock, with the
// same size: the file's stamp cannot tell the two texts apart, its text can.
TEST_F(XMPSidecarParsesTest, AFileChangedByAnotherApplicationIsReadAgain)
{
    SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), catalogueSidecar());
    ASSERT_TRUE(XMPRatingService::shared().setRating(4, image));
    struct stat written {
    };
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &written), 0);

    QString changed = SidecarFolder::readText(sidecar);
    changed.replace(QStringLiteral("tag 000000"), QStringLiteral("tag 999999"));
    folder.writeText(QStringLiteral("IMG_1.xmp"), changed);
    const struct timespec times[2] = { written.st_atim, written.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(sidecar).constData(), times, 0), 0);
    struct stat rewritten {
    };
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &rewritten), 0);
    ASSERT_EQ(rewritten.st_ino, written.st_ino);
    ASSERT_EQ(rewritten.st_size, written.st_size);
    XMPSidecarManager::invalidateMemo(image);

    const quint64 before = parses();
    const std::optional<XMPMetadata> read = XMPSidecarManager().readMetadata(image);
    ASSERT_TRUE(read && read->dublinCore && read->dublinCore->subject);
    EXPECT_EQ(read->dublinCore->subject->first(), QStringLiteral("tag 999999"));
    EXPECT_EQ(parses() - before, 1u);

    // The edit that follows starts from the changed text, parsed by that read.
    const quint64 beforeEdit = parses();
    ASSERT_TRUE(XMPRatingService::shared().setRating(2, image));
    EXPECT_EQ(parses() - beforeEdit, 1u);
    EXPECT_TRUE(SidecarFolder::readText(sidecar).contains(QStringLiteral("tag 999999")));
}

} // namespace
} // namespace fq
