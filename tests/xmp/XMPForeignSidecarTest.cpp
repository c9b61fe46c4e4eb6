// Sidecars in the shapes other applications write, edited through the services: each edit reads
// back through our reader, an independent reader (Exiv2's XMP parser) still reads the file with
// no property given twice and every other property at its exact value, a second identical edit
// changes nothing but the dates, and an edit that cannot be made leaves the file byte for byte.
#include "SidecarTestSupport.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <functional>
#include <map>

namespace fq {
namespace {

using test::SidecarFolder;

// --- the shapes ---

QString perNamespaceSidecar()
{
    // One description per namespace, single quotes, an xpacket wrapper and a tool header;
    // properties as attributes on some descriptions and as elements on others.
    return QStringLiteral(
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "\n"
        " <rdf:Description rdf:about=''\n"
        "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
        "  <dc:subject>\n"
        "   <rdf:Bag>\n"
        "    <rdf:li>harbour</rdf:li>\n"
        "    <rdf:li>boats</rdf:li>\n"
        "   </rdf:Bag>\n"
        "  </dc:subject>\n"
        "  <dc:title>\n"
        "   <rdf:Alt>\n"
        "    <rdf:li xml:lang='x-default'>Evening</rdf:li>\n"
        "   </rdf:Alt>\n"
        "  </dc:title>\n"
        " </rdf:Description>\n"
        "\n"
        " <rdf:Description rdf:about=''\n"
        "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
        "  <tiff:Make>Canon</tiff:Make>\n"
        "  <tiff:Orientation>6</tiff:Orientation>\n"
        " </rdf:Description>\n"
        "\n"
        " <rdf:Description rdf:about=''\n"
        "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "  xmp:CreatorTool='Other Editor 2.1'\n"
        "  xmp:Label='Green'\n"
        "  xmp:Rating='3'/>\n"
        "\n"
        " <rdf:Description rdf:about=''\n"
        "  xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
        "  <crs:Exposure2012>+0.333</crs:Exposure2012>\n"
        "  <crs:CropAngle>-1.234567</crs:CropAngle>\n"
        " </rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end='w'?>");
}

// The rating is written as 5.0, so reading it as 5 takes a conversion that accepts a decimal form.
QString compactSidecar()
{
    // Compact attributes with foreign namespaces and a face region whose areas are attributes of
    // structure fields.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "            xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
        "            xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\"\n"
        "            xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\"\n"
        "            xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\"\n"
        "            xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
        "            exif:ExposureTime=\"1/250\"\n"
        "            exif:FNumber=\"28/10\"\n"
        "            photoshop:DateCreated=\"2023-05-01T10:00:00\"\n"
        "            xmp:Rating=\"5.0\">\n"
        "         <mwg-rs:Regions rdf:parseType=\"Resource\">\n"
        "            <mwg-rs:AppliedToDimensions stDim:w=\"6000\" stDim:h=\"4000\" stDim:unit=\"pixel\"/>\n"
        "            <mwg-rs:RegionList>\n"
        "               <rdf:Bag>\n"
        "                  <rdf:li rdf:parseType=\"Resource\">\n"
        "                     <mwg-rs:Name>Anna</mwg-rs:Name>\n"
        "                     <mwg-rs:Type>Face</mwg-rs:Type>\n"
        "                     <mwg-rs:Area stArea:x=\"0.5\" stArea:y=\"0.4\" stArea:w=\"0.1\" stArea:h=\"0.15\" stArea:unit=\"normalized\"/>\n"
        "                  </rdf:li>\n"
        "               </rdf:Bag>\n"
        "            </mwg-rs:RegionList>\n"
        "         </mwg-rs:Regions>\n"
        "      </rdf:Description>\n"
        "   </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

QString xapAttributeSidecar()
{
    // The XMP namespace is bound to the prefix xap instead of xmp, and the description is an empty
    // element with attributes only. A keyword list cannot be an attribute, so adding one means
    // giving this element content or placing another description beside it.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/'\n"
        "   xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'\n"
        "   xap:Rating='4' xap:Label='Blue' photoshop:Credit='Shop'/>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

QString xapElementSidecar()
{
    // The same binding with the values as child elements, so an edit has to replace element text
    // instead of an attribute value. No tiff or crs prefix is declared, so the orientation and
    // develop edits have to bring the declaration along.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
        "   <xap:Rating>4</xap:Rating>\n"
        "   <xap:Label>Blue</xap:Label>\n"
        "   <xap:CreateDate>2004-02-01T10:11:12</xap:CreateDate>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

QString developSidecar()
{
    // A raw developer's sidecar: many develop values at its own precision, a curve as a list of
    // points and a look whose nested parameters are not the image's.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "   xmp:ModifyDate=\"2023-05-01T10:00:00+02:00\"\n"
        "   crs:Version=\"15.3\"\n"
        "   crs:ProcessVersion=\"11.0\"\n"
        "   crs:WhiteBalance=\"Custom\"\n"
        "   crs:Temperature=\"5150\"\n"
        "   crs:Tint=\"+12\"\n"
        "   crs:Exposure2012=\"+0.333\"\n"
        "   crs:Contrast2012=\"-7\"\n"
        "   crs:Highlights2012=\"-64\"\n"
        "   crs:Shadows2012=\"+38\"\n"
        "   crs:Clarity2012=\"+10\"\n"
        "   crs:Vibrance=\"+15\"\n"
        "   crs:Saturation=\"0\"\n"
        "   crs:HasCrop=\"True\"\n"
        "   crs:CropTop=\"0.051234\"\n"
        "   crs:CropAngle=\"-1.234567\"\n"
        "   crs:CameraProfile=\"Adobe Standard\"\n"
        "   crs:HasSettings=\"True\">\n"
        "   <crs:ToneCurvePV2012>\n"
        "    <rdf:Seq>\n"
        "     <rdf:li>0, 0</rdf:li>\n"
        "     <rdf:li>128, 140</rdf:li>\n"
        "     <rdf:li>255, 255</rdf:li>\n"
        "    </rdf:Seq>\n"
        "   </crs:ToneCurvePV2012>\n"
        "   <crs:Look>\n"
        "    <rdf:Description\n"
        "     crs:Name=\"Adobe Color\"\n"
        "     crs:Amount=\"1\">\n"
        "    <crs:Parameters\n"
        "     crs:Version=\"15.3\"\n"
        "     crs:Exposure2012=\"+2.00\"\n"
        "     crs:Dehaze=\"40\"/>\n"
        "    </rdf:Description>\n"
        "   </crs:Look>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

// ModifyDate has a fraction but no zone, and CreateDate stops at the month, so the reader has to
// fill in what is absent.
QString typedElementSidecar()
{
    // Values written as typed literals, and dates in the other forms XMP allows.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about=''\n"
        "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
        "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
        "   <xmp:Rating rdf:datatype='http://www.w3.org/2001/XMLSchema#integer'>3</xmp:Rating>\n"
        "   <xmp:Label rdf:datatype='http://www.w3.org/2001/XMLSchema#string'>Green</xmp:Label>\n"
        "   <xmp:ModifyDate rdf:datatype='http://www.w3.org/2001/XMLSchema#dateTime'>"
        "2023-06-01T20:15:03.00</xmp:ModifyDate>\n"
        "   <xmp:CreateDate>2023-06</xmp:CreateDate>\n"
        "   <tiff:Orientation rdf:datatype='http://www.w3.org/2001/XMLSchema#integer'>6"
        "</tiff:Orientation>\n"
        "   <crs:Exposure2012 rdf:datatype='http://www.w3.org/2001/XMLSchema#decimal'>+0.333"
        "</crs:Exposure2012>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

QString paddedAttributeSidecar()
{
    // The blanks around the rating belong to the attribute value, since XML does not trim it
    // without a DTD, so the reader has to do so before it converts. The dates cover minutes with a
    // zone offset, a bare year, and a fraction of a second without a zone.
    return QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "   xmp:Rating=' 3 ' xmp:ModifyDate='2023-06-01T20:15+02:00' xmp:CreateDate='2023'\n"
        "   xmp:MetadataDate='2023-06-01T20:15:03.5'/>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
}

QString largeKeywordSidecar()
{
    // The items run from keyword 0 to keyword 19999 and are all distinct, so none can be dropped
    // as a duplicate. Exiv2 gives such a bag as one property, so an edit that leaves keywords
    // alone is checked against the whole list as a single text.
    QString items;
    for (int i = 0; i < 20000; ++i)
        items += QStringLiteral("     <rdf:li>keyword %1</rdf:li>\n").arg(i);
    return QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                          " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n"
                          "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
                          "    xmp:Rating='1'>\n"
                          "   <dc:subject>\n"
                          "    <rdf:Bag>\n")
        + items
        + QStringLiteral("    </rdf:Bag>\n"
                         "   </dc:subject>\n"
                         "  </rdf:Description>\n"
                         " </rdf:RDF>\n"
                         "</x:xmpmeta>\n");
}

// A named fixture. Its bytes are made on demand, so each case starts from a fresh buffer, and a
// variant can change the encoded bytes themselves, as the one with the byte-order mark does.
struct Shape {
    const char *name;
    std::function<QByteArray()> bytes;
};

QList<Shape> shapes()
{
    // The inner lambda copies the function pointer, because make is a parameter of the outer
    // lambda and is gone by the time bytes is called.
    const auto utf8 = [](QString (*make)()) { return [make] { return make().toUtf8(); }; };
    return {
        { "one description per namespace", utf8(perNamespaceSidecar) },
        { "compact with a face region", utf8(compactSidecar) },
        { "xap attributes", utf8(xapAttributeSidecar) },
        { "xap elements", utf8(xapElementSidecar) },
        { "develop settings", utf8(developSidecar) },
        { "CRLF line endings",
            [] { return perNamespaceSidecar().replace(u'\n', QStringLiteral("\r\n")).toUtf8(); } },
        { "byte-order mark", [] { return QByteArray("\xEF\xBB\xBF") + developSidecar().toUtf8(); } },
        { "keyword bag of 20,000 items", utf8(largeKeywordSidecar) },
        { "typed element values", utf8(typedElementSidecar) },
        { "padded attribute values", utf8(paddedAttributeSidecar) },
    };
}

// --- the independent reader ---

using Properties = std::map<std::string, std::string>;

// Every property Exiv2's XMP parser reads, key to value; absent when it refuses the packet (a
// property given twice, say).
std::optional<Properties> exiv2Properties(const QByteArray &bytes)
{
    // Asked for here as well as in the fixture's SetUp, so this function does not depend on its
    // caller for it.
    initializeExiv2();
    Exiv2::XmpData data;
    // A non-zero result counts as a refusal. That keeps a packet that does not parse apart from
    // one that parses without properties, which gives an empty map.
    if (Exiv2::XmpParser::decode(data, bytes.toStdString()) != 0)
        return std::nullopt;
    Properties properties;
    // A simple list is one key with one text, while a structure's fields have keys with a path in
    // them, such as Xmp.mwg-rs.Regions/mwg-rs:RegionList[1]/mwg-rs:Name. A change deep inside the
    // face region therefore shows up as a changed entry.
    for (const Exiv2::Xmpdatum &datum : data)
        properties[datum.key()] = datum.toString();
    return properties;
}

// --- the edits ---

struct Edit {
    const char *name;
    std::vector<std::string> keys; // Exiv2 keys the edit may change
    std::function<bool(const QString &image)> apply; // true when it succeeded
    std::function<void(const XMPMetadata &)> check; // on the value read back
};

// Reads the image's metadata anew. The memos are dropped first, so that a value remembered from
// before an edit cannot answer in place of the file. When nothing is found the test is marked as
// failed but goes on with an empty value, whose optional groups a caller must not dereference
// unchecked.
XMPMetadata readBack(const QString &image)
{
    XMPSidecarManager::invalidateAllMemos();
    XMPSidecarManager manager;
    const std::optional<XMPMetadata> metadata = manager.readMetadata(image);
    EXPECT_TRUE(metadata);
    return metadata.value_or(XMPMetadata {});
}

// The edits applied to each shape. Each is applied twice to the same image, so it asks for a fixed
// end state and has to succeed again when the file already has it. The values set here (rating 2,
// Purple, Lighthouse, orientation 8, exposure 1.25) are held by none of the shapes, so a check
// cannot pass on the old content.
QList<Edit> edits()
{
    return {
        { "rating", { "Xmp.xmp.Rating", "Xmp.xmp.ModifyDate" },
            [](const QString &image) { return bool(XMPRatingService().setRating(2, image)); },
            [](const XMPMetadata &m) { EXPECT_EQ(m.basic->rating, 2); } },
        { "label", { "Xmp.xmp.Label", "Xmp.xmp.ModifyDate" },
            [](const QString &image) {
                return bool(XMPRatingService().setColorLabel(QStringLiteral("Purple"), image));
            },
            [](const XMPMetadata &m) { EXPECT_EQ(m.basic->label, QStringLiteral("Purple")); } },
        { "keyword add", { "Xmp.dc.subject" },
            [](const QString &image) {
                // The result tests true on success and then holds a list of keywords. It has to
                // test true on the second run as well, although the keyword is already there.
                return bool(XMPWriter::writeSubjectKeywords({ QStringLiteral("Lighthouse") }, image));
            },
            [](const XMPMetadata &m) {
                // A failed ASSERT leaves this lambda only. It guards the dereference below, while
                // the calling test carries on.
                ASSERT_TRUE(m.dublinCore && m.dublinCore->subject);
                EXPECT_TRUE(m.dublinCore->subject->contains(QStringLiteral("Lighthouse")));
            } },
        { "orientation set", { "Xmp.tiff.Orientation" },
            [](const QString &image) { return bool(XMPWriter::writeOrientation(8, image)); },
            [](const XMPMetadata &m) { EXPECT_EQ(m.tiffOrientation, 8); } },
        { "orientation reset", { "Xmp.tiff.Orientation" },
            [](const QString &image) {
                // Success is expected even where the sidecar never held an orientation, as in the
                // xap shapes, and on the second run, when it is already gone. The image file is
                // just the text "raw", so it has no orientation of its own that the read could
                // fall back to.
                return bool(XMPOrientationService().resetOrientation(image));
            },
            [](const XMPMetadata &m) { EXPECT_FALSE(m.tiffOrientation); } },
        { "develop write", { "Xmp.crs.Exposure2012", "Xmp.xmp.ModifyDate" },
            [](const QString &image) {
                // Starts from what the sidecar holds and changes one field, because the writer is
                // handed a whole metadata value here. The unedited values must still keep their
                // exact text on the way through, such as a crop angle of -1.234567.
                XMPMetadata metadata = readBack(image);
                // A shape without crs properties can read back without settings, and assigning
                // through an empty optional is undefined, so an empty set is made first.
                if (!metadata.cameraRawSettings)
                    metadata.cameraRawSettings = CameraRawSettings {};
                // 1.25 has an exact binary form, so the check after the round trip needs no
                // tolerance.
                metadata.cameraRawSettings->exposure2012 = 1.25;
                return bool(XMPWriter::writeSidecar(metadata, image));
            },
            [](const XMPMetadata &m) { EXPECT_EQ(m.cameraRawSettings->exposure2012, 1.25); } },
    };
}

// The file's text with the ModifyDate values cut out, so that two versions compare equal when they
// differ in the time of writing alone. Other dates, such as the MetadataDate of the padded shape,
// stay in and have to match.
QString withoutDates(const QByteArray &bytes)
{
    // The alternatives are an attribute in double quotes, one in single quotes, and element text,
    // where the start tag may carry attributes such as rdf:datatype. The pattern is static, so it
    // is compiled once for all calls.
    static const QRegularExpression date(
        QStringLiteral("ModifyDate=\"[^\"]*\"|ModifyDate='[^']*'|ModifyDate(?: [^>]*)?>[^<]*<"));
    return QString::fromUtf8(bytes).replace(date, QStringLiteral("ModifyDate"));
}

class XMPForeignSidecarTest : public ::testing::Test
{
protected:
    // Runs before each test and again inside exiv2Properties, so the call has to tolerate being
    // repeated.
    void SetUp() override { initializeExiv2(); }
    SidecarFolder folder;
};

// Crosses ten shapes with six edits, which makes sixty cases. Each case reads the fixture with
// Exiv2, edits it, checks the edit with our own reader, compares the remaining properties through
// Exiv2, and then repeats the edit to see that the text has settled.
TEST_F(XMPForeignSidecarTest, EveryEditOnEveryShapeChangesOnlyWhatItEdits)
{
    int index = 0;
    for (const Shape &shape : shapes()) {
        for (const Edit &edit : edits()) {
            SCOPED_TRACE(std::string(shape.name) + " / " + edit.name);
            // Each case has a subfolder of its own, c0 to c59, since all of them use the same two
            // file names. Writing the image creates the subfolder.
            const QString sub = QStringLiteral("c%1/").arg(index++);
            const QString image = folder.touch(sub + QStringLiteral("IMG_1.CR2"));
            const QByteArray original = shape.bytes();
            const QString sidecar = folder.write(sub + QStringLiteral("IMG_1.xmp"), original);
            const std::optional<Properties> before = exiv2Properties(original);
            ASSERT_TRUE(before) << "the fixture itself must read";
            // The sidecar was written without going through the manager, so anything it remembers
            // is dropped before the edit.
            XMPSidecarManager::invalidateAllMemos();

            ASSERT_TRUE(edit.apply(image));
            const QByteArray once = SidecarFolder::read(sidecar);
            edit.check(readBack(image));
            // The two files are the image and its sidecar. Hidden entries are not listed under
            // this filter and do not count.
            EXPECT_EQ(QDir(folder.file(sub)).entryList(QDir::Files).size(), 2)
                << "no second sidecar";

            const std::optional<Properties> after = exiv2Properties(once);
            ASSERT_TRUE(after) << "Exiv2 refuses the edited file:\n" << once.toStdString();
            // Walks the properties from before the edit. One that the edit adds, such as a
            // ModifyDate where the shape had none, has no entry there and is not compared.
            for (const auto &[key, value] : *before) {
                // Searching backwards from position 0 can match at the start only, so this is a
                // prefix test. Xmp.crs.Exposure2012 covers the image's own exposure, but the one
                // inside the look has a key that begins with Xmp.crs.Look, so it has to stay at
                // +2.00.
                const bool edited = std::any_of(edit.keys.begin(), edit.keys.end(),
                    [&](const std::string &k) { return key.rfind(k, 0) == 0; });
                if (edited)
                    continue;
                // Values are compared as text, so a number written back in another form, such as
                // 0.333 for +0.333, counts as a change.
                const auto found = after->find(key);
                EXPECT_TRUE(found != after->end() && found->second == value)
                    << key << " was " << value << "\n"
                    << once.toStdString();
            }
            // The per-namespace shape holds the same three bytes inside its xpacket header, but
            // not at the start, so this concerns the shape that begins with the mark.
            if (original.startsWith("\xEF\xBB\xBF")) {
                EXPECT_TRUE(once.startsWith("\xEF\xBB\xBF"));
            }
            // The pattern finds a line feed after any character but a carriage return, so a single
            // bare newline brought in by the edit fails the check.
            if (original.contains("\r\n")) {
                EXPECT_FALSE(QString::fromUtf8(once).contains(QRegularExpression(QStringLiteral("[^\r]\n"))))
                    << "line endings stay CRLF";
            }

            // Without this the second edit could rest on what the first one left in memory instead
            // of on the file as written.
            XMPSidecarManager::invalidateAllMemos();
            ASSERT_TRUE(edit.apply(image));
            // The comparison is with the file after the first edit, not with the original: a first
            // edit may change the layout, but repeating it must not.
            EXPECT_EQ(withoutDates(SidecarFolder::read(sidecar)), withoutDates(once))
                << "a second identical edit changed more than the dates";
        }
    }
}

TEST_F(XMPForeignSidecarTest, OtherApplicationsValuesAreReadInTheirForms)
{
    folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString image = folder.file(QStringLiteral("IMG_1.CR2"));
    // The shapes replace each other under one sidecar name, so each read depends on readBack
    // dropping the memos; otherwise the previous shape could answer.
    const auto read = [&](const QString &text) {
        folder.writeText(QStringLiteral("IMG_1.xmp"), text);
        return readBack(image);
    };
    const XMPMetadata perNamespace = read(perNamespaceSidecar());
    EXPECT_EQ(perNamespace.basic->rating, 3);
    EXPECT_EQ(perNamespace.basic->label, QStringLiteral("Green"));
    EXPECT_EQ(perNamespace.tiffOrientation, 6);
    // Equal without a tolerance, because the text and the literal are the same decimal and convert
    // to the same double.
    EXPECT_EQ(perNamespace.cameraRawSettings->cropAngle, -1.234567);
    EXPECT_EQ(perNamespace.dublinCore->subject, (QStringList { "harbour", "boats" }));
    EXPECT_EQ(read(compactSidecar()).basic->rating, 5);
    EXPECT_EQ(read(xapAttributeSidecar()).basic->rating, 4);
    EXPECT_EQ(read(xapElementSidecar()).basic->label, QStringLiteral("Blue"));
    const XMPMetadata develop = read(developSidecar());
    // Each list item holds one point as text, so "128, 140" has to be split into x and y, and the
    // order of the points has to be kept.
    EXPECT_EQ(develop.cameraRawSettings->toneCurvePV2012,
        (QList<QPointF> { { 0, 0 }, { 128, 140 }, { 255, 255 } }));
    EXPECT_EQ(develop.cameraRawSettings->exposure2012, 0.333) << "the look's value must not leak";
    // This rules out the look's 40 and leaves open what an image without a dehaze of its own reads
    // as.
    EXPECT_NE(develop.cameraRawSettings->dehaze, 40.0);

    const XMPMetadata typed = read(typedElementSidecar());
    EXPECT_EQ(typed.basic->rating, 3);
    EXPECT_EQ(typed.basic->label, QStringLiteral("Green"));
    EXPECT_EQ(typed.tiffOrientation, 6);
    EXPECT_EQ(typed.cameraRawSettings->exposure2012, 0.333);
    // Without a zone the text means local time, and the reader returns it in UTC. The expected
    // value takes the same way through local time, so the test does not depend on the machine's
    // time zone.
    EXPECT_EQ(typed.basic->modifyDate,
        QDateTime(QDate(2023, 6, 1), QTime(20, 15, 3), Qt::LocalTime).toUTC());
    // For 2023-06 the day becomes the first of the month and the time midnight.
    EXPECT_EQ(
        typed.basic->createDate, QDateTime(QDate(2023, 6, 1), QTime(0, 0), Qt::LocalTime).toUTC());
    const XMPMetadata padded = read(paddedAttributeSidecar());
    EXPECT_EQ(padded.basic->rating, 3);
    // An offset in the text overrides the local zone: 20:15 at +02:00 is 18:15 in UTC.
    EXPECT_EQ(padded.basic->modifyDate, QDateTime(QDate(2023, 6, 1), QTime(18, 15), Qt::UTC));
    EXPECT_EQ(
        padded.basic->createDate, QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::LocalTime).toUTC());
    // The fraction .5 is half a second, so it has to become 500 milliseconds and not 5.
    EXPECT_EQ(padded.basic->metadataDate,
        QDateTime(QDate(2023, 6, 1), QTime(20, 15, 3, 500), Qt::LocalTime).toUTC());
}

// Neither sidecar has a place for a plain rating. In the first the property is a structure, and in
// the second the prefix xmp already stands for another namespace. The service has to report
// failure rather than overwrite either of them.
TEST_F(XMPForeignSidecarTest, EditsThatCannotBeMadeAreRefusedAndTheFileKept)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        { "rating as a structure",
            QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                           "<xmp:Rating rdf:parseType='Resource'><xmp:Value>3</xmp:Value></xmp:Rating>"
                           "</rdf:Description></rdf:RDF></x:xmpmeta>") },
        { "prefix bound to another namespace",
            QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description rdf:about='' xmlns:xmp='http://example.com/mine/' "
                           "xmp:Mine='1'/></rdf:RDF></x:xmpmeta>") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), c.text);
        const QByteArray before = SidecarFolder::read(sidecar);
        // Both cases use the same file name, so what was remembered about the first must not
        // answer for the second.
        XMPSidecarManager::invalidateAllMemos();
        EXPECT_FALSE(XMPRatingService().setRating(4, image));
        EXPECT_EQ(SidecarFolder::read(sidecar), before);
        // This listing includes hidden files, so a temporary left behind by the refused write
        // would show up as a third entry beside the image and the sidecar.
        EXPECT_EQ(folder.entries().size(), 2);
    }
}

// The naming table of the issue: the writer edits the sidecar the reader found, whatever its case
// or qualified name, and an image never ends with two.
TEST_F(XMPForeignSidecarTest, RatingGoesIntoTheSidecarTheReaderFinds)
{
    // The files are what the folder holds before the edit, the image is the one that gets rated,
    // and the sidecar is the name that must hold the rating afterwards. In the last two cases that
    // name is not among the files, so the edit has to create it. The JPEG gets a qualified name
    // because IMG_1.xmp belongs to the raw beside it.
    const struct {
        const char *name;
        QStringList files;
        const char *image;
        const char *sidecar;
    } cases[] = {
        { "upper-case extension", { "IMG_1.CR2", "IMG_1.XMP" }, "IMG_1.CR2", "IMG_1.XMP" },
        { "qualified raw sidecar", { "IMG_1.CR2", "IMG_1.CR2.xmp" }, "IMG_1.CR2", "IMG_1.CR2.xmp" },
        { "qualified upper case", { "IMG_1.CR2", "IMG_1.CR2.XMP" }, "IMG_1.CR2", "IMG_1.CR2.XMP" },
        { "plain lower case", { "IMG_1.CR2", "IMG_1.xmp" }, "IMG_1.CR2", "IMG_1.xmp" },
        { "none yet", { "IMG_1.CR2" }, "IMG_1.CR2", "IMG_1.xmp" },
        { "JPEG beside its raw", { "IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp" }, "IMG_1.JPG",
            "IMG_1.JPG.xmp" },
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sub = QStringLiteral("n%1/").arg(index++);
        for (const QString &file : c.files) {
            // The comparison ignores case so that the .XMP names get sidecar text too. That text
            // has a rating of 4, so finding 1 later shows that the write went into this file.
            if (file.endsWith(QLatin1String("xmp"), Qt::CaseInsensitive))
                folder.writeText(sub + file, xapAttributeSidecar());
            else
                folder.touch(sub + file);
        }
        const QStringList filesBefore = QDir(folder.file(sub)).entryList(QDir::Files);
        const QString image = folder.file(sub + QLatin1String(c.image));
        ASSERT_TRUE(XMPRatingService().setRating(1, image));
        const QString expected = folder.file(sub + QLatin1String(c.sidecar));
        // Parses the expected path directly, while the lookup and the service's rating below start
        // from the image. Together they show that writer, lookup and reader settle on one file. An
        // unreadable file makes value() throw, which fails the test.
        EXPECT_EQ(XMPParser().parseFile(expected).value().basic->rating, 1);
        EXPECT_EQ(XMPSidecarManager().findSidecar(image), expected);
        // The sidecar's name is taken out of both lists, so cases that edit a file and cases that
        // create one compare alike. With no sidecar at first, both lists come down to IMG_1.CR2;
        // for the JPEG, the raw's IMG_1.xmp has to remain in both.
        QStringList filesAfter = QDir(folder.file(sub)).entryList(QDir::Files);
        filesAfter.removeAll(QLatin1String(c.sidecar));
        QStringList withoutNew = filesBefore;
        withoutNew.removeAll(QLatin1String(c.sidecar));
        EXPECT_EQ(filesAfter, withoutNew) << "only the one sidecar is written";
        EXPECT_EQ(XMPRatingService().rating(image), 1);
    }
}

// Keywords added to a sidecar next to an image with its own packet are seen in the joined read,
// and the image's own keywords stay visible beside them.
TEST_F(XMPForeignSidecarTest, KeywordsOfTheSidecarWinInTheJoinedRead)
{
    // This has to be a real JPEG, because Exiv2 recognises the format by content and writes a
    // packet into it.
    const QString image = folder.writeJPEG(QStringLiteral("IMG_1.jpg"));
    {
        // The block ends the life of the Exiv2 image, so its hold on the file is released before
        // the writer and reader use it.
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(image).toStdString());
        file->readMetadata();
        file->setXmpPacket(
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
            "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:subject><rdf:Bag>"
            "<rdf:li>embedded</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
            "</x:xmpmeta>");
        // Makes writeMetadata store the packet text as set above instead of building one from the
        // parsed properties, so it has to come before that call.
        file->writeXmpFromPacket(true);
        file->writeMetadata();
    }
    // The sidecar begins with a rating of 4 and no keywords, so the writer has to create the list
    // in it.
    folder.writeText(QStringLiteral("IMG_1.xmp"), xapAttributeSidecar());
    const auto added = XMPWriter::writeSubjectKeywords({ QStringLiteral("added") }, image);
    ASSERT_TRUE(added);
    // The result names the added keyword alone, without the one in the image's own packet.
    EXPECT_EQ(*added, QStringList { QStringLiteral("added") });
    const XMPMetadata joined = readBack(image);
    ASSERT_TRUE(joined.dublinCore && joined.dublinCore->subject);
    // The image's keywords come first and the sidecar's follow. The rating below can come from the
    // sidecar only, since the embedded packet has none.
    EXPECT_EQ(*joined.dublinCore->subject, (QStringList { "embedded", "added" }));
    EXPECT_EQ(joined.basic->rating, 4);
}

} // namespace
} // namespace fq
