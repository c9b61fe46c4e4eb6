// The sidecar writer end to end in temporary folders: new sidecars, merges into other
// applications' sidecars, keywords, orientation, composed texts, the guard, and failures that
// leave the file as it was with no temporary behind.
#include "SidecarTestSupport.h"

#include "platform/files/AtomicFile.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>

#include <limits>
#include <thread>

namespace fq {
namespace {

using test::ratingOnly;
using test::SidecarFolder;

class XMPWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is static and captures the fixture, so TearDown has to take it out before the
        // fixture is destroyed. It can be called from several threads at once, as in the
        // concurrent keyword test, hence the lock around the append.
        XMPSidecarRedirect::didWrite.set([this](const QString &image) {
            std::lock_guard guard(m_lock);
            written.append(image);
        });
    }
    void TearDown() override
    {
        // These hooks and the root list outlive a test. GoogleTest runs TearDown after a failed
        // ASSERT as well, so a redirect or a read-only root set by one test does not reach the
        // next.
        XMPSidecarRedirect::didWrite.resetForTesting();
        XMPSidecarRedirect::resolve.resetForTesting();
        XMPWriteGuard::setReadOnlyRoots({});
    }

    // Guards the append in the hook. The tests read the list without it, on the thread whose
    // writes have already returned.
    std::mutex m_lock;
    QStringList written; // images the after-write hook heard of
    SidecarFolder folder;
};

// With no sidecar to merge into, the file has to equal the built packet character for character.
// The folder listing at the end shows that no temporary stayed beside it.
TEST_F(XMPWriterTest, NewSidecarIsExactlyThePacket)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const XMPMetadata metadata = ratingOnly(3);
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    EXPECT_EQ(SidecarFolder::readText(folder.file(QStringLiteral("IMG_1.xmp"))),
        XMPWriter::buildPacket(metadata));
    EXPECT_EQ(written, QStringList { image });
    EXPECT_EQ(folder.entries(),
        (QStringList { QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.xmp") }));
}

// Spaces and line breaks alone count as no content: the write neither tries to merge into them nor
// refuses the file as unreadable.
TEST_F(XMPWriterTest, BlankSidecarIsReplacedByThePacket)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar
        = folder.writeText(QStringLiteral("IMG_1.xmp"), QStringLiteral("  \n\n  \n"));
    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(2), image));
    EXPECT_EQ(SidecarFolder::readText(sidecar), XMPWriter::buildPacket(ratingOnly(2)));
}

// Another application's sidecar keeps everything outside what we set, byte for byte.
TEST_F(XMPWriterTest, RatingMergesIntoAForeignSidecar)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString original = test::foreignSidecar(
        QStringLiteral("\n    other:Thing=\"kept &amp; sound\"\n    crs:Exposure2012='+0.50'\n    "
                       "crs:Highlights2012='-20'"
                       "\n    tiff:Orientation='6'\n    xmp:Label='Blue'\n    xmp:Rating='1'"));
    // The comment and the keywords go in as children of the description, so the test can tell an
    // edit of the start tag from a rewrite of the whole element.
    const QString withSubject = QString(original).replace(QStringLiteral("  </rdf:Description>"),
        QStringLiteral("   <!-- a comment -->\n   "
                       "<dc:subject><rdf:Bag><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>\n  "
                       "</rdf:Description>"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), withSubject);

    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(4), image));
    const QString after = SidecarFolder::readText(sidecar);
    // The new value keeps the single quotes the file used, because the old value is replaced where
    // it stands.
    EXPECT_TRUE(after.contains(QStringLiteral("xmp:Rating='4'"))) << qPrintable(after);
    EXPECT_FALSE(after.contains(QStringLiteral("xmp:Label"))) << "the record has no label";
    for (const char *kept : { "other:Thing=\"kept &amp; sound\"", "crs:Exposure2012='+0.50'",
             "crs:Highlights2012='-20'", "tiff:Orientation='6'", "<!-- a comment -->",
             "<rdf:li>sea</rdf:li>", "<?xpacket end='w'?>" })
        EXPECT_TRUE(after.contains(QLatin1String(kept))) << kept;
    // Outside the description's start tag nothing moved.
    EXPECT_EQ(after.mid(after.indexOf(QLatin1String("   <!--"))),
        withSubject.mid(withSubject.indexOf(QLatin1String("   <!--"))));
    // Both sides are cut at the offset taken from the original text, so anything inserted ahead of
    // the description would shift the text and fail here. The comparison of the tail looks up its
    // own offset on each side instead, as the start tag between them may change length.
    EXPECT_EQ(after.left(withSubject.indexOf(QLatin1String("<rdf:Description"))),
        withSubject.left(withSubject.indexOf(QLatin1String("<rdf:Description"))));
}

TEST_F(XMPWriterTest, DevelopValuesTheValueLostAreRemovedOthersStay)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        test::foreignSidecar(QStringLiteral(
            "\n    crs:Dehaze='12'\n    crs:Highlights2012='-30'\n    crs:GrainSize='25'")));
    XMPMetadata metadata;
    metadata.cameraRawSettings = CameraRawSettings();
    // Made empty explicitly, so the test does not depend on what a new record starts with. An
    // empty member leads to a removal only if its name is among ownedCameraRawNames(): crs:Dehaze
    // is, crs:Highlights2012 is not.
    metadata.cameraRawSettings->dehaze.reset();
    metadata.cameraRawSettings->highlights2012.reset();
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    EXPECT_FALSE(after.contains(QLatin1String("crs:Dehaze"))) << qPrintable(after);
    EXPECT_TRUE(after.contains(QLatin1String("crs:Highlights2012='-30'")))
        << "outside the owned names";
    EXPECT_TRUE(after.contains(QLatin1String("crs:GrainSize='25'")))
        << "the parser does not read it";
}

// Mended: rating an image must not erase develop values the value still holds in another form,
// nor values the parser could not read.
TEST_F(XMPWriterTest, RatingKeepsProcess2010ExposureAndUnreadableValues)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        test::foreignSidecar(QStringLiteral(
            "\n    crs:Exposure='+0.50'\n    crs:Temperature='5500.0'\n    xmp:Rating='abc'")));
    XMPSidecarManager manager;
    // The record comes from the file itself, as it would when a user rates an image. What the
    // parser could not make sense of is simply empty in it and looks just like a value that was
    // cleared, so the writer has to tell the two apart from the file.
    XMPMetadata metadata = manager.readMetadata(image).value();
    ASSERT_TRUE(metadata.cameraRawSettings);
    EXPECT_FALSE(metadata.cameraRawSettings->temperature)
        << "5500.0 is not an integer to the parser";
    // The only basic property in the file is a rating that does not parse, so the reading may come
    // back without this section.
    metadata.basic = metadata.basic.value_or(BasicXMPMetadata());
    metadata.basic->label = QStringLiteral("Red");
    // An empty rating would normally remove xmp:Rating. The text abc is no number, so it counts as
    // a value that was never read and has to stay.
    metadata.basic->rating.reset();
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    EXPECT_TRUE(after.contains(QLatin1String("crs:Exposure='+0.50'"))) << qPrintable(after);
    EXPECT_TRUE(after.contains(QLatin1String("crs:Temperature='5500.0'")));
    EXPECT_TRUE(after.contains(QLatin1String("xmp:Rating='abc'")));
    // The label is new to this file, so there is no old quoting to keep and either style is
    // accepted.
    EXPECT_TRUE(after.contains(QLatin1String("xmp:Label=\"Red\""))
        || after.contains(QLatin1String("xmp:Label='Red'")));
    // A second, unrelated write changes none of it.
    ASSERT_TRUE(XMPWriter::writeSidecar(manager.readMetadata(image).value(), image));
    // The whole text is compared, so a moved attribute or a changed quote on the second pass would
    // fail as surely as a lost value.
    EXPECT_EQ(SidecarFolder::readText(sidecar), after);
}

// The same rules hold for properties written as elements.
TEST_F(XMPWriterTest, ElementFormValuesFollowTheSameRemovalRules)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString original
        = QString(test::foreignSidecar(QString()))
              .replace(QStringLiteral("  </rdf:Description>"),
                  QStringLiteral("   <crs:Temperature>5500.0</crs:Temperature>\n"
                                 "   <crs:Dehaze>12</crs:Dehaze>\n  </rdf:Description>"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), original);
    // The record holds neither value, yet the two elements meet different ends. 12 parses, so its
    // absence from the record is a removal; 5500.0 does not parse as an integer, so its absence
    // says nothing and the element stays.
    XMPMetadata metadata;
    metadata.cameraRawSettings = CameraRawSettings();
    metadata.cameraRawSettings->dehaze.reset();
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    EXPECT_TRUE(after.contains(QLatin1String("<crs:Temperature>5500.0</crs:Temperature>")))
        << qPrintable(after);
    EXPECT_FALSE(after.contains(QLatin1String("crs:Dehaze"))) << qPrintable(after);
}

// A member whose packet form is the attribute's absence (a switch back on, a LUT domain of 0, an
// emptied text, a straighten below the threshold, a non-finite real) must reach the file as that
// absence, or the old value would outlive the change.
TEST_F(XMPWriterTest, MembersWrittenAsAbsenceRemoveTheirOldAttribute)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        test::foreignSidecar(QStringLiteral(
            "\n    crs:FQLUTPath='/luts/film.cube'\n    crs:FQLUTEnabled='False'"
            "\n    crs:FQLUTDomain='2'\n    crs:FQOFXPlugin='blur'\n    crs:FQOFXEnabled='False'"
            "\n    crs:FQColorWheels='0.1,0.2'\n    crs:FQColorWheelsEnabled='False'"
            "\n    crs:FQHSLCurves='0,0;1,1'\n    crs:FQHSLEnabled='False'"
            "\n    crs:FQCurve='0,0;1,1'\n    crs:FQStraighten='2.500'\n    crs:Dehaze='12'")));
    XMPMetadata metadata;
    metadata.cameraRawSettings = CameraRawSettings();
    // A reference into the optional, good only while the optional keeps its value.
    CameraRawSettings &s = *metadata.cameraRawSettings;
    // The paths and texts repeat what the file holds, because leaving one of these owned members
    // empty would remove its attribute too. That way only the switches, the domain and the last
    // three members differ from the file.
    s.lutPath = QStringLiteral("/luts/film.cube");
    s.lutEnabled = true;
    s.lutDomain = 0;
    s.ofxPlugin = QStringLiteral("blur");
    s.ofxEnabled = true;
    s.fqColorWheels = QStringLiteral("0.1,0.2");
    s.wheelsEnabled = true;
    s.fqHSLCurves = QStringLiteral("0,0;1,1");
    s.hslEnabled = true;
    s.fqCurve = QString();
    // 0.005 is below the threshold, so it is written as no attribute and has to take the old 2.500
    // away.
    s.fqStraighten = 0.005;
    // Not a number has no form in the packet. The old 12 must go all the same, or the file would
    // go on stating a value the record no longer has.
    s.dehaze = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    // Searched without the prefix, so no spelling of the attribute can slip through. FQCurve does
    // not occur inside FQHSLCurves, and FQColorWheelsEnabled is given in full, so the attributes
    // expected to stay do not set off these checks.
    for (const char *gone : { "FQLUTEnabled", "FQLUTDomain", "FQOFXEnabled", "FQColorWheelsEnabled",
             "FQHSLEnabled", "FQCurve", "FQStraighten", "crs:Dehaze" })
        EXPECT_FALSE(after.contains(QLatin1String(gone))) << gone << qPrintable(after);
    for (const char *kept : { "crs:FQLUTPath='/luts/film.cube'", "crs:FQOFXPlugin='blur'",
             "crs:FQColorWheels='0.1,0.2'", "crs:FQHSLCurves='0,0;1,1'" })
        EXPECT_TRUE(after.contains(QLatin1String(kept))) << kept;
    const std::optional<XMPMetadata> read = XMPParser().parse(after);
    ASSERT_TRUE(read && read->cameraRawSettings);
    // Tests that the member is empty, not that the switch is off. The attribute is absent, so the
    // parser gives no value, and no value stands for on.
    EXPECT_FALSE(read->cameraRawSettings->lutEnabled) << "absent reads as switched on";
    EXPECT_FALSE(read->cameraRawSettings->fqStraighten);
}

// A neutral develop record still says "True": a packet with develop settings always does, and
// the false crop flag of the same record is removed.
TEST_F(XMPWriterTest, NeutralDevelopWriteKeepsHasSettingsTrueAndClearsTheCrop)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        test::foreignSidecar(QStringLiteral(
            "\n    crs:HasSettings='True'\n    crs:HasCrop='True'\n    crs:CropTop='0.100000'"
            "\n    crs:Exposure2012='+1.00'\n    crs:SplitToningShadowHue='200'")));
    XMPMetadata metadata;
    metadata.cameraRawSettings = CameraRawSettings();
    // Pins the starting point: the record does not claim to have settings, so the "True" found
    // below comes from the packet rule and not from the record.
    ASSERT_FALSE(metadata.cameraRawSettings->hasSettings);
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    EXPECT_TRUE(after.contains(QLatin1String("crs:HasSettings='True'"))) << qPrintable(after);
    EXPECT_FALSE(after.contains(QLatin1String("HasCrop"))) << qPrintable(after);
    EXPECT_FALSE(after.contains(QLatin1String("CropTop")));
    // Exposure behaves differently from the crop: a neutral record has a packet form for it, so
    // +1.00 becomes 0 in place, in the file's own quotes, instead of disappearing.
    EXPECT_TRUE(after.contains(QLatin1String("crs:Exposure2012='0'")));
    EXPECT_TRUE(after.contains(QLatin1String("crs:SplitToningShadowHue='200'")))
        << "outside what the parser reads, so never removed";
}

// Some writers put each namespace on a description of its own. A prefix declared only on a later
// description is not in scope on the first one, where the new attributes go.
TEST_F(XMPWriterTest, PrefixDeclaredOnlyOnASecondDescriptionIsDeclaredAgain)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    // The first description declares only exif, while xmp and dc are declared on the second. A
    // search of the whole text for "xmlns:xmp" would find a declaration that does not cover the
    // place where the rating goes.
    const QString original = QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about=''\n    xmlns:exif='http://ns.adobe.com/exif/1.0/'\n"
        "    exif:ExposureTime='1/60'/>\n"
        "  <rdf:Description rdf:about=''\n    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
        "    xmp:CreatorTool='other'/>\n"
        " </rdf:RDF>\n</x:xmpmeta>\n");
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), original);
    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(3), image));
    // value_or turns a failed write into an empty list, so a refusal shows as an ordinary mismatch
    // here.
    ASSERT_EQ(
        XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image).value_or(QStringList()),
        QStringList { QStringLiteral("sea") });
    const QString after = SidecarFolder::readText(sidecar);
    QXmlStreamReader reader(after);
    // With namespace processing on, the reader reports an undeclared prefix as an error. atEnd()
    // is true after an error as well, so the loop ends either way and hasError() decides.
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd())
        reader.readNext();
    EXPECT_FALSE(reader.hasError()) << qPrintable(reader.errorString()) << qPrintable(after);
    EXPECT_EQ(XMPParser().parse(after)->basic->rating, 3);
    EXPECT_TRUE(after.contains(QLatin1String("xmp:CreatorTool='other'")));
    EXPECT_EQ(XMPParser().parse(after)->dublinCore->subject, QStringList { QStringLiteral("sea") });
}

// A whole-value write may remove only what the parser reads back. Split toning, the colour mixer,
// lens and perspective values and the like are written but never read, so a value that lacks them
// (every value read from a sidecar does) must leave another application's values in place.
TEST_F(XMPWriterTest, OwnedDevelopNamesAreTheOnesTheParserReads)
{
    // The list is spelled out by hand so that a change in what the writer owns has to be made here
    // on purpose. A name added to it becomes one that a whole-value write may delete from other
    // applications' sidecars, which is only right if the parser reads it back.
    static const char *const expected[] = { "crs:Version", "crs:ProcessVersion", "crs:HasSettings",
        "crs:RawFileName", "crs:WhiteBalance", "crs:ConvertToGrayscale", "crs:Exposure",
        "crs:Exposure2012", "crs:Contrast", "crs:Contrast2012", "crs:Shadows", "crs:Shadows2012",
        "crs:Clarity", "crs:Clarity2012", "crs:Brightness", "crs:Texture", "crs:Dehaze",
        "crs:Temperature", "crs:Tint", "crs:Saturation", "crs:Vibrance", "crs:HasCrop",
        "crs:CropTop", "crs:CropLeft", "crs:CropBottom", "crs:CropRight", "crs:CropAngle",
        "crs:Sharpness", "crs:SharpenRadius", "crs:SharpenDetail", "crs:SharpenEdgeMasking",
        "crs:LuminanceSmoothing", "crs:ColorNoiseReduction", "crs:ChromaticAberrationR",
        "crs:ChromaticAberrationB", "crs:VignetteAmount", "crs:VignetteMidpoint", "crs:GrainAmount",
        "crs:CameraProfile", "crs:LookName", "crs:LookAmount", "crs:FQPreserveHighlights",
        "crs:FQPreserveColors", "crs:FQPrintSimulation", "crs:FQCMYKSimulation", "crs:FQDenoise",
        "crs:FQDensity", "crs:FQDensitySmart", "crs:FQSaturationSmart", "crs:FQSaturationLab",
        "crs:FQContrast2", "crs:FQContrast3", "crs:FQContrast4", "crs:FQLUTPath", "crs:FQLUTName",
        "crs:FQLUTDomain", "crs:FQLUTEnabled", "crs:FQOFXPlugin", "crs:FQOFXParams",
        "crs:FQOFXEnabled", "crs:FQCurve", "crs:FQStraighten", "crs:FQColorWheels",
        "crs:FQColorWheelsEnabled", "crs:FQHSLCurves", "crs:FQHSLEnabled", "crs:IncrementalTemperature",
        "crs:IncrementalTint" };
    QSet<QString> names;
    for (const char *name : expected)
        names.insert(QLatin1String(name));
    // A name entered twice collapses in the set. The count notices that before the comparison,
    // which would otherwise blame the writer.
    ASSERT_EQ(names.size(), 68);
    EXPECT_EQ(XMPWriter::ownedCameraRawNames(), names);

    // Written by the builder, not read by the parser, kept by later writes.
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    XMPMetadata metadata;
    metadata.cameraRawSettings = CameraRawSettings();
    // Follows one value through the cycle: 200 is written into a new sidecar, the next reading
    // does not return it, and the record made from that reading is written back without it. The
    // attribute has to survive because its name is not owned.
    metadata.cameraRawSettings->splitToningShadowHue = 200;
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    XMPSidecarManager manager;
    XMPMetadata read = manager.readMetadata(image).value();
    EXPECT_FALSE(read.cameraRawSettings->splitToningShadowHue);
    read.basic = BasicXMPMetadata();
    read.basic->rating = 2;
    ASSERT_TRUE(XMPWriter::writeSidecar(read, image));
    // Double quotes, because the writer made this sidecar itself.
    EXPECT_TRUE(SidecarFolder::readText(folder.file(QStringLiteral("IMG_1.xmp")))
                    .contains(QLatin1String("crs:SplitToningShadowHue=\"200\"")));
}

// A sidecar the parser cannot read gave the value being written none of its contents, so the
// owned names it holds would be taken as removed (the label here) or overwritten. It is refused.
TEST_F(XMPWriterTest, SidecarTheParserCannotReadIsLeftAlone)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    // The bare ampersand sits in an element of a foreign namespace, far from the label and the
    // exposure. The damage therefore does not touch the attributes that the write would edit.
    const QByteArray original
        = QString(test::foreignSidecar(
                      QStringLiteral("\n    xmp:Label='Red'\n    crs:Exposure2012='+1.50'")))
              .replace(QStringLiteral("  </rdf:Description>"),
                  QStringLiteral("   <other:Note>salt & pepper</other:Note>\n  </rdf:Description>"))
              .toUtf8();
    const QString sidecar = folder.write(QStringLiteral("IMG_1.xmp"), original);
    XMPSidecarManager manager;
    ASSERT_FALSE(manager.readSidecarFile(sidecar)) << "the bare ampersand is not XML";

    const XMPWriteResult result = XMPWriter::writeSidecar(ratingOnly(4), image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, XMPWriteError::Code::SidecarNotReadable);
    // The error carries the full path of the sidecar here. A refusal for a read-only folder
    // carries the image's file name instead.
    EXPECT_EQ(result.error().path, sidecar);
    EXPECT_EQ(SidecarFolder::read(sidecar), original);
    // The image and the sidecar; a third entry would be a temporary left behind.
    EXPECT_EQ(folder.entries().size(), 2);
}

// Another application's look carries its own parameters in a nested description. Rating the
// image must not copy them over the image's own develop settings.
TEST_F(XMPWriterTest, RatingLeavesTheImagesSettingsBesideANestedLook)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    // The same two names appear twice: 15.4 and True on the image's own description, 14.0 and
    // False on the one inside the look.
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        QString(test::foreignSidecar(
                    QStringLiteral("\n    crs:Version='15.4'\n    crs:ConvertToGrayscale='True'")))
            .replace(QStringLiteral("  </rdf:Description>"),
                QStringLiteral(
                    "   <crs:Look><rdf:Description crs:Name='Color'><crs:Parameters>"
                    "<rdf:Description crs:Version='14.0' crs:ConvertToGrayscale='False'/>"
                    "</crs:Parameters></rdf:Description></crs:Look>\n"
                    "  </rdf:Description>")));
    XMPSidecarManager manager;
    // The reading has to take the outer values. If the nested 14.0 and False won, the record would
    // carry them and the next write would put them into the outer start tag.
    XMPMetadata metadata = manager.readMetadata(image).value();
    metadata.basic = BasicXMPMetadata();
    metadata.basic->rating = 5;
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    const QString after = SidecarFolder::readText(sidecar);
    EXPECT_TRUE(after.contains(QLatin1String("crs:Version='15.4'"))) << qPrintable(after);
    EXPECT_TRUE(after.contains(QLatin1String("crs:ConvertToGrayscale='True'")));
    EXPECT_TRUE(after.contains(
        QLatin1String("<rdf:Description crs:Version='14.0' crs:ConvertToGrayscale='False'/>")));
}

// Every refusal and failure leaves the file as it was and no temporary behind.
TEST_F(XMPWriterTest, FailuresLeaveTheFileAsItWas)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    // The first contents hold the byte c3, which opens a two-byte UTF-8 sequence, followed by 28,
    // which cannot continue one. The second have no description to take the attributes, and the
    // third has an attribute value without quotes. The table also fixes which code each of them
    // gets.
    struct Case {
        const char *label;
        QByteArray contents;
        XMPWriteError::Code expected;
    } cases[] = {
        { "not UTF-8", QByteArray("<x:xmpmeta>\xc3\x28</x:xmpmeta>"),
            XMPWriteError::Code::SidecarNotReadable },
        { "no description", QByteArray("<x:xmpmeta><rdf:RDF></rdf:RDF></x:xmpmeta>"),
            XMPWriteError::Code::SidecarNotMergeable },
        { "malformed tag", QByteArray("<rdf:Description rdf:about=''\n xmp:Rating=3>"),
            XMPWriteError::Code::SidecarNotMergeable },
    };
    for (const Case &c : cases) {
        const QString sidecar = folder.write(QStringLiteral("IMG_1.xmp"), c.contents);
        // The hook's list grows over the whole test, so it is emptied for each case and can then
        // be compared with exactly one image.
        written.clear();
        const XMPWriteResult result = XMPWriter::writeSidecar(ratingOnly(5), image);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().code, c.expected) << c.label;
        EXPECT_EQ(result.error().path, sidecar) << c.label;
        EXPECT_EQ(SidecarFolder::read(sidecar), c.contents) << c.label;
        EXPECT_EQ(written, QStringList { image })
            << "the hook hears of a refused write too: " << c.label;
        EXPECT_EQ(folder.entries().size(), 2) << c.label;
    }
    // The descriptions name the sidecar by its file name only: /a/B.xmp appears as B.xmp. An
    // invalid-metadata error needs no path.
    EXPECT_EQ(XMPWriteError({ XMPWriteError::Code::SidecarNotReadable,
                                folder.file(QStringLiteral("IMG_1.xmp")), {} })
                  .description(),
        QStringLiteral("Il sidecar IMG_1.xmp esiste ma non e' leggibile: non lo sostituisco, per "
                       "non perdere quello che contiene."));
    EXPECT_EQ(
        XMPWriteError({ XMPWriteError::Code::SidecarNotMergeable, QStringLiteral("/a/B.xmp"), {} })
            .description(),
        QStringLiteral("Il sidecar B.xmp ha una struttura che non so modificare senza riscriverlo: "
                       "lo lascio com'e'."));
    EXPECT_EQ(XMPWriteError({ XMPWriteError::Code::InvalidMetadata, {}, {} }).description(),
        QStringLiteral("I metadati XMP non sono validi."));

    // The rename cannot happen: the target folder does not exist.
    const QString nowhere = folder.file(QStringLiteral("gone/IMG_1.xmp"));
    // Sends the sidecar of any image to this path. The lambda holds the local path by reference,
    // so the path has to live as long as writes may still ask for it.
    XMPSidecarRedirect::resolve.set(
        [&](const QString &) -> std::optional<QString> { return nowhere; });
    const XMPWriteResult failed = XMPWriter::writeSidecar(ratingOnly(5), image);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, XMPWriteError::Code::FileError);
    // The writer does not create the missing folder to make the write succeed.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("gone"))));
}

// A sidecar that exists but does not read (cut short here) is not edited by any write: the user
// has to mend it first, and nothing the program adds may make it worse.
TEST_F(XMPWriterTest, DamagedSidecarIsLeftForTheUserToMend)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString whole = test::foreignSidecar(QStringLiteral("\n    xmp:Rating='3'"));
    // Cut just before the closing tag, so the start tag with its rating is still complete. An edit
    // that looked only at that tag could go through, and the refusals below show that the whole
    // file has to parse first.
    const QByteArray damaged
        = whole.left(whole.indexOf(QLatin1String("</rdf:Description>"))).toUtf8();
    const QString sidecar = folder.write(QStringLiteral("IMG_1.xmp"), damaged);
    ASSERT_FALSE(XMPParser().parseFile(sidecar));

    const auto keywords = XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image);
    ASSERT_FALSE(keywords);
    EXPECT_EQ(keywords.error().code, XMPWriteError::Code::SidecarNotReadable);
    EXPECT_EQ(keywords.error().path, sidecar);
    const XMPWriteResult orientation = XMPWriter::writeOrientation(6, image);
    ASSERT_FALSE(orientation);
    EXPECT_EQ(orientation.error().code, XMPWriteError::Code::SidecarNotReadable);
    EXPECT_TRUE(XMPWriter::writeOrientation(std::nullopt, image))
        << "no orientation is read from it, so there is none to remove";
    // The refusal covers all three kinds of write: keywords, orientation and the whole value.
    const XMPWriteResult wholeValue = XMPWriter::writeSidecar(ratingOnly(4), image);
    ASSERT_FALSE(wholeValue);
    EXPECT_EQ(wholeValue.error().code, XMPWriteError::Code::SidecarNotReadable);

    // Checked once after all four calls, so none of them may have changed a byte, not even the
    // removal that reported success.
    EXPECT_EQ(SidecarFolder::read(sidecar), damaged);
    EXPECT_EQ(folder.entries().size(), 2);
}

// Older files bind the basic namespace to "xap": the rating is read and edited where it stands,
// under that prefix, and never given twice (issue 8).
TEST_F(XMPWriterTest, PropertiesUnderAnotherPrefixAreEditedInPlace)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QByteArray original
        = QByteArray("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                     " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'\n"
                     "  xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
                     "  <rdf:Description rdf:about='' xap:Rating='2'/>\n"
                     " </rdf:RDF>\n"
                     "</x:xmpmeta>\n");
    const QString sidecar = folder.write(QStringLiteral("IMG_1.xmp"), original);
    EXPECT_EQ(XMPParser().parseFile(sidecar).value().basic->rating, 2);
    XMPMetadata metadata = ratingOnly(4);
    // With the date cleared the rating is the one thing that changes, so the exact bytes of the
    // result can be foretold.
    metadata.basic->modifyDate.reset();
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, image));
    // The expected bytes are the original with one digit changed. A second rating under xmp, or a
    // new namespace declaration, would fail here even if the parser still read 4.
    EXPECT_EQ(SidecarFolder::read(sidecar), QByteArray(original).replace("xap:Rating='2'", "xap:Rating='4'"));
    EXPECT_EQ(XMPParser().parseFile(sidecar).value().basic->rating, 4);

    // A prefix the file binds to another namespace cannot take the property: refused, unchanged.
    const QByteArray taken = QByteArray(original)
                                 .replace("xap:Rating='2'", "xmp:Other='1'")
                                 .replace("xmlns:xap='http://ns.adobe.com/xap/1.0/'",
                                     "xmlns:xmp='http://example.com/not-xmp/'");
    // In this variant xmp is bound to a foreign address and the basic namespace is not declared at
    // all. Writing xmp:Rating here would put the rating into that foreign namespace.
    folder.write(QStringLiteral("IMG_1.xmp"), taken);
    const XMPWriteResult result = XMPWriter::writeSidecar(metadata, image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, XMPWriteError::Code::SidecarNotMergeable);
    EXPECT_EQ(SidecarFolder::read(sidecar), taken);
    EXPECT_EQ(folder.entries().size(), 2);
}

TEST_F(XMPWriterTest, ReadOnlyShareIsRefusedBeforeTheDiskIsTouched)
{
    const QString image = folder.touch(QStringLiteral("share/IMG_1.CR2"));
    XMPWriteGuard::setReadOnlyRoots({ folder.file(QStringLiteral("share")) });
    // The guard answers before a sidecar comes into play, so the path in its error is the image's
    // file name and not a sidecar path.
    const auto expectRefused = [&](const XMPWriteError &error) {
        EXPECT_EQ(error.code, XMPWriteError::Code::ReadOnlyShare);
        EXPECT_EQ(error.path, QStringLiteral("IMG_1.CR2"));
        EXPECT_TRUE(error.description().contains(QStringLiteral("read-only")));
    };
    expectRefused(XMPWriter::writeSidecar(ratingOnly(1), image).error());
    // An empty list would write nothing, yet it is refused too: the guard is asked before the
    // keywords are looked at. Outside a read-only root the same call succeeds.
    expectRefused(XMPWriter::writeSubjectKeywords({}, image).error());
    expectRefused(XMPWriter::writeOrientation(6, image).error());
    // The hook hears nothing of a refusal by the guard, whereas a write refused because of the
    // sidecar's contents is reported to it.
    EXPECT_TRUE(written.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("share/IMG_1.xmp"))));
    // A composed text is not guarded.
    ASSERT_TRUE(XMPWriter::writePacketText(XMPWriter::buildPacket(ratingOnly(1)), image));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("share/IMG_1.xmp"))));
}

TEST_F(XMPWriterTest, KeywordsAreAddedOnceAndNeverIntoHeavyEdits)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    // Success with nothing added, and no empty sidecar is made for it.
    EXPECT_TRUE(XMPWriter::writeSubjectKeywords({}, image)->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("IMG_1.xmp"))));

    // An .acr file beside the image must not draw the keywords to itself: they go into a new .xmp,
    // and the .acr text stays identical.
    const QString acr
        = folder.writeText(QStringLiteral("IMG_1.acr"), test::foreignSidecar(QString()));
    const QString acrBefore = SidecarFolder::readText(acr);
    const auto added
        = XMPWriter::writeSubjectKeywords({ QStringLiteral("sea"), QStringLiteral("boat") }, image);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, (QStringList { QStringLiteral("sea"), QStringLiteral("boat") }));
    EXPECT_EQ(SidecarFolder::readText(acr), acrBefore);
    const QString sidecar = folder.file(QStringLiteral("IMG_1.xmp"));
    XMPParser parser;
    const auto parsed = parser.parse(SidecarFolder::readText(sidecar));
    ASSERT_TRUE(parsed && parsed->dublinCore && parsed->dublinCore->subject);
    EXPECT_EQ(*parsed->dublinCore->subject,
        (QStringList { QStringLiteral("sea"), QStringLiteral("boat") }));

    // A time far in the past makes any rewrite visible, even one that would produce the same text.
    SidecarFolder::setModificationTime(sidecar, 1000);
    written.clear();
    // SEA matches the stored sea without regard to case, so nothing is added, the file is not
    // written again and the hook stays silent.
    EXPECT_TRUE(XMPWriter::writeSubjectKeywords({ QStringLiteral("SEA") }, image)->isEmpty());
    EXPECT_EQ(QFileInfo(sidecar).lastModified().toSecsSinceEpoch(), 1000);
    EXPECT_TRUE(written.isEmpty());
}

// Other programs take no lock of ours: a save of theirs that lands while a write of ours is between
// its read and its rename is kept, the write reading the sidecar again and making its edit there.
TEST_F(XMPWriterTest, AnotherProgramsSaveDuringAWriteIsKept)
{
    // A rename puts a new file under the sidecar's name, writing into it changes the existing
    // file, and in the third case there was no sidecar when our write began. The writer has to
    // notice each of the three.
    enum class How { renamedOver, writtenInto, madeFirst };
    enum class What { keyword, rating, orientation };
    const struct {
        const char *name;
        What what;
        How how;
    } cases[] = {
        { "keyword, their save renamed over the sidecar", What::keyword, How::renamedOver },
        { "keyword, their save written into the sidecar", What::keyword, How::writtenInto },
        { "keyword, their sidecar made first", What::keyword, How::madeFirst },
        { "rating, their save renamed over the sidecar", What::rating, How::renamedOver },
        { "orientation, their save written into the sidecar", What::orientation, How::writtenInto },
    };
    // Another program's sidecar: their keyword.
    const QString theirs = [] {
        // The scratch folder is deleted when the lambda returns, so the text is handed out and not
        // the path. It is a complete sidecar with "theirs" as its keyword.
        QTemporaryDir scratch;
        const QString image = scratch.filePath(QStringLiteral("theirs.CR2"));
        QFile(image).open(QIODevice::WriteOnly);
        EXPECT_TRUE(XMPWriter::writeSubjectKeywords({ QStringLiteral("theirs") }, image));
        return SidecarFolder::readText(scratch.filePath(QStringLiteral("theirs.xmp")));
    }();
    int index = 0;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QString image = folder.touch(QStringLiteral("IMG_%1.CR2").arg(++index));
        const QString sidecar = folder.file(QStringLiteral("IMG_%1.xmp").arg(index));
        // Without this first write our write starts out to create a sidecar, and finds one in
        // place when it comes to finish.
        if (each.how != How::madeFirst)
            ASSERT_TRUE(XMPWriter::writeSubjectKeywords({ QStringLiteral("first") }, image));
        int saves = 0;
        // Runs just before our file replaces the sidecar, when the old contents have already been
        // read. Their save lands on the first call only; if it landed again on each retry, the
        // write would meet a new conflict every time.
        AtomicFile::setBeforeReplacingForTesting([&](const QString &) {
            if (saves++ > 0)
                return;
            if (each.how == How::renamedOver) {
                folder.writeText(QStringLiteral("their.tmp"), theirs);
                // A rename within one folder replaces the target in one step, so our writer meets
                // either the old sidecar or theirs, not half of one.
                ASSERT_EQ(::rename(QFile::encodeName(folder.file(QStringLiteral("their.tmp"))).constData(),
                              QFile::encodeName(sidecar).constData()), 0);
            } else {
                QFile file(sidecar);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(theirs.toUtf8());
            }
        });
        // The three calls return different result types, so each is reduced to whether it
        // succeeded. The local name hides the fixture's list of the same name inside this loop.
        const bool written = each.what == What::keyword ? XMPWriter::writeSubjectKeywords({ QStringLiteral("ours") }, image).has_value()
            : each.what == What::rating                 ? XMPWriter::writeSidecar(ratingOnly(5), image).has_value()
                                                        : XMPWriter::writeOrientation(6, image).has_value();
        // Taken out before the next ASSERT. The hook refers to locals of this loop, and TearDown
        // does not clear it, so an early return would leave it behind with dangling references.
        AtomicFile::setBeforeReplacingForTesting({});
        EXPECT_TRUE(written);
        EXPECT_EQ(saves, 2) << "written once over their save, once again on it";

        XMPParser parser;
        const auto parsed = parser.parse(SidecarFolder::readText(sidecar));
        ASSERT_TRUE(parsed && parsed->dublinCore && parsed->dublinCore->subject);
        // The keyword "first" is not looked for, since their save replaced the whole text that
        // held it. What has to be there is theirs plus our edit.
        EXPECT_TRUE(parsed->dublinCore->subject->contains(QStringLiteral("theirs"))) << "their save was written over";
        if (each.what == What::keyword)
            EXPECT_TRUE(parsed->dublinCore->subject->contains(QStringLiteral("ours")));
        if (each.what == What::rating) {
            ASSERT_TRUE(parsed->basic);
            EXPECT_EQ(parsed->basic->rating, 5);
        }
        if (each.what == What::orientation) {
            const std::optional<XMPOrientation> stored = XMPOrientationService::shared().sidecarOrientation(image);
            // A missing orientation becomes 0, which is no EXIF orientation, so it fails the
            // comparison without an empty optional being dereferenced.
            EXPECT_EQ(stored ? stored->exifValue() : 0, 6);
        }
    }
}

TEST_F(XMPWriterTest, OrientationIsSetAndRemovedAlone)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.file(QStringLiteral("IMG_1.xmp"));
    ASSERT_TRUE(XMPWriter::writeOrientation(std::nullopt, image));
    EXPECT_FALSE(QFileInfo::exists(sidecar)) << "removing from nothing writes nothing";

    ASSERT_TRUE(XMPWriter::writeOrientation(6, image));
    const QString created = SidecarFolder::readText(sidecar);
    // A sidecar made for the orientation alone is the packet template with its placeholder
    // replaced by a separator and this one attribute; no rating or date comes with it.
    EXPECT_EQ(created,
        QString(XMPWriter::packetTemplate())
            .replace(XMPWriter::propertiesPlaceholder,
                QString(XMPWriter::attributeSeparator) + QStringLiteral("tiff:Orientation=\"6\"")));
    XMPParser parser;
    EXPECT_EQ(parser.parse(created)->tiffOrientation, 6);

    ASSERT_TRUE(XMPWriter::writeOrientation(3, image));
    EXPECT_EQ(parser.parse(SidecarFolder::readText(sidecar))->tiffOrientation, 3);
    ASSERT_TRUE(XMPWriter::writeOrientation(std::nullopt, image));
    EXPECT_FALSE(SidecarFolder::readText(sidecar).contains(QLatin1String("tiff:Orientation")));

    // A whole-value write leaves the orientation alone.
    ASSERT_TRUE(XMPWriter::writeOrientation(8, image));
    // The record says nothing about orientation, and that is not taken as a removal: 8 stays until
    // writeOrientation changes it.
    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(2), image));
    EXPECT_EQ(parser.parse(SidecarFolder::readText(sidecar))->tiffOrientation, 8);

    // These two bytes are not UTF-8, so setting a value is refused. Removing one succeeds, because
    // no orientation can be read and there is nothing to take out.
    folder.write(QStringLiteral("IMG_1.xmp"), QByteArray("\xff\xfe"));
    EXPECT_EQ(XMPWriter::writeOrientation(1, image).error().code,
        XMPWriteError::Code::SidecarNotReadable);
    EXPECT_TRUE(XMPWriter::writeOrientation(std::nullopt, image));
    // This text has no description to put the attribute on. writeOrientation reports that as
    // FailedToWrite, while writeSidecar answers SidecarNotMergeable for a packet without a
    // description.
    folder.writeText(QStringLiteral("IMG_1.xmp"), QStringLiteral("<x:xmpmeta/>"));
    EXPECT_EQ(
        XMPWriter::writeOrientation(1, image).error().code, XMPWriteError::Code::FailedToWrite);
    EXPECT_EQ(SidecarFolder::readText(sidecar), QStringLiteral("<x:xmpmeta/>"));
}

TEST_F(XMPWriterTest, SidecarAndEmbedWritesBothAndOnlyWarnsWhenEmbeddingFails)
{
    const QString jpeg = folder.writeJPEG(QStringLiteral("IMG_1.JPG"));
    ASSERT_TRUE(XMPWriter::writeSidecarAndEmbed(ratingOnly(4), jpeg));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("IMG_1.xmp"))));
    EXPECT_TRUE(XMPSidecarManager::readEmbeddedXMP(jpeg).value_or(QString()).contains(
        QLatin1String("xmp:Rating")));

    // Plain text under an image extension, so the embedding step cannot work. The call still
    // succeeds, since the sidecar was written, and the file itself keeps its text.
    const QString notAnImage
        = folder.writeText(QStringLiteral("IMG_2.tif"), QStringLiteral("text"));
    EXPECT_TRUE(XMPWriter::writeSidecarAndEmbed(ratingOnly(2), notAnImage));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("IMG_2.xmp"))));
    EXPECT_EQ(SidecarFolder::readText(notAnImage), QStringLiteral("text"));
}

TEST_F(XMPWriterTest, WritesDropTheMemo)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    XMPSidecarManager manager;
    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(1), image));
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 1);
    const QString sidecar = folder.file(QStringLiteral("IMG_1.xmp"));
    // Gives the file a known time, which the reading that follows sees. After the second write the
    // same time is set again, and ratings 1 and 2 are equally long, so time and size cannot reveal
    // the change.
    SidecarFolder::setModificationTime(sidecar, 1000);
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 1);
    ASSERT_TRUE(XMPWriter::writeSidecar(ratingOnly(2), image));
    SidecarFolder::setModificationTime(sidecar, 1000); // same time and size: only the drop tells
    EXPECT_EQ(manager.readMetadata(image)->basic->rating, 2);
}

// Mended: concurrent writers of one sidecar each keep the other's change.
TEST_F(XMPWriterTest, ConcurrentKeywordWritersLoseNothing)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    constexpr int threads = 6;
    constexpr int perThread = 5;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop moves on while the threads run. image is
        // captured by reference and stays alive until they are joined.
        workers.emplace_back([&, t] {
            for (int k = 0; k < perThread; ++k)
                EXPECT_TRUE(XMPWriter::writeSubjectKeywords(
                    { QStringLiteral("k%1_%2").arg(t).arg(k) }, image));
        });
    }
    // All threads have to end before the file is read, and a std::thread destroyed without a join
    // would terminate the program.
    for (std::thread &worker : workers)
        worker.join();
    XMPParser parser;
    const auto parsed
        = parser.parse(SidecarFolder::readText(folder.file(QStringLiteral("IMG_1.xmp"))));
    ASSERT_TRUE(parsed && parsed->dublinCore && parsed->dublinCore->subject);
    // 6 threads with 5 keywords each make 30. If two writers had read the same state and the later
    // one had replaced the earlier one's file, the count would be lower.
    EXPECT_EQ(parsed->dublinCore->subject->size(), threads * perThread);
}

} // namespace
} // namespace fq
