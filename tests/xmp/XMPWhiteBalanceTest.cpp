// The white balance in a sidecar: this program's relative sliders travel in the incremental
// fields other applications read for rendered files, their kelvin temperature and tint of a raw
// stay as they were, and the relative values earlier versions wrote into Temperature and Tint are
// read back as relative.
#include "SidecarTestSupport.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::SidecarFolder;

// The attributes are spliced unescaped into the start tag of the only description, between
// crs:Version and the closing ">", so each caller passes whole attribute lines that end in a
// newline. The rating of 1 in the frame differs from the 4 the test writes, so reading 4 back
// proves that the write reached this file.
QString sidecarWith(const QString &attributes)
{
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Editor 7\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"\n"
                          "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                          "    xmp:Rating=\"1\"\n"
                          "    crs:Version=\"15.0\"\n")
        + attributes
        + QStringLiteral(">\n"
                         "  </rdf:Description>\n"
                         " </rdf:RDF>\n"
                         "</x:xmpmeta>\n");
}

using Value = std::optional<qint64>;

// Filled by position throughout the test, so the order of the members matters: { 5650, 18, {}, {}
// } is a kelvin temperature with its tint, { {}, {}, -66, 12 } is a pair of relative sliders. An
// empty value means the attribute is absent, which is not the same as 0.
struct WhiteBalance {
    Value temperature, tint, incrementalTemperature, incrementalTint;
};

WhiteBalance whiteBalanceOf(const CameraRawSettings &s)
{
    return { s.temperature, s.tint, s.incrementalTemperature, s.incrementalTint };
}

// Non-fatal checks, so a mismatch shows all four members at once. The last argument tells the
// first reading from the one after the write.
void expectWhiteBalance(const WhiteBalance &actual, const WhiteBalance &expected, const char *what)
{
    EXPECT_EQ(actual.temperature, expected.temperature) << what;
    EXPECT_EQ(actual.tint, expected.tint) << what;
    EXPECT_EQ(actual.incrementalTemperature, expected.incrementalTemperature) << what;
    EXPECT_EQ(actual.incrementalTint, expected.incrementalTint) << what;
}

TEST(XMPWhiteBalanceTest, RoundTripKeepsKelvinAndWritesTheSlidersAsIncremental)
{
    struct Case {
        const char *name;
        const char *image;
        const char *attributes; // null: no sidecar yet
        WhiteBalance read; // as the program holds it after reading
        // An empty optional leaves the balance as it was read, so the write is a change of rating
        // alone.
        std::optional<std::pair<qint64, qint64>> sliders; // the editor's new relative values
        WhiteBalance written; // read back after the write
        // Plain substrings of the file's text. "crs:Temperature" does not match inside
        // "crs:IncrementalTemperature", because the prefix has to stand directly before the name.
        QStringList inFile, notInFile;
    };
    // The expected readings show how the two meanings are told apart. A Temperature of -66 or 100
    // is taken as relative and moves to the incremental member, taking its Tint along, while 2000
    // and 5650 stay kelvin and so does their Tint. A Tint with no Temperature is relative too.
    // Where an incremental value is already present nothing moves, so -30 stays beside 10.
    const Case cases[] = {
        { "a new edit of a JPEG", "IMG_1.jpg", nullptr, {}, std::pair { -66, 12 },
            { {}, {}, -66, 12 },
            { "crs:IncrementalTemperature=\"-66\"", "crs:IncrementalTint=\"12\"" },
            { "crs:Temperature", "crs:Tint=" } },
        { "another application's raw, edited here", "IMG_2.CR2",
            "    crs:WhiteBalance=\"Custom\"\n    crs:Temperature=\"5650\"\n    crs:Tint=\"+18\"\n",
            { 5650, 18, {}, {} }, std::pair { 20, -5 }, { 5650, 18, 20, -5 },
            { "crs:Temperature=\"5650\"", "crs:Tint=\"+18\"", "crs:WhiteBalance=\"Custom\"",
                "crs:IncrementalTemperature=\"20\"" },
            {} },
        { "another application's raw, only rated here", "IMG_3.NEF",
            "    crs:WhiteBalance=\"As Shot\"\n    crs:Temperature=\"2000\"\n    crs:Tint=\"-3\"\n",
            { 2000, -3, {}, {} }, std::nullopt, { 2000, -3, {}, {} },
            { "crs:Temperature=\"2000\"", "crs:Tint=\"-3\"" }, { "crs:Incremental" } },
        { "another application's rendered file", "IMG_4.jpg",
            "    crs:IncrementalTemperature=\"+15\"\n    crs:IncrementalTint=\"-4\"\n",
            { {}, {}, 15, -4 }, std::nullopt, { {}, {}, 15, -4 },
            { "crs:IncrementalTemperature=\"+15\"" }, { "crs:Temperature" } },
        { "an older sidecar of ours", "IMG_5.CR2",
            "    crs:WhiteBalance=\"As Shot\"\n    crs:Temperature=\"-66\"\n    crs:Tint=\"12\"\n",
            { {}, {}, -66, 12 }, std::nullopt, { {}, {}, -66, 12 },
            { "crs:IncrementalTemperature=\"-66\"", "crs:IncrementalTint=\"12\"" },
            { "crs:Temperature", "crs:Tint=" } },
        { "an older sidecar of ours at the slider's end", "IMG_6.jpg",
            "    crs:Temperature=\"100\"\n", { {}, {}, 100, {} }, std::pair { 40, 0 },
            { {}, {}, 40, {} }, { "crs:IncrementalTemperature=\"40\"" }, { "crs:Temperature" } },
        { "an older sidecar of ours with the tint alone", "IMG_7.jpg", "    crs:Tint=\"-7\"\n",
            { {}, {}, {}, -7 }, std::nullopt, { {}, {}, {}, -7 }, { "crs:IncrementalTint=\"-7\"" },
            { "crs:Tint=" } },
        { "incremental values hold over a small temperature", "IMG_8.jpg",
            "    crs:Temperature=\"-30\"\n    crs:IncrementalTemperature=\"10\"\n",
            { -30, {}, 10, {} }, std::nullopt, { -30, {}, 10, {} }, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SidecarFolder folder;
        const QString image = folder.touch(QString::fromLatin1(c.image));
        const QString sidecar = XMPWriter::sidecarURL(image);
        XMPMetadata metadata;
        // Without attributes no sidecar is made, and the record stays empty until the sections are
        // added below.
        if (c.attributes) {
            folder.writeText(QFileInfo(sidecar).fileName(), sidecarWith(QString::fromUtf8(c.attributes)));
            XMPParser parser;
            const std::optional<XMPMetadata> read = parser.parseFile(sidecar);
            ASSERT_TRUE(read && read->cameraRawSettings);
            expectWhiteBalance(whiteBalanceOf(*read->cameraRawSettings), c.read, "read");
            // The edit is made on the whole record just read. For an older sidecar its kelvin
            // members are empty by now, and that emptiness is what makes the write take the old
            // crs:Temperature and crs:Tint out of the file.
            metadata = *read;
        }
        // The slider and rating assignments below dereference these sections, so both have to
        // exist even when nothing was read.
        if (!metadata.cameraRawSettings)
            metadata.cameraRawSettings = CameraRawSettings();
        if (!metadata.basic)
            metadata.basic = BasicXMPMetadata();
        metadata.basic->rating = 4;
        if (c.sliders) {
            // A slider at 0 is stored as no value. The pair { 40, 0 } therefore gives an
            // incremental temperature of 40 and an empty tint, as that case expects to read back.
            const auto value = [](qint64 v) { return v ? Value(v) : std::nullopt; };
            metadata.cameraRawSettings->incrementalTemperature = value(c.sliders->first);
            metadata.cameraRawSettings->incrementalTint = value(c.sliders->second);
        }
        ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));

        const QString text = SidecarFolder::readText(sidecar);
        for (const QString &part : c.inFile)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << " missing in\n" << text.toStdString();
        for (const QString &part : c.notInFile)
            EXPECT_FALSE(text.contains(part)) << part.toStdString() << " left in\n" << text.toStdString();
        XMPParser parser;
        const std::optional<XMPMetadata> back = parser.parseFile(sidecar);
        ASSERT_TRUE(back && back->cameraRawSettings);
        // The second reading goes through the same sorting into kelvin and relative, so a value
        // written under the wrong name would show up here even if its digits were right.
        expectWhiteBalance(whiteBalanceOf(*back->cameraRawSettings), c.written, "read back");
        EXPECT_EQ(back->basic->rating, 4);
    }
}

} // namespace
} // namespace fq
