/*
 * Pins the exact text the packet builder produces from a metadata record. Expected packets are put
 * together from a fixed head and tail with property lines between them, and a helper cuts those
 * lines out again so that tests can look at attributes alone. The tests cover which properties are
 * written and which are left out, their order, number formats and XML escaping. The last one sends
 * a packet through the parser to show that the values survive.
 */
#include "xmp/XMPPacketBuilder.h"

#include "xmp/XMPParser.h"
#include "xmp/XMPVocabulary.h"

#include "XMPTestPrinting.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <cmath>
#include <limits>

namespace fq {
namespace {

constexpr double kBuilderNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBuilderInfinity = std::numeric_limits<double>::infinity();

// The head stops inside the rdf:Description start tag, and the tail begins with the > that closes
// it. Properties are therefore attributes added between the two.
const QString kHead
    = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Fenquill\">\n"
                     "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                     "      <rdf:Description rdf:about=\"\"\n"
                     "            xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                     "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                     "            xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                     "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
const QString kTail = QStringLiteral(">\n      </rdf:Description>\n   </rdf:RDF>\n</x:xmpmeta>");

// Puts every entry on a new line with 16 spaces of indent, as the builder does. An empty list
// gives just head and tail.
QString withLines(const QStringList &lines)
{
    QString block;
    for (const QString &line : lines)
        block += QStringLiteral("\n                ") + line;
    return kHead + block + kTail;
}

// The attribute entries of a built packet, in order ("name=\"value\"").
QStringList attributeLines(const QString &packet)
{
    QStringList lines;
    // Namespace declarations in the head are indented by 12 spaces, so 16 spaces pick out the
    // properties only. Stopping at > keeps the tag's end out of the last entry; it cannot cut a
    // value short, because the builder escapes > and line breaks inside values.
    static const QRegularExpression entry(QStringLiteral("\n {16}([^\n>]*)"));
    auto it = entry.globalMatch(packet);
    while (it.hasNext())
        lines.append(it.next().captured(1));
    return lines;
}

// Develop settings with every optional unset and both plain flags false.
CameraRawSettings emptySettings()
{
    CameraRawSettings s;
    // These members are reset because a default record may already hold tone values, such as 0 for
    // exposure2012 and 50 for brightness, which would add lines to every case built on this
    // record.
    for (std::optional<double> *tone :
        { &s.exposure2012, &s.contrast, &s.contrast2012, &s.highlights, &s.highlights2012,
            &s.shadows, &s.shadows2012, &s.whites, &s.whites2012, &s.blacks, &s.blacks2012,
            &s.brightness, &s.clarity, &s.clarity2012, &s.dehaze, &s.texture })
        tone->reset();
    return s;
}

QStringList developLinesFor(const CameraRawSettings &settings)
{
    // Only the develop settings are filled, so the returned lines are all theirs.
    XMPMetadata metadata;
    metadata.cameraRawSettings = settings;
    return attributeLines(XMPPacketBuilder::buildPacket(metadata));
}

TEST(XMPPacketBuilderTest, TemplateIsTheFixedText)
{
    const QString &packetTemplate = XMPPacketBuilder::packetTemplate();
    // The length is pinned apart from the text, so an edit made alike in the template and in the
    // constants above still fails here.
    EXPECT_EQ(packetTemplate.size(), 497);
    EXPECT_EQ(packetTemplate, kHead + QStringLiteral("%PROPERTIES%") + kTail);
}

TEST(XMPPacketBuilderTest, EmptyValueIsTheTemplateWithoutProperties)
{
    const QString packet = XMPPacketBuilder::buildPacket(XMPMetadata {});
    EXPECT_EQ(packet, kHead + kTail);
    // Seven line breaks come from the head and three from the tail; a leftover blank line for the
    // absent properties would make eleven.
    EXPECT_EQ(packet.count(QLatin1Char('\n')), 10);
}

TEST(XMPPacketBuilderTest, GoldenPacketOfARatedAndDevelopedImage)
{
    XMPMetadata metadata;
    // The surrounding blanks and the line break are trimmed, leaving 3F2A-77.
    metadata.twAssetID = QStringLiteral("  3F2A-77 \n");
    metadata.basic = BasicXMPMetadata {};
    metadata.basic->modifyDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::UTC);
    metadata.basic->rating = 4;
    metadata.basic->label = QStringLiteral("Red");
    // The builder leaves the creator tool out, like the Dublin Core subject, the tone curve and
    // both orientation values set further down. They are filled here to prove that they do not
    // appear.
    metadata.basic->creatorTool = QStringLiteral("never written");
    CameraRawSettings s;
    s.exposure2012 = 0.5;
    // The older exposure is dropped because exposure2012 is set as well.
    s.exposure = 1.0;
    // Contrast and its kin are rounded to whole numbers with halves going away from zero: 12.5
    // gives 13, -12.5 gives -13 and 12.49 gives 12.
    s.contrast2012 = 12.5;
    s.highlights2012 = -12.5;
    s.shadows2012 = 12.49;
    s.temperature = 5200;
    s.whiteBalance = QStringLiteral("Custom");
    // The radius keeps two decimals even when whole, so 1.0 is written as 1.00, whereas a whole
    // exposure loses its decimals.
    s.sharpenRadius = 1.0;
    s.lensProfileEnable = true;
    s.hasCrop = true;
    // Crop edges get six decimals, the crop angle two and the straighten angle three, so -1.234
    // becomes -1.23 and -0.25 becomes -0.250.
    s.cropTop = 0.1;
    s.cropRight = 0.9;
    s.cropAngle = -1.234;
    // This flag and the lens profile switch are written as 0 or 1, while the other flags here use
    // True or False.
    s.cropConstrainToWarp = false;
    s.autoTone = false;
    s.convertToGrayscale = true;
    s.preserveHighlights = true;
    s.density = -3;
    s.lutPath = QStringLiteral("/luts/a&b.cube");
    s.lutDomain = 2;
    s.lutEnabled = false;
    s.fqStraighten = -0.25;
    s.rawFileName = QStringLiteral("IMG_1.CR2");
    s.orientation = 6;
    s.toneCurvePV2012 = QList<QPointF> { { 0, 0 }, { 255, 255 } };
    metadata.cameraRawSettings = s;
    metadata.tiffOrientation = 6;
    metadata.dublinCore = DublinCoreMetadata {};
    metadata.dublinCore->subject = QStringList { QStringLiteral("never written") };

    // The order is part of the contract, since whole packets are compared. The tw namespace is
    // declared right before the asset ID because the fixed head does not contain it. Lines with no
    // assignment above, such as Whites2012 or Brightness at 50, come from the record's defaults.
    const QString expected = withLines({
        QStringLiteral("xmlns:tw=\"") + QString(XMPNamespace::tarnwick) + QLatin1Char('"'),
        QStringLiteral("tw:AssetID=\"3F2A-77\""),
        QStringLiteral("xmp:ModifyDate=\"2024-05-06T07:08:09.010Z\""),
        QStringLiteral("xmp:Rating=\"4\""),
        QStringLiteral("xmp:Label=\"Red\""),
        QStringLiteral("crs:Version=\"18.0\""),
        QStringLiteral("crs:ProcessVersion=\"15.4\""),
        QStringLiteral("crs:Exposure2012=\"0.50\""),
        QStringLiteral("crs:Contrast2012=\"13\""),
        QStringLiteral("crs:Highlights2012=\"-13\""),
        QStringLiteral("crs:Shadows2012=\"12\""),
        QStringLiteral("crs:Whites2012=\"0\""),
        QStringLiteral("crs:Blacks2012=\"0\""),
        QStringLiteral("crs:Brightness=\"50\""),
        QStringLiteral("crs:Texture=\"0\""),
        QStringLiteral("crs:Temperature=\"5200\""),
        QStringLiteral("crs:WhiteBalance=\"Custom\""),
        QStringLiteral("crs:Clarity2012=\"0\""),
        QStringLiteral("crs:Dehaze=\"0\""),
        QStringLiteral("crs:SharpenRadius=\"1.00\""),
        QStringLiteral("crs:LensProfileEnable=\"1\""),
        QStringLiteral("crs:HasCrop=\"True\""),
        QStringLiteral("crs:CropTop=\"0.100000\""),
        QStringLiteral("crs:CropRight=\"0.900000\""),
        QStringLiteral("crs:CropAngle=\"-1.23\""),
        QStringLiteral("crs:CropConstrainToWarp=\"0\""),
        QStringLiteral("crs:CameraProfile=\"Embedded\""),
        QStringLiteral("crs:AutoTone=\"False\""),
        QStringLiteral("crs:ConvertToGrayscale=\"True\""),
        QStringLiteral("crs:FQPreserveHighlights=\"True\""),
        QStringLiteral("crs:FQDensity=\"-3\""),
        QStringLiteral("crs:FQLUTPath=\"/luts/a&amp;b.cube\""),
        QStringLiteral("crs:FQLUTDomain=\"2\""),
        QStringLiteral("crs:FQLUTEnabled=\"False\""),
        QStringLiteral("crs:FQStraighten=\"-0.250\""),
        QStringLiteral("crs:RawFileName=\"IMG_1.CR2\""),
        QStringLiteral("crs:HasSettings=\"True\""),
    });
    EXPECT_EQ(XMPPacketBuilder::buildPacket(metadata), expected);
}

TEST(XMPPacketBuilderTest, DevelopSettingsWithNothingSetWriteSixLines)
{
    // Even with nothing set, both versions, the white balance, the profile, the grayscale flag and
    // the settings marker are written, the middle three with fallback values.
    EXPECT_EQ(developLinesFor(emptySettings()),
        (QStringList { "crs:Version=\"18.0\"", "crs:ProcessVersion=\"15.4\"",
            "crs:WhiteBalance=\"As Shot\"", "crs:CameraProfile=\"Embedded\"",
            "crs:ConvertToGrayscale=\"False\"", "crs:HasSettings=\"True\"" }));
}

TEST(XMPPacketBuilderTest, DefaultRecordWritesProcess2012ToneValues)
{
    const QStringList lines = developLinesFor(CameraRawSettings {});
    for (const char *expected : { "crs:Exposure2012=\"0\"", "crs:Contrast2012=\"0\"",
             "crs:Highlights2012=\"0\"", "crs:Shadows2012=\"0\"", "crs:Whites2012=\"0\"",
             "crs:Blacks2012=\"0\"", "crs:Clarity2012=\"0\"", "crs:Dehaze=\"0\"",
             "crs:Texture=\"0\"", "crs:Brightness=\"50\"" })
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
    // The = in the prefixes matters: without it Contrast2012 and Exposure2012 would match too. The
    // older names must be absent when their 2012 twins are written.
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QLatin1String("crs:Contrast="))
            || line.startsWith(QLatin1String("crs:Exposure=")))
            << qPrintable(line);
}

// Each case changes the empty record and names the lines expected between the fixed ones.
TEST(XMPPacketBuilderTest, ConditionalAttributes)
{
    // A case starts from the empty record, applies one change and lists just the lines that the
    // change should add.
    struct Case {
        const char *name;
        std::function<void(CameraRawSettings &)> change;
        QStringList expected; // the lines other than the six fixed ones, in order
    };
    const Case cases[] = {
        { "process-2010 exposure alone", [](auto &s) { s.exposure = -1.0 / 3.0; },
            { "crs:Exposure=\"-0.33\"" } },
        { "both exposures",
            [](auto &s) {
                s.exposure = 1.0;
                // When both twins are set, the 2012 one wins and the older one is not written.
                s.exposure2012 = 2.0;
            },
            { "crs:Exposure2012=\"2\"" } },
        { "crop angle alone", [](auto &s) { s.cropAngle = 2.5; },
            { "crs:HasCrop=\"False\"", "crs:CropAngle=\"2.50\"" } },
        { "crop flag alone", [](auto &s) { s.hasCrop = true; }, { "crs:HasCrop=\"True\"" } },
        { "crop edges", [](auto &s) { s.cropLeft = 0.1; },
            { "crs:HasCrop=\"False\"", "crs:CropLeft=\"0.100000\"" } },
        { "straighten too small", [](auto &s) { s.fqStraighten = 0.005; }, {} },
        { "straighten at the threshold", [](auto &s) { s.fqStraighten = 0.01; },
            { "crs:FQStraighten=\"0.010\"" } },
        { "LUT switch without content",
            [](auto &s) {
                // The switch says something only about a LUT that is present. A null path does not
                // count as one, so no line is written even though the switch is off.
                s.lutEnabled = false;
                s.lutPath = QString();
            },
            {} },
        { "LUT switch on",
            [](auto &s) {
                // On is the state a reader assumes, so only an off switch is written. Domain 0 is
                // left out in the same way, and just the name remains.
                s.lutEnabled = true;
                s.lutName = QStringLiteral("Film");
                s.lutDomain = 0;
            },
            { "crs:FQLUTName=\"Film\"" } },
        { "plug-in off",
            [](auto &s) {
                // With a plug-in present, the off switch is written. The quotes in the JSON
                // parameters become &quot; because the value sits inside a double-quoted
                // attribute.
                s.ofxPlugin = QStringLiteral("org.example.grain");
                s.ofxParams = QStringLiteral("{\"a\":1}");
                s.ofxEnabled = false;
            },
            { "crs:FQOFXPlugin=\"org.example.grain\"", "crs:FQOFXParams=\"{&quot;a&quot;:1}\"",
                "crs:FQOFXEnabled=\"False\"" } },
        { "wheels and curves off",
            [](auto &s) {
                // Each off switch has its own content here, the wheels or the curves, so both are
                // written after the two values.
                s.fqColorWheels = QStringLiteral("w");
                s.fqHSLCurves = QStringLiteral("h");
                s.wheelsEnabled = false;
                s.hslEnabled = false;
            },
            { "crs:FQColorWheels=\"w\"", "crs:FQHSLCurves=\"h\"",
                "crs:FQColorWheelsEnabled=\"False\"", "crs:FQHSLEnabled=\"False\"" } },
        { "empty raw file name is written", [](auto &s) { s.rawFileName = QString(); },
            { "crs:RawFileName=\"\"" } },
        { "empty LUT path is not", [](auto &s) { s.lutPath = QString(); }, {} },
        { "HSL and colour mixer",
            [](auto &s) {
                // Every adjustment stands alone: setting one colour's value writes that line and
                // does not bring in the other colours.
                s.hueAdjustmentMagenta = 5;
                s.saturationAdjustmentRed = -5;
                s.splitToningBalance = 10;
                s.colorGradeGlobalLum = 1;
                s.blueSaturation = 2;
            },
            { "crs:HueAdjustmentMagenta=\"5\"", "crs:SaturationAdjustmentRed=\"-5\"",
                "crs:SplitToningBalance=\"10\"", "crs:ColorGradeGlobalLum=\"1\"",
                "crs:BlueSaturation=\"2\"" } },
        // Non-finite reals count as unset.
        { "NaN exposure falls back to the other twin",
            [](auto &s) {
                // A NaN must not win over the older twin merely by being set, so the 0.25 is
                // written under the older name.
                s.exposure2012 = kBuilderNaN;
                s.exposure = 0.25;
            },
            { "crs:Exposure=\"0.25\"" } },
        { "infinite values are left out",
            [](auto &s) {
                // The older contrast is unset in the empty record, so there is no twin to fall
                // back on and no line appears.
                s.contrast2012 = kBuilderInfinity;
                s.sharpenRadius = -kBuilderInfinity;
                s.fqStraighten = kBuilderNaN;
                s.perspectiveRotate = kBuilderNaN;
            },
            {} },
        { "NaN crop edge makes no crop group", [](auto &s) { s.cropTop = kBuilderNaN; }, {} },
    };
    // These are the lines the empty record yields. They are taken out of every result so that the
    // cases list only their own additions.
    const QStringList fixedLines { "crs:Version=\"18.0\"", "crs:ProcessVersion=\"15.4\"",
        "crs:WhiteBalance=\"As Shot\"", "crs:CameraProfile=\"Embedded\"",
        "crs:ConvertToGrayscale=\"False\"", "crs:HasSettings=\"True\"" };
    for (const Case &c : cases) {
        CameraRawSettings s = emptySettings();
        c.change(s);
        // removeOne takes out a single copy, so a fixed line written twice would remain and fail
        // the case. A missing one goes unnoticed here; the six-line test covers that.
        QStringList lines = developLinesFor(s);
        for (const QString &fixedLine : fixedLines)
            lines.removeOne(fixedLine);
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(XMPPacketBuilderTest, IdentityAndBasicEdges)
{
    XMPMetadata blankIdentity;
    // After trimming nothing is left, so neither the attribute nor its namespace declaration may
    // appear.
    blankIdentity.twAssetID = QStringLiteral(" \n\t ");
    EXPECT_EQ(XMPPacketBuilder::buildPacket(blankIdentity), kHead + kTail);

    XMPMetadata basicUnset;
    // A basic record that exists but has no field set adds nothing, just like an absent one.
    basicUnset.basic = BasicXMPMetadata {};
    EXPECT_EQ(XMPPacketBuilder::buildPacket(basicUnset), kHead + kTail);

    XMPMetadata basic;
    basic.basic = BasicXMPMetadata {};
    // A negative rating goes out as it is, without clamping. A null label still writes an empty
    // attribute, as the raw file name does and the LUT path does not.
    basic.basic->rating = -1;
    basic.basic->label = QString();
    EXPECT_EQ(attributeLines(XMPPacketBuilder::buildPacket(basic)),
        (QStringList { "xmp:Rating=\"-1\"", "xmp:Label=\"\"" }));
}

TEST(XMPPacketBuilderTest, NumberForms)
{
    // Whole values print without decimals and others with two. A tiny negative keeps its sign as
    // -0.00, but -0.0 is whole and prints as 0. Rounding follows the stored binary value: 0.005
    // lies slightly above its decimal form and goes up, while 2.675 lies slightly below and goes
    // down. 1e20 exceeds a 64-bit integer and takes the exponent form.
    const std::pair<double, const char *> cases[] = {
        { 1.0, "1" },
        { -2.0, "-2" },
        { 0.5, "0.50" },
        { -1.0 / 3.0, "-0.33" },
        { -0.001, "-0.00" },
        { -0.0, "0" },
        { 0.005, "0.01" },
        { 2.675, "2.67" },
        { 1e20, "1e+20" },
        { 123456.0, "123456" },
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(XMPPacketBuilder::formatNumber(value), QString::fromUtf8(expected)) << value;
    // Values no integer can hold still build a packet.
    CameraRawSettings huge = emptySettings();
    // Contrast is normally rounded to an integer, and -1e19 is whole but below the 64-bit minimum.
    // Both must take the exponent form, because converting an out-of-range double to an integer is
    // undefined in C++.
    huge.contrast2012 = 1e300;
    huge.exposure2012 = -1e19;
    const QStringList lines = developLinesFor(huge);
    EXPECT_TRUE(lines.contains(QStringLiteral("crs:Exposure2012=\"-1e+19\"")));
    EXPECT_TRUE(lines.contains(QStringLiteral("crs:Contrast2012=\"1e+300\"")));
}

TEST(XMPPacketBuilderTest, EscapingKeepsEveryValueReadableAndExact)
{
    // Apostrophes stay because values sit in double quotes, and an existing &amp; is escaped again
    // so that it reads back literally. Line breaks and tabs become character references, since an
    // XML reader turns raw ones in attributes into spaces. Characters that XML 1.0 forbids and
    // unpaired surrogates are dropped, while a valid surrogate pair such as the emoji's is kept.
    const struct {
        QString in;
        const char *out;
    } cases[] = {
        { QStringLiteral("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f" },
        { QStringLiteral("&amp;"), "&amp;amp;" },
        { QStringLiteral("line1\nline2\r\tend"), "line1&#xA;line2&#xD;&#x9;end" },
        { QStringLiteral("bell") + QChar(0x07) + QStringLiteral("nul") + QChar(0x0) + QChar(0xFFFE),
            "bellnul" },
        { QStringLiteral("lone") + QChar(0xDC00), "lone" },
        { QStringLiteral("caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80" },
    };
    // Comparing UTF-8 bytes makes a dropped or altered character visible, including an embedded
    // null.
    for (const auto &c : cases)
        EXPECT_EQ(XMPPacketBuilder::escapeXML(c.in).toUtf8(), QByteArray(c.out))
            << qPrintable(c.in);
}

TEST(XMPPacketBuilderTest, BuiltPacketsReadBackToTheSameValues)
{
    XMPMetadata metadata;
    metadata.twAssetID = QStringLiteral("id-1");
    metadata.basic = BasicXMPMetadata {};
    metadata.basic->rating = 3;
    metadata.basic->label = QStringLiteral("Blue \"sky\" & <sea>");
    metadata.basic->modifyDate = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58, 999), Qt::UTC);
    CameraRawSettings s;
    s.exposure2012 = -1.25;
    s.lutPath = QStringLiteral("/a\tb/c\nd\re.cube");
    s.fqCurve = QStringLiteral("0,0;  1,1\n");
    // This is the one value here that does not come back unchanged: the control character is
    // dropped and ctrlchar is read.
    s.lookName = QStringLiteral("ctrl") + QChar(0x01) + QStringLiteral("char");
    // Exactly six decimals, as many as crop edges are written with, so the value returns equal; a
    // longer fraction would come back rounded.
    s.cropLeft = 0.123456;
    s.hasCrop = true;
    metadata.cameraRawSettings = s;

    XMPParser parser;
    const std::optional<XMPMetadata> read = parser.parse(XMPPacketBuilder::buildPacket(metadata));
    // The checks below dereference the result, so the test has to stop here if the packet does not
    // parse.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->twAssetID, metadata.twAssetID);
    EXPECT_EQ(read->basic->rating, 3);
    EXPECT_EQ(read->basic->label, metadata.basic->label);
    EXPECT_EQ(read->basic->modifyDate, metadata.basic->modifyDate);
    EXPECT_EQ(read->cameraRawSettings->exposure2012, -1.25);
    EXPECT_EQ(read->cameraRawSettings->lutPath, s.lutPath); // tab, LF and CR survive
    EXPECT_EQ(read->cameraRawSettings->fqCurve, s.fqCurve);
    EXPECT_EQ(read->cameraRawSettings->lookName, QStringLiteral("ctrlchar"));
    EXPECT_EQ(read->cameraRawSettings->cropLeft, 0.123456);
    EXPECT_TRUE(read->cameraRawSettings->hasCrop);
    // The test never sets this flag; it comes from the HasSettings line that goes out with any
    // develop settings.
    EXPECT_TRUE(read->cameraRawSettings->hasSettings);
}

} // namespace
} // namespace fq
