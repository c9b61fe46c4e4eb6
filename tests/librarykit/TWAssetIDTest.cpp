// Record names: every prefix, letter case, the exact lengths of request names, and names of one
// kind given to the parser of another.
#include "librarykit/TWAssetID.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace fq;

// The ids are given in lower case here and the matching texts below in upper case, so comparing a
// built name with a text also proves that building converts the case.
const QUuid idTestAssetID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QUuid idTestDeviceID = QUuid::fromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
const QString assetText = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString deviceText = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// One row of the table that the tests loop over. The parser returns an optional because a name
// that does not match is an ordinary result and not an error; a new kind needs only one more row
// to be covered by the loops.
struct Kind {
    const char *name;
    QString prefix;
    std::function<QString(const QUuid &)> build;
    std::function<std::optional<QUuid>(const QString &)> parse;
};

const QList<Kind> &kinds()
{
    // Built on the first call and shared by every loop afterwards, so the returned reference stays
    // valid for the whole run.
    static const QList<Kind> list {
        { "asset", QStringLiteral("asset-"), TWAssetID::assetRecordName, TWAssetID::parseAssetRecordName },
        { "folder", QStringLiteral("folder-"), TWAssetID::folderRecordName, TWAssetID::parseFolderRecordName },
        { "proxy", QStringLiteral("proxy-"), TWAssetID::proxyRecordName, TWAssetID::parseProxyRecordName },
        { "history", QStringLiteral("history-"), TWAssetID::historyRecordName, TWAssetID::parseHistoryRecordName },
        { "payload", QStringLiteral("orig-"), TWAssetID::payloadRecordName, TWAssetID::parsePayloadRecordName },
    };
    return list;
}

TEST(TWAssetID, EveryKindBuildsUpperCaseAndParsesEitherCase)
{
    for (const Kind &kind : kinds()) {
        const QString name = kind.build(idTestAssetID);
        EXPECT_EQ(name, kind.prefix + assetText) << kind.name;
        EXPECT_EQ(kind.parse(name), idTestAssetID) << kind.name;
        // Only the UUID part is lowered, because the prefix has to match in its exact case.
        EXPECT_EQ(kind.parse(kind.prefix + assetText.toLower()), idTestAssetID) << kind.name;
        // The general parser is handed the prefix and has to agree with the parser made for the
        // kind.
        EXPECT_EQ(TWAssetID::parseRecordName(name, kind.prefix), idTestAssetID) << kind.name;
    }
}

TEST(TWAssetID, MalformedNamesParseAsNothing)
{
    for (const Kind &kind : kinds()) {
        // Turns "asset-" into "Asset-", so that the first letter alone decides the result.
        const QString capitalised = kind.prefix.left(1).toUpper() + kind.prefix.mid(1);
        QString withoutHyphens = assetText;
        withoutHyphens.remove(u'-');
        QString misplacedHyphen = assetText;
        // "6F9619FF-8B86" becomes "6F9619FF8-B86". The length stays 36, so a parser that counted
        // characters but ignored hyphen positions would let it through.
        std::swap(misplacedHyphen[8], misplacedHyphen[9]);
        // The brace and the final G each replace one character, which keeps those UUID texts at 36
        // characters as well; the extra 0 makes 37, and dropping the four hyphens leaves 32.
        const QString rejected[] = {
            kind.prefix,
            capitalised + assetText,
            kind.prefix + assetText + u'0',
            kind.prefix + withoutHyphens,
            kind.prefix + misplacedHyphen,
            kind.prefix + u'{' + assetText.mid(1),
            kind.prefix + assetText.left(35) + u'G',
            QString(),
        };
        for (const QString &name : rejected)
            EXPECT_FALSE(kind.parse(name)) << kind.name << ": " << name.toStdString();
    }
}

TEST(TWAssetID, ANameOfOneKindNeverParsesAsAnother)
{
    for (const Kind &writer : kinds()) {
        for (const Kind &reader : kinds()) {
            // A kind does read its own names, so the pair with itself is left out and 20 of the 25
            // pairs remain.
            if (writer.prefix != reader.prefix) {
                EXPECT_FALSE(reader.parse(writer.build(idTestAssetID))) << writer.name << " as " << reader.name;
            }
        }
    }
    // "origreq-" and the payload prefix "orig-" share four letters and part at the fifth
    // character, so a reader that compared less than the whole prefix would mix them up.
    const QString request = TWAssetID::requestRecordName(idTestAssetID, idTestDeviceID);
    for (const Kind &reader : kinds())
        EXPECT_FALSE(reader.parse(request)) << reader.name;
    EXPECT_FALSE(TWAssetID::parseRequestRecordName(TWAssetID::payloadRecordName(idTestAssetID)));
}

TEST(TWAssetID, RequestNamesAreExactly73CharactersAfterThePrefix)
{
    const QString name = TWAssetID::requestRecordName(idTestAssetID, idTestDeviceID);
    EXPECT_EQ(name, QStringLiteral("origreq-") + assetText + u'-' + deviceText);
    // 8 for the prefix, 36 for the asset, 1 for the hyphen and 36 for the device.
    EXPECT_EQ(name.size(), 81);
    EXPECT_EQ(TWAssetID::parseRequestRecordName(name), std::pair(idTestAssetID, idTestDeviceID));
    EXPECT_EQ(TWAssetID::parseRequestRecordName(name.toLower().replace(0, 8, QStringLiteral("origreq-"))),
        std::pair(idTestAssetID, idTestDeviceID));

    // In these 73 characters the asset takes indexes 0 to 35, the separator 36 and the device 37
    // to 72.
    const QString rest = name.mid(8);
    QString noSeparator = rest;
    // Overwriting the separator keeps the length right, so the length check cannot be what rejects
    // this name.
    noSeparator[36] = u'x';
    // The bad device also has 73 characters and its separator in place; only its last digit is
    // wrong.
    const struct {
        const char *name;
        QString text;
    } rejected[] = {
        { "72 characters", QStringLiteral("origreq-") + rest.left(72) },
        { "74 characters", QStringLiteral("origreq-") + rest + u'0' },
        { "37th is no hyphen", QStringLiteral("origreq-") + noSeparator },
        { "capital prefix", QStringLiteral("Origreq-") + rest },
        { "bad device", QStringLiteral("origreq-") + rest.left(72) + u'Z' },
    };
    for (const auto &c : rejected)
        EXPECT_FALSE(TWAssetID::parseRequestRecordName(c.text)) << c.name;
}

TEST(TWAssetID, GalleryNamesKeepTheirIdentifierUnchanged)
{
    // A gallery identifier is free text and no UUID, so its space and capitals have to survive
    // both directions.
    EXPECT_EQ(TWAssetID::galleryRecordName(QStringLiteral("My Trip")), QStringLiteral("gallery-My Trip"));
    EXPECT_EQ(TWAssetID::parseGalleryRecordName(QStringLiteral("gallery-My Trip")), QStringLiteral("My Trip"));
    // The prefix with nothing behind it names no gallery.
    EXPECT_FALSE(TWAssetID::parseGalleryRecordName(QStringLiteral("gallery-")));
    EXPECT_FALSE(TWAssetID::parseGalleryRecordName(QStringLiteral("Gallery-x")));
}

TEST(TWAssetID, UUIDTextAcceptsOnlyTheCanonicalForm)
{
    EXPECT_EQ(TWAssetID::uuidText(idTestAssetID), assetText);
    // The all-zero UUID is a value like others: the result must hold it, and an empty optional
    // would fail this comparison.
    EXPECT_EQ(TWAssetID::parseUUID(u"00000000-0000-0000-0000-000000000000"), QUuid());
    EXPECT_FALSE(TWAssetID::parseUUID(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    // The leading space makes up for a missing last digit, so the text still has 36 characters.
    EXPECT_FALSE(TWAssetID::parseUUID(u" 6F9619FF-8B86-D011-B42D-00C04FC964F"));
}

} // namespace
