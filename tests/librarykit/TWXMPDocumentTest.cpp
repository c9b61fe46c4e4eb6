// The XMP packet as text: attribute and element forms, quotes and entities, comments, the date
// forms in a pinned time zone, newest-wins, and stamping the library identity.
#include "librarykit/TWXMPDocument.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Resolution = TWXMPDocument::Resolution;

// Dates without an offset are read in this zone, so the results do not depend on the machine's
// own. Rome is one hour ahead of UTC in winter and two in summer.
const QTimeZone rome("Europe/Rome");

// Attributes are put straight after rdf:about="", so the argument has to begin with its own white
// space. An empty body makes the tag self-closing; otherwise the body goes between an opening and
// a closing tag.
QString packet(const QString &attributes, const QString &body = QString())
{
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"")
        + attributes + (body.isEmpty() ? QStringLiteral("/>\n") : QStringLiteral(">\n") + body + QStringLiteral("\n  </rdf:Description>\n"))
        + QStringLiteral(" </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
}

TEST(TWXMPDocument, AttributesWithEitherQuoteAndEntitiesDecodedOnce)
{
    // Mixes the loose forms the reader has to accept: both kinds of quote, spaces around the
    // equals sign, and an attribute that follows a closing quote with no space.
    const TWXMPDocument document(packet(QStringLiteral(
        "\n    xmp:Rating='5' xmp:Label=\"Red &amp; &quot;hot&quot;\"\n    dc:x = \"&amp;lt;&#65;\"a=\"1\"")));
    EXPECT_EQ(document.attributeValue(QStringLiteral("xmp:Rating")), QStringLiteral("5"));
    EXPECT_EQ(document.attributeValue(QStringLiteral("xmp:Label")), QStringLiteral("Red & \"hot\""));
    // The source text is &amp;lt;&#65; and one pass turns &amp; into &. A second pass would go on
    // to give a plain < sign. The numeric reference stays as written.
    EXPECT_EQ(document.attributeValue(QStringLiteral("dc:x")), QStringLiteral("&lt;&#65;"));
    EXPECT_EQ(document.attributeValue(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(document.attributeValue(QStringLiteral("xmp:rating")), std::nullopt) << "names are case-sensitive";
}

TEST(TWXMPDocument, OnlyTheFirstDescriptionTagCountsCommentsIncluded)
{
    const QString second = QStringLiteral("<x><rdf:Description rdf:about=\"\" xmp:Rating=\"1\"/>"
                                          "<rdf:Description xmp:ModifyDate=\"2024-01-01T00:00:00Z\"/></x>");
    EXPECT_EQ(TWXMPDocument(second).attributeValue(QStringLiteral("xmp:Rating")), QStringLiteral("1"));
    EXPECT_FALSE(TWXMPDocument(second).modifyDate(rome)) << "attributes of a second description are not seen";

    // The document is scanned as text, so a tag inside a comment counts like any other. It comes
    // first, and its 9 wins over the real tag's 1.
    const QString commented = QStringLiteral("<!-- <rdf:Description xmp:Rating=\"9\"/> -->"
                                             "<rdf:Description xmp:Rating=\"1\"/>");
    EXPECT_EQ(TWXMPDocument(commented).attributeValue(QStringLiteral("xmp:Rating")), QStringLiteral("9"));

    // Any prefix before Description is accepted, and the tag need not be closed by a matching end
    // tag.
    const QString otherPrefix = QStringLiteral("<?xml version=\"1.0\"?><my:Description xmp:Rating=\"2\">");
    EXPECT_EQ(TWXMPDocument(otherPrefix).attributeValue(QStringLiteral("xmp:Rating")), QStringLiteral("2"));

    // The first tag has a name without a value and cannot be read, so the answer is empty even
    // though the tag after it is well formed.
    const QString broken = QStringLiteral("<rdf:Description xmp:Rating><rdf:Description xmp:Rating=\"3\"/>");
    EXPECT_FALSE(TWXMPDocument(broken).attributeValue(QStringLiteral("xmp:Rating"))) << "no later tag is tried";
}

TEST(TWXMPDocument, TheElementFormAnswersWhenTheAttributeIsMissing)
{
    // The packet has no attributes of interest, so each lookup below has to fall back to the
    // element of the same name.
    const TWXMPDocument document(packet(QString(),
        QStringLiteral("   <xmp:ModifyDate>2024-03-05T14:07:09Z</xmp:ModifyDate>\n"
                       "   <xmp:Label/>\n   <dc:title><rdf:Alt/></dc:title>\n   <xmp:Nick> A&amp;B </xmp:Nick>")));
    EXPECT_EQ(document.attributeValue(QStringLiteral("xmp:ModifyDate")), QStringLiteral("2024-03-05T14:07:09Z"));
    EXPECT_EQ(document.attributeValue(QStringLiteral("xmp:Nick")), QStringLiteral(" A&B ")) << "untrimmed";
    EXPECT_FALSE(document.attributeValue(QStringLiteral("xmp:Label"))) << "empty element";
    EXPECT_FALSE(document.attributeValue(QStringLiteral("dc:title"))) << "nested markup";
    // The element name has to match as a whole, not just at its start.
    EXPECT_FALSE(TWXMPDocument(QStringLiteral("<xmp:ModifyDateX>1</xmp:ModifyDateX>")).attributeValue(QStringLiteral("xmp:ModifyDate")));
}

TEST(TWXMPDocument, DateForms)
{
    const auto local = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), rome);
    };
    // Text without an offset is read in the zone passed in, and text with one is compared as an
    // instant: 14:07:09-05:30 is 19:37:09 UTC. A fraction is a decimal part of a second, so .2
    // means 200 ms. White space around the date is ignored. Refused are another field order, a day
    // that does not exist, an offset without its colon, an hour without minutes, and blank text.
    const struct {
        const char *text;
        std::optional<QDateTime> date;
    } cases[] = {
        { "2024-03-05", local(2024, 3, 5, 0, 0) },
        { "2024-03-05T14:07", local(2024, 3, 5, 14, 7) },
        { "2024-03-05T14:07:09", local(2024, 3, 5, 14, 7, 9) },
        { "2024-03-05T14:07:09.250", local(2024, 3, 5, 14, 7, 9, 250) },
        { "2024-07-05T14:07", local(2024, 7, 5, 14, 7) },
        { "2024-03-05T14:07:09.250+01:00", QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9, 250), Qt::UTC) },
        { "2024-03-05T14:07:09Z", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC) },
        { "2024-03-05T14:07:09-05:30", QDateTime(QDate(2024, 3, 5), QTime(19, 37, 9), Qt::UTC) },
        { " \n 2024-03-05T14:07:09Z\t\n", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC) },
        { "2024-03-05T14:07:09.2Z", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 200), Qt::UTC) },
        { "05/03/2024", std::nullopt },
        { "2024-02-30", std::nullopt },
        { "2024-03-05T14:07:09+0100", std::nullopt },
        { "2024-03-05T14", std::nullopt },
        { "", std::nullopt },
        { "  ", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWXMPDocument::parseDate(QString::fromUtf8(c.text), rome), c.date) << c.text;
    // The table builds its expected local times with the same zone object. This check uses a fixed
    // UTC time instead: 14:07 in July is 12:07 UTC, two hours back.
    EXPECT_EQ(TWXMPDocument::parseDate(QStringLiteral("2024-07-05T14:07"), rome)->toUTC().time(), QTime(12, 7))
        << "summer time in the pinned zone";
}

TEST(TWXMPDocument, ResolveTable)
{
    // The extra text lands inside the tag after the date, so it needs a leading space. It makes
    // two packets differ while their dates stay equal.
    const auto dated = [](const char *date, const char *extra = "") {
        return TWXMPDocument(packet(QStringLiteral(" xmp:ModifyDate=\"") + QString::fromUtf8(date)
            + QStringLiteral("\"") + QString::fromUtf8(extra)));
    };
    const TWXMPDocument undated(packet(QStringLiteral(" xmp:Rating=\"1\"")));
    const TWXMPDocument undatedOther(packet(QStringLiteral(" xmp:Rating=\"2\"")));
    // Equal text is settled first, before any date. After that the remote side wins only with a
    // readable date that is later than the local one, or when the local side has none; a tie keeps
    // the local side. In the tie case 01:00+01:00 and 00:00Z are the same instant. The local date
    // 2024-01-02 means midnight in Rome, 23:00 UTC on the first, which is still later than the
    // remote. A date such as "yesterday" counts as no date.
    const struct {
        const char *name;
        TWXMPDocument local;
        TWXMPDocument remote;
        Resolution resolution;
    } cases[] = {
        { "same text", dated("2024-01-01T00:00:00Z"), dated("2024-01-01T00:00:00Z"), Resolution::identical },
        { "white space only", dated("2024-01-01T00:00:00Z"), TWXMPDocument(dated("2024-01-01T00:00:00Z").xml + u'\n'),
            Resolution::keepLocal },
        { "remote dated, local undated", undated, dated("2020-01-01T00:00:00Z"), Resolution::takeRemote },
        { "remote undated, local dated", dated("2020-01-01T00:00:00Z"), undated, Resolution::keepLocal },
        { "both undated, different", undated, undatedOther, Resolution::keepLocal },
        { "same date, different text", dated("2024-01-01T00:00:00Z", " a=\"1\""), dated("2024-01-01T01:00:00+01:00"),
            Resolution::keepLocal },
        { "remote later", dated("2024-01-01T00:00:00Z"), dated("2024-01-01T00:00:00.001Z"), Resolution::takeRemote },
        { "local later", dated("2024-01-02"), dated("2024-01-01T00:00:00Z"), Resolution::keepLocal },
        { "remote unreadable", dated("2024-01-01"), dated("yesterday"), Resolution::keepLocal },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWXMPDocument::resolve(c.local, c.remote, rome), c.resolution) << c.name;
}

TEST(TWXMPDocument, AssetIdentityReadsEitherCaseAndTrimmed)
{
    const QUuid id = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(TWXMPDocument(packet(QStringLiteral(" tw:AssetID=\" 6f9619ff-8b86-d011-b42d-00c04fc964ff\n\""))).assetID(), id);
    EXPECT_EQ(TWXMPDocument(packet(QString(), QStringLiteral("<tw:AssetID>6F9619FF-8B86-D011-B42D-00C04FC964FF</tw:AssetID>"))).assetID(), id);
    // QUuid itself would accept the braces, so the refusal has to come from the document's own
    // check.
    EXPECT_FALSE(TWXMPDocument(packet(QStringLiteral(" tw:AssetID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\""))).assetID());
    EXPECT_FALSE(TWXMPDocument(packet(QString())).assetID());
}

TEST(TWXMPDocument, StampingTheIdentity)
{
    const QUuid id = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // The identifier is parsed from lower case but has to be written in upper case.
    const QString text = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The white space used before added attributes when the tag has none to copy from.
    const QString indent = QStringLiteral("\n") + QString(16, u' ');
    const QString ns = QStringLiteral("http://ns.fenquill.com/tw/1.0/");
    // An existing attribute is changed in place and keeps its quote; failing that, element text is
    // replaced. Otherwise an attribute is added to the Description tag. It repeats the white space
    // found before the last attribute, a line break and three spaces in the third case, and drops
    // the white space before the end of the tag. The tw namespace is declared along with it only
    // if the packet does not declare it yet.
    const struct {
        const char *name;
        QString packet;
        // Empty when the packet cannot be stamped: it has no Description tag, or the tag has a
        // quote that is never closed.
        std::optional<QString> stamped;
    } cases[] = {
        { "no attributes, self-closing", QStringLiteral("<a><rdf:Description/></a>"),
            QStringLiteral("<a><rdf:Description") + indent + QStringLiteral("xmlns:tw=\"") + ns + u'"' + indent
                + QStringLiteral("tw:AssetID=\"") + text + QStringLiteral("\"/></a>") },
        { "no attributes, open", QStringLiteral("<rdf:Description  >x</rdf:Description>"),
            QStringLiteral("<rdf:Description") + indent + QStringLiteral("xmlns:tw=\"") + ns + u'"' + indent
                + QStringLiteral("tw:AssetID=\"") + text + QStringLiteral("\">x</rdf:Description>") },
        { "declared elsewhere, line-broken attributes",
            QStringLiteral("<x:xmpmeta xmlns:tw=\"") + ns
                + QStringLiteral("\"><rdf:Description rdf:about=\"\"\n   xmp:Rating='3'   />"),
            QStringLiteral("<x:xmpmeta xmlns:tw=\"") + ns
                + QStringLiteral("\"><rdf:Description rdf:about=\"\"\n   xmp:Rating='3'\n   tw:AssetID=\"") + text
                + QStringLiteral("\"/>") },
        { "existing attribute keeps its quote",
            QStringLiteral("<rdf:Description xmlns:tw='") + ns + QStringLiteral("' tw:AssetID='old'>"),
            QStringLiteral("<rdf:Description xmlns:tw='") + ns + QStringLiteral("' tw:AssetID='") + text + QStringLiteral("'>") },
        { "element text", QStringLiteral("<rdf:Description><tw:AssetID>old</tw:AssetID></rdf:Description>"),
            QStringLiteral("<rdf:Description><tw:AssetID>") + text + QStringLiteral("</tw:AssetID></rdf:Description>") },
        { "empty element kept, attribute added", QStringLiteral("<rdf:Description a=\"1\"><tw:AssetID/></rdf:Description>"),
            QStringLiteral("<rdf:Description a=\"1\" xmlns:tw=\"") + ns + QStringLiteral("\" tw:AssetID=\"") + text
                + QStringLiteral("\"><tw:AssetID/></rdf:Description>") },
        { "no place", QStringLiteral("<x:xmpmeta><rdf:RDF/></x:xmpmeta>"), std::nullopt },
        { "malformed tag", QStringLiteral("<rdf:Description a=\"1>"), std::nullopt },
    };
    for (const auto &c : cases) {
        const auto stamped = TWXMPDocument(c.packet).settingAssetID(id);
        EXPECT_EQ(stamped, c.stamped) << c.name;
        if (stamped) {
            // Reads the stamped text back. This matters most where an empty tw:AssetID element
            // stays behind, because the added attribute has to answer in its place.
            EXPECT_EQ(TWXMPDocument(*stamped).assetID(), id) << c.name;
        }
    }
}

TEST(TWXMPDocument, DigestAndFileText)
{
    EXPECT_EQ(TWXMPDocument().digest(), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QString digest = TWXMPDocument(QStringLiteral("é")).digest();
    // A fixed length and a single letter case let digests be compared as plain strings.
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(digest, digest.toLower());

    QTemporaryDir dir;
    QFile latin1(dir.filePath(QStringLiteral("latin1.xmp")));
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    // In Latin-1 the byte E9 is é, but alone at the end of the text it is not valid UTF-8, so the
    // reader has to fall back to the other encoding.
    latin1.write("caf\xe9");
    // QFile buffers what is written, so the file has to be closed before readText opens it by
    // name.
    latin1.close();
    EXPECT_EQ(TWXMPDocument::readText(latin1.fileName()).value(), QStringLiteral("café"));
    // The file holds four bytes and the UTF-8 form has five, yet the digests agree, so the digest
    // follows the text and not the bytes on disk.
    EXPECT_EQ(TWXMPDocument(QStringLiteral("café")).digest(), TWXMPDocument(TWXMPDocument::readText(latin1.fileName()).value()).digest())
        << "digested in its UTF-8 form";
    // A missing file gives an empty result, not an empty text.
    EXPECT_FALSE(TWXMPDocument::readText(dir.filePath(QStringLiteral("missing.xmp"))));
}

} // namespace
