#include "xmp/XMPVocabulary.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

namespace fq {
namespace {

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
    ASSERT_EQ(names.size(), 142);
    EXPECT_EQ(names.first(), QLatin1String("Version"));
    EXPECT_EQ(names.last(), QLatin1String("FQPreserveHighlights"));
    QSet<QString> distinct;
    for (QLatin1String name : names)
        distinct.insert(QString(name));
    EXPECT_EQ(distinct.size(), 142);
    EXPECT_EQ(CameraRawProperty::orientation, TIFFProperty::orientation);
    EXPECT_EQ(TIFFProperty::qualifiedOrientation, QLatin1String("tiff:Orientation"));
    EXPECT_EQ(TarnwickProperty::qualifiedAssetID,
        QString(TarnwickProperty::prefix) + QLatin1Char(':') + TarnwickProperty::assetID);
}

} // namespace
} // namespace fq
