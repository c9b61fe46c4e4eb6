/*
 * Pins down the property names and namespace texts that sidecars are read and written with, and
 * checks that files bound to the program's former namespace keep working. The first tests compare
 * constants and path builders with literal text and touch no file. The later ones use
 * ownNamespacePacket to build sidecar text around formerOwnNamespace, which goes either straight
 * to the parser or through a file, the manager and the writer. Since the manager remembers what it
 * has read, the round trip drops its memos after each write, so that the next read has to come
 * from the file.
 */
#include "xmp/XMPVocabulary.h"

#include "SidecarTestSupport.h"

#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

namespace fq {
namespace {

// The builders only put a prefix and a colon before the name. An empty name gives "crs:" and "a:b"
// gives "xmp:a:b", so a caller must pass a proper local name.
TEST(XMPVocabularyTest, PathBuildersJoinPrefixAndLocalNameWithoutChecking)
{
    struct Case {
        QString built;
        const char *expected;
    };
    const Case cases[] = {
        { XMPPath::crs(u"Exposure2012"), "crs:Exposure2012" },
        { XMPPath::crs(u""), "crs:" },
        { XMPPath::photoshop(u"Credit"), "photoshop:Credit" },
        { XMPPath::dc(u"subject"), "dc:subject" },
        { XMPPath::xmp(u"Rating"), "xmp:Rating" },
        { XMPPath::Iptc4xmpCore(u"City"), "Iptc4xmpCore:City" },
        { XMPPath::xmp(u"a:b"), "xmp:a:b" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, QString::fromUtf8(c.expected));
}

TEST(XMPVocabularyTest, NamespacesAreDistinctAndTheOwnOneIsHttp)
{
    const QList<QLatin1String> uris { XMPNamespace::cameraRaw, XMPNamespace::photoshop,
        XMPNamespace::tiff, XMPNamespace::exif, XMPNamespace::exifAux, XMPNamespace::xmp,
        XMPNamespace::dublinCore, XMPNamespace::xmpRights, XMPNamespace::iptcCore,
        XMPNamespace::pdf, XMPNamespace::xmpMM, XMPNamespace::xmpPagedText,
        XMPNamespace::xmpDynamicMedia, XMPNamespace::tarnwick };
    QSet<QString> distinct;
    for (QLatin1String uri : uris)
        distinct.insert(QString(uri));
    // Two constants with the same text would fall together in the set and leave fewer than 14
    // entries.
    EXPECT_EQ(distinct.size(), 14);
    EXPECT_TRUE(QString(XMPNamespace::tarnwick).startsWith(QLatin1String("http://")));
    // Whole-text comparison: a trailing slash or case change is another namespace.
    EXPECT_NE(QString(XMPNamespace::cameraRaw),
        QStringLiteral("http://ns.adobe.com/camera-raw-settings/1.0"));
    EXPECT_NE(QString(XMPNamespace::xmp), QStringLiteral("http://ns.adobe.com/XAP/1.0/"));
}

TEST(XMPVocabularyTest, CameraRawNamesAreThePublishedListPlusOneOwnName)
{
    const QList<QLatin1String> &names = CameraRawProperty::all();
    // Asserted, not just expected, because first() and last() must not be called on an empty list.
    ASSERT_EQ(names.size(), 142);
    EXPECT_EQ(names.first(), QLatin1String("Version"));
    EXPECT_EQ(names.last(), QLatin1String("FQPreserveHighlights"));
    QSet<QString> distinct;
    for (QLatin1String name : names)
        distinct.insert(QString(name));
    // The list has 142 entries as well, so an equal count here means that no name occurs twice.
    EXPECT_EQ(distinct.size(), 142);
    // The same local name serves both vocabularies; only the prefix, as in "tiff:Orientation",
    // tells them apart.
    EXPECT_EQ(CameraRawProperty::orientation, TIFFProperty::orientation);
    EXPECT_EQ(TIFFProperty::qualifiedOrientation, QLatin1String("tiff:Orientation"));
    EXPECT_EQ(TarnwickProperty::qualifiedAssetID,
        QString(TarnwickProperty::prefix) + QLatin1Char(':') + TarnwickProperty::assetID);
}

// The program's own namespace: written as "http://ns.fenquill.com/tw/1.0/", while sidecars and
// library records that carry the text it was written with before read and merge as the same.
const QString formerOwnNamespace = QStringLiteral("http://ns.fenquill.com/xmp/1.0/");

// The attributes land inside the open start tag, directly after a closing quote, so they must
// begin with white space to keep the XML well formed. Any prefix used in the elements, such as dc,
// has to be declared there too. Passing both texts to one arg() call keeps a place marker inside
// the first from being filled by the second.
QString ownNamespacePacket(const QString &attributes, const QString &elements = {})
{
    return QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'%1>%2</rdf:Description>\n"
                          "</rdf:RDF></x:xmpmeta>\n")
        .arg(attributes, elements);
}

TEST(XMPOwnNamespaceTest, NewPacketsDeclareTheOwnNamespaceByItsPath)
{
    EXPECT_EQ(QString(XMPNamespace::tarnwick), QStringLiteral("http://ns.fenquill.com/tw/1.0/"));
    XMPMetadata metadata = test::ratingOnly(2);
    // Gives the packet a value that belongs to the own namespace.
    metadata.twAssetID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString packet = XMPWriter::buildPacket(metadata);
    EXPECT_TRUE(packet.contains(QStringLiteral("xmlns:tw=\"http://ns.fenquill.com/tw/1.0/\""))) << packet.toStdString();
    // Searches for the bare namespace text, so a declaration under any prefix would be caught.
    EXPECT_FALSE(packet.contains(formerOwnNamespace));
}

TEST(XMPOwnNamespaceTest, TheFormerNamespaceIsReadUnderAnyPrefix)
{
    // In XML the bound namespace identifies a property and the prefix is only a local alias, so
    // fq:AssetID must be read just like tw:AssetID.
    for (const QString &prefix : { QStringLiteral("tw"), QStringLiteral("fq") }) {
        const QString text = ownNamespacePacket(QStringLiteral("\n    xmlns:%1='%2' %1:AssetID='A1B2'").arg(prefix, formerOwnNamespace));
        // If parsing fails, the empty metadata makes the comparison below fail, where
        // dereferencing an empty optional would be undefined.
        const XMPMetadata parsed = XMPParser().parse(text).value_or(XMPMetadata {});
        EXPECT_EQ(parsed.twAssetID, QStringLiteral("A1B2")) << prefix.toStdString();
    }
}

// A sidecar written before keeps its identity, keywords and develop values through edits, and the
// identity is not given a second namespace beside the one the file binds.
TEST(XMPOwnNamespaceTest, ASidecarWithTheFormerNamespaceRoundTrips)
{
    test::SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"),
        ownNamespacePacket(QStringLiteral("\n    xmlns:tw='%1'\n    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
                                  "    xmp:Rating='1' crs:Exposure2012='+0.50' tw:AssetID='A1B2'")
                       .arg(formerOwnNamespace),
            QStringLiteral("<dc:subject><rdf:Bag><rdf:li>sea</rdf:li></rdf:Bag></dc:subject>")));
    XMPSidecarManager manager;
    std::optional<XMPMetadata> metadata = manager.readMetadata(image);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->twAssetID, QStringLiteral("A1B2"));
    metadata->basic->rating = 4;
    ASSERT_TRUE(XMPWriter::writeSidecar(*metadata, image));

    const QString written = test::SidecarFolder::readText(sidecar);
    // Counts the bare name, so a second copy under another prefix would show, as would an element,
    // whose start and end tags both contain it.
    EXPECT_EQ(written.count(QStringLiteral("AssetID")), 1) << written.toStdString();
    EXPECT_EQ(written.count(QStringLiteral("xmlns:tw=")), 1) << written.toStdString();
    // Without this the next reader could answer from memory, and the checks below would say
    // nothing about the written file.
    XMPSidecarManager::invalidateAllMemos();
    const std::optional<XMPMetadata> back = XMPSidecarManager().readMetadata(image);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->twAssetID, QStringLiteral("A1B2"));
    EXPECT_EQ(back->basic->rating, 4);
    // Neither this value nor the keyword was touched by the edit, so both must come through from
    // the original text: '+0.50' is read back as 0.5.
    ASSERT_TRUE(back->cameraRawSettings && back->cameraRawSettings->exposure2012);
    EXPECT_DOUBLE_EQ(*back->cameraRawSettings->exposure2012, 0.5);
    ASSERT_TRUE(back->dublinCore && back->dublinCore->subject);
    EXPECT_EQ(*back->dublinCore->subject, QStringList { QStringLiteral("sea") });

    // A new identity replaces the old one where it stands.
    metadata = back;
    // Starts from the metadata just read back, so only the identity changes, from A1B2 to C3D4.
    // The single AssetID counted afterwards shows that the old value was overwritten and not
    // joined by a second one.
    metadata->twAssetID = QStringLiteral("C3D4");
    ASSERT_TRUE(XMPWriter::writeSidecar(*metadata, image));
    const QString again = test::SidecarFolder::readText(sidecar);
    EXPECT_EQ(again.count(QStringLiteral("AssetID")), 1) << again.toStdString();
    XMPSidecarManager::invalidateAllMemos();
    EXPECT_EQ(XMPSidecarManager().readMetadata(image)->twAssetID, QStringLiteral("C3D4"));
}

} // namespace
} // namespace fq
