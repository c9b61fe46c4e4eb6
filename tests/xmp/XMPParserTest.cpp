/*
 * Checks how XMP packet text becomes an XMPMetadata value: which properties are recognised, how
 * their text is converted, and which input is refused as a whole. Most tests build a packet with
 * packet(), run it through parsed(), which uses a fresh parser per call, and compare the optional
 * records and fields of the result. Tests of failure, parser reuse, file input or namespace
 * checking drive an XMPParser directly, and the last ones call its static helpers without a
 * packet. The tests share no state, so they can run in any order.
 */
#include "xmp/XMPParser.h"

#include "xmp/XMPVocabulary.h"

#include "XMPTestPrinting.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>

#include <functional>

namespace fq {
namespace {

// A packet as other applications write it: every namespace the parser dispatches on is declared
// on the description; `attributes` go into its start tag, `body` between its tags.
QString packet(const QString &attributes, const QString &body = QString())
{
    // Both arguments are inserted as raw XML, so a caller escapes its own text, for example "A
    // &amp; B" for the value "A & B". The attributes follow the declarations inside the same start
    // tag, which lets a test bind one more prefix there and use it at once.
    return QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"\n"
                          "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                          "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                          "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                          "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                          "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
                          "    xmlns:tw=\"")
        + QString(XMPNamespace::tarnwick) + QStringLiteral("\"\n    ") + attributes
        + QStringLiteral(">\n") + body
        + QStringLiteral(
            "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
}

// Parses text that is expected to be accepted. It uses EXPECT because gtest's ASSERT macros need a
// function returning void; on a refusal the failure is recorded with the packet text and the
// caller receives an empty XMPMetadata. Callers therefore assert that a record exists before they
// dereference it where its presence is in question.
XMPMetadata parsed(const QString &text)
{
    XMPParser parser;
    std::optional<XMPMetadata> metadata = parser.parse(text);
    EXPECT_TRUE(metadata) << qPrintable(text);
    return metadata.value_or(XMPMetadata {});
}

// Expected value for date texts without a zone, which the parser takes as local time. The defaults
// supply midnight, so local(2023, 6, 1) stands for "2023-06-01" at 00:00.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Expected value for texts with a zone. The offset has to be worked in by hand: 10:11:12+02:00 is
// written here as 8:11:12.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(XMPParserTest, IdentityAloneYieldsDefaultDevelopSettingsAndNoOtherRecords)
{
    const XMPMetadata m = parsed(packet(QStringLiteral("tw:AssetID=\"  A1B2 \"")));
    EXPECT_EQ(m.twAssetID, QStringLiteral("A1B2"));
    ASSERT_TRUE(m.cameraRawSettings);
    EXPECT_EQ(m.cameraRawSettings->exposure2012, 0.0);
    EXPECT_EQ(m.cameraRawSettings->brightness, 50.0);
    EXPECT_FALSE(m.cameraRawSettings->exposure);
    EXPECT_FALSE(m.photoshop || m.iptc || m.dublinCore || m.basic);
    EXPECT_EQ(m.source, XMPSource::None);
    EXPECT_FALSE(m.tiffOrientation);
    // The raw text is kept exactly as given, including the padding around the identity that
    // twAssetID drops.
    EXPECT_EQ(m.rawXML, packet(QStringLiteral("tw:AssetID=\"  A1B2 \"")));
}

TEST(XMPParserTest, BlankIdentityIsNotStored)
{
    // The character reference &#xA; survives attribute normalization as a real newline, so this
    // value is whitespace only and trims to nothing.
    EXPECT_FALSE(parsed(packet(QStringLiteral("tw:AssetID=\" &#xA; \""))).twAssetID);
    // Exact case only for the own property.
    EXPECT_FALSE(parsed(packet(QStringLiteral("tw:assetID=\"x\""))).twAssetID);
}

// A description with neither attributes nor children does not bring the default develop record
// into being, yet the parse succeeds and keeps the text.
TEST(XMPParserTest, EmptyDescriptionHasNoDevelopSettings)
{
    const QString text = QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                        "<rdf:Description/></rdf:RDF></x:xmpmeta>");
    const XMPMetadata m = parsed(text);
    EXPECT_FALSE(m.cameraRawSettings);
    EXPECT_EQ(m.rawXML, text);
}

// Attribute-form camera-raw readings, one property each.
TEST(XMPParserTest, CameraRawAttributeReadings)
{
    using Check = std::function<void(const CameraRawSettings &)>;
    // One row: the attribute text placed in the description and a check that runs on the resulting
    // develop record. A function is needed because the checked fields differ in type.
    struct Case {
        const char *attribute;
        Check check;
    };
    // Numbers in attributes must fill the whole text. A sign and an exponent are accepted, so
    // "-1.25e0" gives -1.25, but a decimal comma or a leading space makes the text unreadable.
    // Integer properties refuse "5500.0" and numbers too large to hold. Flags take "true" in
    // several letter cases as well as "1", while "yes" does not switch one on.
    const Case cases[] = {
        { "crs:Exposure2012=\"+0.50\"", [](const auto &s) { EXPECT_EQ(s.exposure2012, 0.5); } },
        { "crs:exposure2012=\"+0.50\"", [](const auto &s) { EXPECT_EQ(s.exposure2012, 0.5); } },
        { "crs:Exposure2012=\"-1.25e0\"", [](const auto &s) { EXPECT_EQ(s.exposure2012, -1.25); } },
        { "crs:Exposure2012=\"0,5\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Exposure2012=\" 0.5\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Exposure2012=\"\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        // Non-finite reals are no values at all.
        { "crs:Exposure2012=\"nan\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Exposure2012=\"inf\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Exposure2012=\"-Infinity\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Exposure2012=\"1e999\"", [](const auto &s) { EXPECT_FALSE(s.exposure2012); } },
        { "crs:Temperature=\"5500\"", [](const auto &s) { EXPECT_EQ(s.temperature, 5500); } },
        { "crs:Temperature=\"5500.0\"", [](const auto &s) { EXPECT_FALSE(s.temperature); } },
        { "crs:Temperature=\"5500\" crs:Tint=\"-12\"", [](const auto &s) { EXPECT_EQ(s.tint, -12); } },
        { "crs:Temperature=\"5500\" crs:Tint=\"+3\"", [](const auto &s) { EXPECT_EQ(s.tint, 3); } },
        { "crs:IncrementalTemperature=\"-20\" crs:IncrementalTint=\"+3\"", [](const auto &s) {
             // The incremental pair has fields of its own; filling them must not make the absolute
             // temperature and tint look set.
             EXPECT_EQ(s.incrementalTemperature, -20);
             EXPECT_EQ(s.incrementalTint, 3);
             EXPECT_FALSE(s.temperature || s.tint);
         } },
        { "crs:Tint=\"99999999999999999999\"", [](const auto &s) { EXPECT_FALSE(s.tint); } },
        { "crs:WhiteBalance=\"Custom\"",
            [](const auto &s) { EXPECT_EQ(s.whiteBalance, QStringLiteral("Custom")); } },
        { "crs:WhiteBalance=\"A &amp; B\"",
            [](const auto &s) { EXPECT_EQ(s.whiteBalance, QStringLiteral("A & B")); } },
        { "crs:HasCrop=\"True\"", [](const auto &s) { EXPECT_TRUE(s.hasCrop); } },
        { "crs:HasCrop=\"TRUE\"", [](const auto &s) { EXPECT_TRUE(s.hasCrop); } },
        { "crs:HasCrop=\"1\"", [](const auto &s) { EXPECT_TRUE(s.hasCrop); } },
        { "crs:HasCrop=\"yes\"", [](const auto &s) { EXPECT_FALSE(s.hasCrop); } },
        { "crs:ConvertToGrayscale=\"0\"",
            [](const auto &s) { EXPECT_EQ(s.convertToGrayscale, false); } },
        { "crs:ConvertToGrayscale=\"true\"",
            [](const auto &s) { EXPECT_EQ(s.convertToGrayscale, true); } },
        { "crs:ToneCurvePV2012=\"0, 0, 255, 255\"",
            [](const auto &s) {
                // The flat form is a run of x and y numbers separated by a comma and a space, so
                // four numbers make two points. The next row leaves out the spaces and gives no
                // curve.
                EXPECT_EQ(s.toneCurvePV2012, (QList<QPointF> { { 0, 0 }, { 255, 255 } }));
            } },
        { "crs:ToneCurvePV2012=\"0,0,255,255\"",
            [](const auto &s) { EXPECT_FALSE(s.toneCurvePV2012); } },
        { "crs:ToneCurve=\"0, 0, x, 5, 128, 130, 255\"",
            [](const auto &s) {
                // Numbers are paired first and judged afterwards: "x, 5" is dropped as a pair and
                // does not shift the ones behind it, and the last 255 has no partner, so only (0,
                // 0) and (128, 130) remain.
                EXPECT_EQ(s.toneCurve, (QList<QPointF> { { 0, 0 }, { 128, 130 } }));
            } },
        { "crs:ToneCurve=\"0\"", [](const auto &s) { EXPECT_FALSE(s.toneCurve); } },
        { "crs:FQDensity=\"12\"", [](const auto &s) { EXPECT_EQ(s.density, 12); } },
        { "crs:fqDensity=\"12\"", [](const auto &s) { EXPECT_EQ(s.density, 12); } },
        { "crs:FQStraighten=\"-0.250\"", [](const auto &s) { EXPECT_EQ(s.fqStraighten, -0.25); } },
        { "crs:FQLUTEnabled=\"False\"", [](const auto &s) { EXPECT_EQ(s.lutEnabled, false); } },
        { "crs:FQColorWheelsEnabled=\"True\"",
            [](const auto &s) { EXPECT_EQ(s.wheelsEnabled, true); } },
        { "crs:FQCurve=\"opaque;text\"",
            [](const auto &s) { EXPECT_EQ(s.fqCurve, QStringLiteral("opaque;text")); } },
        // Published names the parser does not read stay at their defaults.
        { "crs:HueAdjustmentRed=\"10\"", [](const auto &s) { EXPECT_FALSE(s.hueAdjustmentRed); } },
        { "crs:ToneCurvePV2012Red=\"0, 0, 255, 255\"",
            [](const auto &s) { EXPECT_FALSE(s.toneCurvePV2012Red); } },
        { "crs:Orientation=\"6\"", [](const auto &s) { EXPECT_FALSE(s.orientation); } },
        // Names in other namespaces never touch the develop record.
        { "xmp:Exposure2012=\"3\"", [](const auto &s) { EXPECT_EQ(s.exposure2012, 0.0); } },
    };
    for (const Case &c : cases) {
        // Adds the attribute to any failure message raised below, since the checks themselves do
        // not say which row they belong to.
        SCOPED_TRACE(c.attribute);
        const XMPMetadata m = parsed(packet(QString::fromUtf8(c.attribute)));
        // Guards the dereference in the next step. A failure here leaves the whole test, so later
        // rows are not run.
        ASSERT_TRUE(m.cameraRawSettings);
        c.check(*m.cameraRawSettings);
    }
}

TEST(XMPParserTest, PropertiesAreDispatchedByTheUriTheirPrefixIsBoundTo)
{
    // The packet already binds crs to this same URI, so two prefixes lead to one namespace here.
    // Dispatch must follow the URI and not the spelling of the prefix.
    const QString ns1
        = QStringLiteral("xmlns:ns1=\"http://ns.adobe.com/camera-raw-settings/1.0/\"");
    // ns1 is bound to the camera-raw URI, so the property is read in either form (issue 8).
    const XMPMetadata element
        = parsed(packet(ns1, QStringLiteral("<ns1:Exposure2012> 1.5 </ns1:Exposure2012>")));
    // Element text is trimmed before conversion, which is why " 1.5 " is read here although a
    // padded real in an attribute is not.
    EXPECT_EQ(element.cameraRawSettings->exposure2012, 1.5);
    const XMPMetadata attribute = parsed(packet(ns1 + QStringLiteral(" ns1:Exposure2012=\"1.5\"")));
    EXPECT_EQ(attribute.cameraRawSettings->exposure2012, 1.5);
    // The old "xap" prefix of the xmp namespace, as camera shops still write it.
    const QString xap = QStringLiteral("xmlns:xap=\"http://ns.adobe.com/xap/1.0/\"");
    // Both xmp and xap are bound to the same URI in this packet, and the rating has to land in the
    // basic record as if it were written xmp:Rating.
    const XMPMetadata old = parsed(packet(xap + QStringLiteral(" xap:Rating=\"4\"")));
    ASSERT_TRUE(old.basic);
    EXPECT_EQ(old.basic->rating, 4);

    // IPTC Core is known by URI only, in either form.
    const XMPMetadata iptcAttribute
        = parsed(packet(QStringLiteral("Iptc4xmpCore:City=\"Rome\"")));
    ASSERT_TRUE(iptcAttribute.iptc);
    EXPECT_EQ(iptcAttribute.iptc->city, QStringLiteral("Rome"));
    const XMPMetadata iptc
        = parsed(packet(QString(), QStringLiteral("<Iptc4xmpCore:City>Rome</Iptc4xmpCore:City>")));
    ASSERT_TRUE(iptc.iptc);
    EXPECT_EQ(iptc.iptc->city, QStringLiteral("Rome"));

    // A prefix nobody declared still dispatches by its text.
    const QString undeclared
        = QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                         "<rdf:Description "
                         "crs:Exposure2012=\"0.75\"><xmp:Rating>4</xmp:Rating></rdf:Description></"
                         "rdf:RDF></x:xmpmeta>");
    // Neither crs nor xmp is declared in this text. A strict namespace-aware reader would report
    // an error, while this parser falls back on the prefix text in both the attribute and the
    // element form.
    const XMPMetadata lenient = parsed(undeclared);
    EXPECT_EQ(lenient.cameraRawSettings->exposure2012, 0.75);
    ASSERT_TRUE(lenient.basic);
    EXPECT_EQ(lenient.basic->rating, 4);
}

// Elements are often indented across lines, so whitespace around their text is not part of the
// value. Text in an attribute is kept as written, so " Vivid " retains both spaces.
TEST(XMPParserTest, ElementValuesAreTrimmedAndAttributeValuesAreNot)
{
    const XMPMetadata m = parsed(packet(QStringLiteral("crs:LookName=\" Vivid \""),
        QStringLiteral("<crs:CameraProfile>\n   Neutral\n  </crs:CameraProfile>"
                       "<crs:Temperature>\n 4800 </crs:Temperature>")));
    EXPECT_EQ(m.cameraRawSettings->lookName, QStringLiteral(" Vivid "));
    EXPECT_EQ(m.cameraRawSettings->cameraProfile, QStringLiteral("Neutral"));
    EXPECT_EQ(m.cameraRawSettings->temperature, 4800);
}

TEST(XMPParserTest, NamespaceRecordsAndTheirFields)
{
    // The names mix upper and lower case in the first letter, as in xmp:rating, dc:Title and
    // Iptc4xmpCore:headline, and both spellings reach the same field. The unknown photoshop name
    // is passed over without disturbing the properties around it.
    const XMPMetadata m = parsed(packet(
        QStringLiteral(
            "photoshop:ColorMode=\"3\" photoshop:iCCProfile=\"sRGB\" photoshop:Credit=\"Ann\" "
            "photoshop:Unknown=\"x\" xmp:CreatorTool=\"Tool 1\" xmp:Label=\"Red\" xmp:rating=\"2\" "
            "dc:Title=\"Plain\" dc:rights=\"(c)\""),
        QStringLiteral("<photoshop:Source>Scan</photoshop:Source>"
                       "<Iptc4xmpCore:CopyrightNotice>Ann 2024</Iptc4xmpCore:CopyrightNotice>"
                       "<Iptc4xmpCore:headline>Head</Iptc4xmpCore:headline>"
                       "<Iptc4xmpCore:Keywords>a, b</Iptc4xmpCore:Keywords>")));
    ASSERT_TRUE(m.photoshop);
    EXPECT_EQ(m.photoshop->colorMode, QStringLiteral("3"));
    EXPECT_EQ(m.photoshop->iccProfile, QStringLiteral("sRGB"));
    EXPECT_EQ(m.photoshop->credit, QStringLiteral("Ann"));
    EXPECT_EQ(m.photoshop->source, QStringLiteral("Scan"));
    // The packet has no history property, so the field stays without a value although its record
    // exists.
    EXPECT_FALSE(m.photoshop->history);
    ASSERT_TRUE(m.basic);
    EXPECT_EQ(m.basic->creatorTool, QStringLiteral("Tool 1"));
    EXPECT_EQ(m.basic->label, QStringLiteral("Red"));
    EXPECT_EQ(m.basic->rating, 2);
    ASSERT_TRUE(m.dublinCore);
    EXPECT_EQ(m.dublinCore->title, QStringLiteral("Plain"));
    EXPECT_EQ(m.dublinCore->rights, QStringLiteral("(c)"));
    ASSERT_TRUE(m.iptc);
    EXPECT_EQ(m.iptc->copyright, QStringLiteral("Ann 2024"));
    EXPECT_EQ(m.iptc->headline, QStringLiteral("Head"));
    // Plain element text is split at the commas just as an attribute would be, and the space after
    // the comma is removed.
    EXPECT_EQ(m.iptc->keywords, (QStringList { "a", "b" }));

    // A member record exists as soon as its namespace appears, known property or not.
    const XMPMetadata unknown = parsed(packet(QStringLiteral("photoshop:Whatever=\"1\"")));
    EXPECT_TRUE(unknown.photoshop);
    EXPECT_FALSE(unknown.photoshop->colorMode);
}

TEST(XMPParserTest, Lists)
{
    // One row: a label for failure messages, the two parts handed to packet(), and a check on the
    // whole result, because the lists live in different records.
    struct Case {
        const char *name;
        QString attributes;
        QString body;
        std::function<void(const XMPMetadata &)> check;
    };
    // A list can come as an rdf container or as flat text, and the field decides what becomes of
    // the items: string lists keep them apart, a title takes the first one, a creator joins them
    // and a tone curve turns each into a point.
    const Case cases[] = {
        { "subject bag skips blank items", {},
            "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>  </rdf:li><rdf:li> b "
            "</rdf:li></rdf:Bag></dc:subject>",
            [](const XMPMetadata &m) {
                // The middle item holds only spaces and is skipped, and " b " is trimmed.
                EXPECT_EQ(m.dublinCore->subject, (QStringList { "a", "b" }));
            } },
        { "subject attribute is a comma list", "dc:subject=\"a, b,,c\"", {},
            [](const XMPMetadata &m) {
                // Flat text is split at each comma and the parts are trimmed, but empty parts are
                // kept: "a, b,,c" gives four entries, the third of them empty. That differs from
                // the bag above, where blank items disappear.
                EXPECT_EQ(m.dublinCore->subject, (QStringList { "a", "b", "", "c" }));
            } },
        { "title alternative takes the first", {},
            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">One</rdf:li><rdf:li "
            "xml:lang=\"it\">Uno</rdf:li>"
            "</rdf:Alt></dc:title>",
            [](const XMPMetadata &m) { EXPECT_EQ(m.dublinCore->title, QStringLiteral("One")); } },
        { "creator sequence is joined", {},
            "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>",
            [](const XMPMetadata &m) {
                // The creator is a single string, so the items of the sequence are joined with a
                // comma and a space in document order.
                EXPECT_EQ(m.dublinCore->creator, QStringLiteral("Ann, Bob"));
            } },
        { "iptc keywords bag", {},
            "<Iptc4xmpCore:Keywords><rdf:Bag><rdf:li>x</rdf:li><rdf:li>y</rdf:li></rdf:Bag></"
            "Iptc4xmpCore:Keywords>",
            [](const XMPMetadata &m) {
                EXPECT_EQ(m.iptc->keywords, (QStringList { "x", "y" }));
            } },
        { "tone curve as a sequence of points", {},
            "<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>x</rdf:li>"
            "<rdf:li>255,250.5</rdf:li></rdf:Seq></crs:ToneCurvePV2012>",
            [](const XMPMetadata &m) {
                // Each item is one point of its own. The item "x" is skipped, and "255,250.5" is
                // read without a space after the comma, which the flat attribute form would not
                // accept.
                EXPECT_EQ(m.cameraRawSettings->toneCurvePV2012,
                    (QList<QPointF> { QPointF(0, 0), QPointF(255, 250.5) }));
            } },
        { "tone curve sequence without a readable point", {},
            "<crs:ToneCurve><rdf:Seq><rdf:li>a, b</rdf:li></rdf:Seq></crs:ToneCurve>",
            [](const XMPMetadata &m) { EXPECT_FALSE(m.cameraRawSettings->toneCurve); } },
        { "empty bag changes nothing", "dc:subject=\"kept\"", "<dc:subject><rdf:Bag/></dc:subject>",
            [](const XMPMetadata &m) {
                // The attribute is applied before the child element. A container without items
                // supplies no value, so it must not clear the list stored earlier.
                EXPECT_EQ(m.dublinCore->subject, (QStringList { "kept" }));
            } },
        { "item text after the last child element counts", {},
            "<dc:subject><rdf:Bag><rdf:li>lost<x:y/>kept</rdf:li><rdf:li><x:z>inner</x:z></"
            "rdf:li></rdf:Bag>"
            "</dc:subject>",
            [](const XMPMetadata &m) {
                // A child element restarts the collected text, so "lost" is dropped and "kept"
                // remains. The second item has text only inside its child, counts as blank and is
                // skipped.
                EXPECT_EQ(m.dublinCore->subject, (QStringList { "kept" }));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(parsed(packet(c.attributes, c.body)));
    }
}

TEST(XMPParserTest, TiffOrientationKeepsOnlyCodesOneToEight)
{
    // An empty expectation means the value was refused. The bounds 1 and 8 are tested along with
    // their outer neighbours 0 and 9, and "6.0" shows that a real is not accepted.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        { "6", 6 },
        { "1", 1 },
        { "8", 8 },
        { "9", {} },
        { "0", {} },
        { "6.0", {} },
        { "x", {} },
        { "", {} },
    };
    // Runs each value in both attribute and element form, since the two reach the parser by
    // different paths and must agree.
    for (const auto &[value, expected] : cases) {
        const XMPMetadata attribute = parsed(packet(
            QStringLiteral("tiff:Orientation=\"") + QString::fromUtf8(value) + QLatin1Char('"')));
        EXPECT_EQ(attribute.tiffOrientation, expected) << value;
        const XMPMetadata element = parsed(packet({},
            QStringLiteral("<tiff:Orientation>") + QString::fromUtf8(value)
                + QStringLiteral("</tiff:Orientation>")));
        EXPECT_EQ(element.tiffOrientation, expected) << value;
    }
    // An invalid later value keeps the earlier one.
    const XMPMetadata both = parsed(packet(QStringLiteral("tiff:Orientation=\"3\""),
        QStringLiteral("<tiff:Orientation>9</tiff:Orientation>")));
    // The element comes after the attribute in reading order. Its 9 is out of range and leaves the
    // 3 in place, unlike an unreadable metadata date, which clears the earlier one.
    EXPECT_EQ(both.tiffOrientation, 3);
}

TEST(XMPParserTest, RatingAndMetadataDate)
{
    // Ratings are not limited to a range: 7 and -1 are stored as they stand.
    EXPECT_EQ(parsed(packet(QStringLiteral("xmp:Rating=\"7\""))).basic->rating, 7);
    EXPECT_EQ(parsed(packet(QStringLiteral("xmp:Rating=\"-1\""))).basic->rating, -1);
    EXPECT_FALSE(parsed(packet(QStringLiteral("xmp:Rating=\"x\""))).basic->rating);
    // Padded as some applications write it, and as a real.
    EXPECT_EQ(parsed(packet(QStringLiteral("xmp:Rating=\" 3 \""))).basic->rating, 3);
    // A rating is trimmed even in attribute form and may be written as a real, so "4.0" gives 4.
    // Other integer properties, such as crs:Temperature, refuse that spelling.
    EXPECT_EQ(parsed(packet(QStringLiteral("xmp:Rating=\"\t4.0\n\""))).basic->rating, 4);
    EXPECT_FALSE(parsed(packet(QStringLiteral("xmp:Rating=\" \""))).basic->rating);

    const XMPMetadata dated
        = parsed(packet(QStringLiteral("xmp:MetadataDate=\"2024-03-05T10:11:12.250Z\"")));
    EXPECT_EQ(dated.metadataDate, utc(2024, 3, 5, 10, 11, 12, 250));
    // The date is held both in the basic record and at the top level, and the two copies must stay
    // equal.
    EXPECT_EQ(dated.metadataDate, dated.basic->metadataDate);

    // An unreadable date replaces an earlier one with nothing, in both places.
    const XMPMetadata broken
        = parsed(packet(QStringLiteral("xmp:MetadataDate=\"2024-03-05T10:11:12Z\""),
            QStringLiteral("<xmp:metadataDate>soon</xmp:metadataDate>")));
    // The record itself survives the unreadable date; only the date within it is emptied.
    ASSERT_TRUE(broken.basic);
    EXPECT_FALSE(broken.basic->metadataDate);
    EXPECT_FALSE(broken.metadataDate);
}

TEST(XMPParserTest, DateForms)
{
    // Texts with a zone are compared as moments: 10:11:12.5-01:30 is 11:41:12.500 UTC, and
    // 20:15-05:30 falls on the next day at 01:45. Fractions beyond milliseconds are cut and not
    // rounded, so .987654321 gives 987. Missing parts default to the first month, first day or
    // midnight, but an hour without minutes is refused, as are impossible dates and trailing text.
    const std::pair<const char *, std::optional<QDateTime>> cases[] = {
        { "2024-03-05T10:11:12Z", utc(2024, 3, 5, 10, 11, 12) },
        { "2024-03-05T10:11:12.345Z", utc(2024, 3, 5, 10, 11, 12, 345) },
        { "2024-03-05T10:11:12+02:00", utc(2024, 3, 5, 8, 11, 12) },
        { "2024-03-05T10:11:12.5-01:30", utc(2024, 3, 5, 11, 41, 12, 500) },
        { " 2024-03-05T10:11:12Z\n", utc(2024, 3, 5, 10, 11, 12) },
        { "2024-03-05T10:11:12.345", local(2024, 3, 5, 10, 11, 12, 345) },
        { "2024-03-05T10:11:12", local(2024, 3, 5, 10, 11, 12) },
        { "2024-03-05T10:11", local(2024, 3, 5, 10, 11) },
        { "2024-03-05", local(2024, 3, 5) },
        { "2024:03:05 10:11:12", local(2024, 3, 5, 10, 11, 12) },
        { "2024:03:05", local(2024, 3, 5) },
        // The other forms XMP allows, as other applications write them.
        { "2023-06-01T20:15:03.00", local(2023, 6, 1, 20, 15, 3) },
        { "2023-06-01T20:15:03.5", local(2023, 6, 1, 20, 15, 3, 500) },
        { "2023-06-01T20:15:03.123456", local(2023, 6, 1, 20, 15, 3, 123) },
        { "2023-06-01T20:15:03.987654321Z", utc(2023, 6, 1, 20, 15, 3, 987) },
        { "2023-06-01T20:15+02:00", utc(2023, 6, 1, 18, 15, 0) },
        { "2023-06-01T20:15Z", utc(2023, 6, 1, 20, 15, 0) },
        { "2023-06-01T20:15-05:30", utc(2023, 6, 2, 1, 45, 0) },
        { "2023-06", local(2023, 6, 1) },
        { "2023", local(2023, 1, 1) },
        { "2023-06-01T20:15:03.+02:00", std::nullopt },
        { "2023-06-01T20", std::nullopt },
        { "2023-06-01Z", std::nullopt },
        { "2023-13", std::nullopt },
        { "2023-6-1", std::nullopt },
        { "23", std::nullopt },
        { "2023-06-01T20:15+24:00", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "2024-02-30", std::nullopt },
        { "2024-03-05T25:00:00Z", std::nullopt },
        { "05/03/2024", std::nullopt },
        { "2024-03-05 10:11:12", std::nullopt },
        { "2024-03-05T10:11:12Zjunk", std::nullopt },
    };
    // parseDate is static and returns an empty optional for text it cannot read, so no packet is
    // needed for these rows.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(XMPParser::parseDate(QString::fromUtf8(text)), expected) << text;
}

// The parse tells in the same pass what a namespace-aware XML reader would: whether every prefix
// is bound and no attribute is given twice under two prefixes of one namespace. The value read is
// the same either way.
TEST(XMPParserTest, NamespaceWellFormedAnswersAsANamespaceAwareReader)
{
    // The wellFormed column states the expected answer by hand, and the loop compares it with Qt's
    // own reader as well, so a wrong entry in the table shows up too.
    const struct {
        const char *name;
        QString text;
        bool wellFormed;
    } cases[] = {
        { "all bound", packet(QStringLiteral("xmp:Rating=\"3\"")), true },
        { "attribute of an undeclared prefix",
            packet(QStringLiteral("xmp:Rating=\"3\" exif:FNumber=\"28/10\"")), false },
        { "element of an undeclared prefix",
            packet(QStringLiteral("xmp:Rating=\"3\""), QStringLiteral("<aux:Lens>50mm</aux:Lens>")),
            false },
        { "one property under two prefixes of its namespace",
            packet(QStringLiteral("xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\" "
                                  "xap:Rating=\"4\"")),
            false },
        { "rdf undeclared",
            QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
                           "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/></rdf:RDF>"
                           "</x:xmpmeta>"),
            false },
    };
    for (const auto &c : cases) {
        XMPParser parser;
        const std::optional<XMPMetadata> value = parser.parse(c.text);
        // Namespace trouble alone must not make the parse fail; it is reported separately through
        // namespaceWellFormed().
        ASSERT_TRUE(value) << c.name << ": the lenient reading still reads it";
        EXPECT_EQ(parser.namespaceWellFormed(), c.wellFormed) << c.name;
        // QXmlStreamReader processes namespaces by default and reports an unbound prefix or a
        // doubled attribute as an error. The loop ends on an error too, because atEnd() is then
        // true.
        QXmlStreamReader reader(c.text);
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_EQ(parser.namespaceWellFormed(), !reader.hasError()) << c.name;
        ASSERT_TRUE(value->basic) << c.name;
        // The packet with two prefixes gives the rating as both 3 and 4. Either is accepted, so
        // the test does not fix which one wins.
        EXPECT_TRUE(value->basic->rating == 3 || value->basic->rating == 4) << c.name;
    }
    XMPParser parser;
    // A failed parse must also answer false here, and not keep a default or an earlier result.
    EXPECT_FALSE(parser.parse(QStringLiteral("<x:xmpmeta")));
    EXPECT_FALSE(parser.namespaceWellFormed());
}

// A description or a field inside a property value (a structure such as another application's
// look, with its own parameters) describes that structure, not the image. Taking its fields as the
// image's would hand a later write another profile's version or grayscale switch to store.
TEST(XMPParserTest, StructureFieldsAreNotTheImagesProperties)
{
    // The outer properties stand before, between and after the structures. Look nests one
    // description in another, while Preset uses parseType="Resource" and holds its fields directly
    // without a description, so depth has to be tracked for both forms.
    const XMPMetadata m
        = parsed(packet(QStringLiteral("crs:Version=\"15.4\" crs:ConvertToGrayscale=\"True\""),
            QStringLiteral(
                "<xmp:Rating>2</xmp:Rating>"
                "<dc:source><rdf:Description xmp:Label=\"Blue\"/></dc:source>"
                "<crs:Look><rdf:Description crs:Name=\"Color\" crs:Amount=\"1\">"
                "<crs:Group><rdf:Alt><rdf:li xml:lang=\"x-default\">Profiles</rdf:li></rdf:Alt>"
                "</crs:Group>"
                "<crs:Parameters><rdf:Description crs:Version=\"14.0\" "
                "crs:ConvertToGrayscale=\"False\" crs:CameraProfile=\"Other\">"
                "<crs:Exposure2012>3</crs:Exposure2012>"
                "</rdf:Description></crs:Parameters></rdf:Description></crs:Look>"
                "<crs:Preset rdf:parseType=\"Resource\"><crs:Tint>40</crs:Tint>"
                "<dc:subject><rdf:Bag><rdf:li>inner</rdf:li></rdf:Bag></dc:subject></crs:Preset>"
                "<crs:Temperature>5000</crs:Temperature>"
                "<dc:subject><rdf:Bag><rdf:li>outer</rdf:li></rdf:Bag></dc:subject>")));
    EXPECT_EQ(m.basic->rating, 2);
    EXPECT_FALSE(m.basic->label);
    // The reference points into m, which lives to the end of the test.
    const CameraRawSettings &s = *m.cameraRawSettings;
    EXPECT_EQ(s.version, QStringLiteral("15.4"));
    EXPECT_EQ(s.convertToGrayscale, true);
    EXPECT_FALSE(s.cameraProfile);
    // The value 3 sits inside Parameters, so the image keeps the default of 0.0.
    EXPECT_EQ(s.exposure2012, 0.0);
    // The tint of 40 belongs to Preset. No inner description marks that structure, only the
    // property element around it.
    EXPECT_FALSE(s.tint);
    EXPECT_EQ(s.temperature, 5000) << "the image's properties after a structure are read";
    // The bag inside Preset has the same name as the image's own list. Only the outer bag may fill
    // it, with neither replacement nor merging of "inner".
    EXPECT_EQ(m.dublinCore->subject, QStringList { QStringLiteral("outer") });
}

TEST(XMPParserTest, MalformedOrUnsafeInputGivesNothing)
{
    // Refusal is all or nothing. In "error after properties" a valid rating has been seen before
    // the broken tags, and it must still not be returned. Both rows with a document type are
    // refused, whether the entity is internal or external.
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        { "empty", QString() },
        { "not xml", QStringLiteral("just some text") },
        { "truncated", packet(QStringLiteral("crs:Exposure2012=\"1\"")).left(300) },
        { "mismatched tags", packet({}, QStringLiteral("<xmp:Rating>3</xmp:Label>")) },
        { "error after properties",
            packet(QStringLiteral("xmp:Rating=\"3\""), QStringLiteral("<a><b></a>")) },
        { "undefined entity", packet(QStringLiteral("xmp:Label=\"&nope;\"")) },
        { "document type",
            QStringLiteral("<!DOCTYPE x:xmpmeta [<!ENTITY a \"aaaa\">]>\n")
                + packet(QStringLiteral("xmp:Label=\"&a;\"")) },
        { "external entity",
            QStringLiteral("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>") },
        { "lone surrogate",
            packet(QStringLiteral("xmp:Label=\"") + QChar(0xD800) + QStringLiteral("\"")) },
    };
    for (const auto &c : cases) {
        // A new parser for each row keeps one failure from influencing the next; reuse after a
        // failure has a test of its own.
        XMPParser parser;
        EXPECT_FALSE(parser.parse(c.text)) << c.name;
    }
}

// Prefixes are resolved at the same cost at any depth: a deeply nested packet (damaged or
// hostile) parses in linear time instead of appearing to hang.
TEST(XMPParserTest, DeeplyNestedPacketIsRead)
{
    // The prefix o is bound once on the description, so resolving it from the innermost element
    // reaches back over the entire nesting.
    QString text = QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:o='http://example.com/o/'>");
    // Large enough that work growing with the depth of each element would add up to billions of
    // steps and be noticed.
    const int depth = 60000;
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("<o:n>");
    text += QStringLiteral("<xmp:Rating>1</xmp:Rating>");
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("</o:n>");
    // The rating of 1 lies under 60000 elements and belongs to a structure. This one is a direct
    // child of the description, so it is the image's and is read once the nesting has been closed
    // again.
    text += QStringLiteral("<xmp:Rating>4</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta>");
    const std::optional<XMPMetadata> read = XMPParser().parse(text);
    // Checks the parse and the record together, because the next line dereferences both.
    ASSERT_TRUE(read && read->basic);
    EXPECT_EQ(read->basic->rating, 4) << "the nested one is a structure field";
}

TEST(XMPParserTest, AParserIsReusableAfterAFailure)
{
    // A single parser is used throughout. The first text breaks off inside an open xmp:Rating
    // element, leaving the parser in the middle of a property, so the next call has to start from
    // a clean state.
    XMPParser parser;
    EXPECT_FALSE(parser.parse(
        QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\""
                       "http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description>"
                       "<xmp:Rating>")));
    const std::optional<XMPMetadata> next
        = parser.parse(packet(QStringLiteral("xmp:Label=\"Green\"")));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->basic->label, QStringLiteral("Green"));
    // The packet names only a label. A rating here would be left over from the interrupted parse.
    EXPECT_FALSE(next->basic->rating);
    // Outside rdf:RDF nothing is applied.
    const std::optional<XMPMetadata> outside
        = parser.parse(QStringLiteral("<rdf:Description xmlns:rdf=\"x\" xmp:Rating=\"3\"/>"));
    // The text is well-formed enough to yield a value, but the value holds no records.
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->basic);
    EXPECT_FALSE(outside->cameraRawSettings);
}

// The text is already decoded when it reaches the parser, so the encoding named in its XML
// declaration says nothing about it and must not trigger a second decoding.
TEST(XMPParserTest, ByteOrderMarkAndDeclaredEncodingDoNotMatterForText)
{
    const QString body = packet(QStringLiteral("xmp:Rating=\"2\""));
    const QString withMark
        = QChar(0xFEFF) + QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body;
    XMPParser parser;
    std::optional<XMPMetadata> m = parser.parse(withMark);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->basic->rating, 2);
    // The leading mark is skipped for reading but stays in the stored text.
    EXPECT_EQ(m->rawXML, withMark);
    m = parser.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") + body);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->basic->rating, 2);
}

TEST(XMPParserTest, ParseFileReadsUtf8AndRefusesWhatItCannotRead)
{
    // The directory and its files are removed when this object goes out of scope, also when an
    // ASSERT leaves the test early.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("a.xmp"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first three bytes are the UTF-8 byte order mark. The accented letter takes two bytes in
    // the file and must come back as one character.
    file.write("\xEF\xBB\xBF" + packet(QStringLiteral("crs:LookName=\"Caf\u00E9\"")).toUtf8());
    // Closing writes out buffered data, which has to happen before parseFile() opens the same
    // path.
    file.close();
    XMPParser parser;
    const std::optional<XMPMetadata> m = parser.parseFile(good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cameraRawSettings->lookName, QStringLiteral("Caf\u00E9"));

    const QString bad = dir.filePath(QStringLiteral("b.xmp"));
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    // Swaps the property's value for the byte 0xFF, which cannot occur in UTF-8. The replacement
    // works on the encoded bytes, since a QString could not carry such a byte.
    badFile.write(packet(QStringLiteral("crs:LookName=\"x\"")).toUtf8().replace("x\"", "\xff\""));
    badFile.close();
    // Undecodable bytes make the file unreadable as a whole; they are not turned into replacement
    // characters. A missing file ends in the same empty result.
    EXPECT_FALSE(parser.parseFile(bad));
    EXPECT_FALSE(parser.parseFile(dir.filePath(QStringLiteral("missing.xmp"))));
}

TEST(XMPParserTest, KnownNameTests)
{
    // A name may start with either letter case, and names beginning with FQ may be written with
    // fq. Other changes of case are not recognised, and neither are published names the parser
    // does not read.
    EXPECT_TRUE(XMPParser::isKnownCameraRawProperty(u"Exposure2012"));
    EXPECT_TRUE(XMPParser::isKnownCameraRawProperty(u"exposure2012"));
    EXPECT_TRUE(XMPParser::isKnownCameraRawProperty(u"fqHSLCurves"));
    EXPECT_FALSE(XMPParser::isKnownCameraRawProperty(u"EXPOSURE2012"));
    EXPECT_FALSE(XMPParser::isKnownCameraRawProperty(u"HueAdjustmentRed"));
    EXPECT_FALSE(XMPParser::isKnownCameraRawProperty(u"Orientation"));

    BasicXMPMetadata scratch;
    // The return value tells whether the name is known, not whether the text could be read: an
    // empty rating is accepted as a property but leaves the field without a value.
    EXPECT_TRUE(XMPParser::applyBasicProperty(u"Rating", QString(), scratch));
    EXPECT_TRUE(XMPParser::applyBasicProperty(u"label", QString(), scratch));
    EXPECT_FALSE(XMPParser::applyBasicProperty(u"Format", QString(), scratch));
    EXPECT_FALSE(scratch.rating);
    // An optional equals a plain string only when it holds one, so this shows that empty text is
    // stored as a label and not treated as absent.
    EXPECT_EQ(scratch.label, QString());
}

TEST(XMPParserTest, ReadsValueTellsWhichExistingTextsAreValues)
{
    // Text properties accept even an empty value, and a flag accepts "maybe", while numbers, dates
    // and curves must be readable. Orientation must lie in its range and the identity must not be
    // blank. Unknown names give false whatever their value.
    const struct {
        const char *name;
        const char *value;
        bool reads;
    } cases[] = {
        { "crs:Temperature", "5500", true },
        { "crs:Temperature", "5500.0", false },
        { "crs:Exposure2012", "+0.50", true },
        { "crs:Exposure2012", "NaN", false },
        { "crs:Exposure2012", "", false },
        { "crs:WhiteBalance", "", true },
        { "crs:HasCrop", "maybe", true },
        { "crs:ToneCurve", "0,0", false },
        { "crs:FQStraighten", "1.5", true },
        { "crs:HueAdjustmentRed", "5", false },
        { "xmp:Rating", "3", true },
        { "xmp:Rating", "three", false },
        { "xmp:Label", "", true },
        { "xmp:ModifyDate", "yesterday", false },
        { "xmp:ModifyDate", "2024-01-02", true },
        { "xmp:Format", "x", false },
        { "tiff:Orientation", "6", true },
        { "tiff:Orientation", "9", false },
        { "tw:AssetID", " ", false },
        { "tw:AssetID", "abc", true },
        { "dc:title", "x", true },
        { "exif:Foo", "1", false },
        { "Temperature", "5500", false },
    };
    for (const auto &c : cases) {
        // The name is passed as prefix and local name in one string, with no declarations to
        // resolve it, so a bare "Temperature" matches nothing.
        EXPECT_EQ(
            XMPParser::readsValue(QString::fromUtf8(c.name), QString::fromUtf8(c.value)), c.reads)
            << c.name << "=" << c.value;
    }
}

} // namespace
} // namespace fq
