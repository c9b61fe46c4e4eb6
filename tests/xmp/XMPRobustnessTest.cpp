// Bounded randomized checks of the parser, the text-level merge and the writer on damaged and
// unusual sidecars. Seeds are fixed, so a failure reproduces; every message names its case.
#include "SidecarTestSupport.h"
#include "XMPTestPrinting.h"

#include "xmp/CameraRawFields.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarMerge.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace fq {
namespace {

using test::SidecarFolder;

// splitmix64: the same sequence on every platform and standard library.
class Random
{
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    { }
    // Every random choice below draws from this one sequence in program order, so adding, removing
    // or skipping a single draw shifts all later values and changes which cases a fixed seed
    // produces.
    std::uint64_t next()
    {
        // The state only moves by an odd constant, wrapping at 64 bits, so it passes through all
        // 2^64 values before repeating. The mixing steps work on the copy z and never feed back
        // into the state.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives a value from 0 to n - 1. For n of zero or less it returns 0 without drawing, so such a
    // call does not advance the sequence, while below(1) also returns 0 but does.
    qsizetype below(qsizetype n) { return n <= 0 ? 0 : qsizetype(next() % std::uint64_t(n)); }
    // The draw is 0 to 99, so chance(30) holds for 0 to 29, chance(0) never holds and chance(100)
    // always does.
    bool chance(int percent) { return below(100) < percent; }
    // The list must not be empty: below(0) gives index 0, which at() may not be asked for. The
    // result refers into the list, so a caller passing a temporary has to copy the element within
    // the same expression.
    template <typename T> const T &pick(const QList<T> &list)
    {
        return list.at(below(list.size()));
    }

private:
    std::uint64_t m_state;
};

const QString kRdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");

// Expects text with bare line feeds, because an existing CR LF would become CR CR LF. The
// parameter is taken by value since replace() edits in place, and the caller's shape must stay as
// it was.
QString crlf(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

// Sidecars as other applications write them.
QStringList foreignShapes()
{
    QStringList shapes;
    // Apostrophes, one attribute a line, values the parser cannot read, a process-2010 exposure.
    shapes << test::foreignSidecar(
        QStringLiteral("\n    xmp:Rating='3'\n    xmp:Label='Red'\n    crs:Exposure2012='+0.50'"
                       "\n    crs:Exposure='0.30'\n    crs:Temperature='5500.0'"
                       "\n    crs:Highlights2012='-20'\n    other:Flag='on'   "));
    // Element-form properties, a language alternative, entities.
    shapes << QStringLiteral(
        "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">\n"
        "   <xmp:Rating>2</xmp:Rating>\n"
        "   <xmp:Label>Green</xmp:Label>\n"
        "   <crs:Exposure2012>+0.35</crs:Exposure2012>\n"
        "   <crs:Temperature>5500.0</crs:Temperature>\n"
        "   <crs:Tint>+7</crs:Tint>\n"
        "   <photoshop:Credit>Someone &amp; Co</photoshop:Credit>\n"
        "   <dc:title><rdf:Alt><rdf:li "
        "xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>");
    // Everything on one line, a self-closing description.
    shapes << QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\" xmp:Label=\"Blue\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
        "tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>");
    // Comments that look like markup, before and inside the description.
    shapes << QStringLiteral(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<!-- <rdf:Description xmp:Rating='5'/> -->\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "\txmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' crs:Version='15.4'>\n"
        "\t<!-- <xmp:Rating>4</xmp:Rating> <crs:Exposure2012>1</crs:Exposure2012> -->\n"
        "\t<xmp:Rating>0</xmp:Rating>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end='w'?>");
    // Nested structures: a look with its own parameters, a tone curve, retouch areas.
    shapes << QString(test::foreignSidecar(QStringLiteral(
                          "\n    crs:Version='15.4'\n    crs:ConvertToGrayscale='True'"
                          "\n    crs:Exposure2012='-1.25'")))
                  .replace(QStringLiteral("  </rdf:Description>"),
                      QStringLiteral(
                          "   <crs:Look>\n"
                          "    <rdf:Description crs:Name='Color' crs:Amount='1'>\n"
                          "     <crs:Parameters rdf:parseType='Resource'>\n"
                          "      <crs:Exposure2012>2.00</crs:Exposure2012>\n"
                          "      <xmp:Rating>5</xmp:Rating>\n"
                          "     </crs:Parameters>\n"
                          "    </rdf:Description>\n"
                          "   </crs:Look>\n"
                          "   <crs:ToneCurvePV2012>\n"
                          "    <rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>\n"
                          "   </crs:ToneCurvePV2012>\n"
                          "   <crs:RetouchAreas><rdf:Seq><rdf:li crs:SpotType='heal' "
                          "crs:Opacity='1'/></rdf:Seq></crs:RetouchAreas>\n"
                          "  </rdf:Description>"));
    // Keyword bags, a hierarchical one beside it, entities in items.
    shapes << QString(test::foreignSidecar(QStringLiteral("\n    xmp:Rating='4'")))
                  .replace(QStringLiteral("  </rdf:Description>"),
                      QStringLiteral("   <dc:subject xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                                     "    <rdf:Bag>\n"
                                     "     <rdf:li>Sea</rdf:li>\n"
                                     "     <rdf:li>Rock &amp; Roll</rdf:li>\n"
                                     "     <rdf:li>&lt;tag&gt;</rdf:li>\n"
                                     "    </rdf:Bag>\n"
                                     "   </dc:subject>\n"
                                     "   <lr:hierarchicalSubject "
                                     "xmlns:lr='http://ns.adobe.com/lightroom/1.0/'>\n"
                                     "    <rdf:Bag><rdf:li>Places|Sea</rdf:li></rdf:Bag>\n"
                                     "   </lr:hierarchicalSubject>\n"
                                     "  </rdf:Description>"));
    // One description per namespace, element form in the later ones.
    shapes << QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n"
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 12.0'>\n"
                             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                             "\n"
                             " <rdf:Description rdf:about=''\n"
                             "  xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n"
                             "  <exif:ExposureTime>1/250</exif:ExposureTime>\n"
                             " </rdf:Description>\n"
                             "\n"
                             " <rdf:Description rdf:about=''\n"
                             "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
                             "  <xmp:Rating>3</xmp:Rating>\n"
                             "  <xmp:Label>Purple</xmp:Label>\n"
                             " </rdf:Description>\n"
                             "</rdf:RDF>\n"
                             "</x:xmpmeta>\n");
    // Declarations on the enclosing elements, an older prefix for the basic namespace.
    shapes << QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/' "
        "xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'\n"
        "  xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
        "  <rdf:Description rdf:about='' xap:Rating='2' xap:Label='Red' crs:Tint='5'/>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n");
    // The indices count the pushes above: 0 is the apostrophe form, 1 the element form, 5 the
    // keyword bags. A shape inserted before them shifts these numbers, and other shapes would then
    // silently get the CR LF variant.
    shapes << crlf(shapes.at(0)) << crlf(shapes.at(1)) << crlf(shapes.at(5));
    return shapes;
}

// --- random values ---

QString randomText(Random &random)
{
    // The pieces mix characters XML must escape, both kinds of quotes, line breaks and tabs, which
    // attribute normalization would alter if written raw, a character outside the basic plane, and
    // U+0001 and U+FFFE, which XML 1.0 does not allow at all.
    static const QStringList pieces { QStringLiteral("Red"), QStringLiteral("Rosso & Blu"),
        QStringLiteral("a\"b'c"), QStringLiteral("<x>"), QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak"), QStringLiteral("cr\r\nlf"), QStringLiteral("ünïcödé"),
        QStringLiteral("ctl\u0001x"), QStringLiteral("emoji \U0001F600"), QStringLiteral("]]>"),
        QStringLiteral("<!-- c -->"), QStringLiteral("&amp;"), QStringLiteral("x\uFFFEy"),
        QStringLiteral("İstanbul") };
    QString text = random.pick(pieces);
    // In about three of ten cases two pieces are joined with a blank, so that one value can need
    // several kinds of treatment, such as markup followed by a control character.
    if (random.chance(30))
        text += u' ' + random.pick(pieces);
    // Element values are read trimmed; edge blanks are not what this test is about.
    return text.trimmed().isEmpty() ? QStringLiteral("x") : text.trimmed();
}

double randomReal(Random &random)
{
    // Negative zero, a very large and a very small number, NaN and infinity stand beside ordinary
    // values, because a double field can hold all of them whether or not a sidecar text can
    // express them.
    static const QList<double> specials { 0.0, -0.0, 0.005, -0.005, 1.5, -4.99, 100.0, 1e20, -1e-9,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    if (random.chance(40))
        return random.pick(specials);
    // The draw of 0 to 2000 becomes -10.00 to 10.00 in steps of 0.01. For example 1234 gives 234,
    // and then 2.34.
    return double(qint64(random.below(2001)) - 1000) / 100.0;
}

// Sets or clears a random develop field through the shared field table.
void changeRandomField(CameraRawSettings &settings, Random &random)
{
    // Working from the shared table means that a field added there is exercised here without
    // further code, as long as its type is one that the branches below can handle.
    const auto &fields = detail::cameraRawFields();
    const detail::CameraRawField &field = fields.at(random.below(qsizetype(fields.size())));
    const bool clear = random.chance(30);
    // The table stores a pointer to member of varying type, so the visitor is instantiated once
    // per type, and the constexpr branches keep only the assignment that compiles for that type.
    std::visit(
        [&](auto member) {
            auto &target = settings.*member;
            using Target = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Target, bool>) {
                // A plain bool has no unset state, so clearing means false. The short circuit also
                // skips the draw when clearing, and the field ends up true in about 35 of 100
                // cases.
                target = !clear && random.chance(50);
            } else if (clear) {
                target.reset();
            } else if constexpr (std::is_same_v<Target, std::optional<QString>>) {
                target = randomText(random);
            } else if constexpr (std::is_same_v<Target, std::optional<qint64>>) {
                // Covers -200 to 200, so both signs and zero occur.
                target = qint64(random.below(401)) - 200;
            } else if constexpr (std::is_same_v<Target, std::optional<double>>) {
                target = randomReal(random);
            } else if constexpr (std::is_same_v<Target, std::optional<bool>>) {
                target = random.chance(50);
            } else {
                // The remaining type takes a list of points. It gets one to four, each coordinate
                // from 0 to 255, neither sorted nor free of duplicates, and never an empty list,
                // since clearing was handled above.
                QList<QPointF> points;
                const qsizetype count = 1 + random.below(4);
                for (qsizetype i = 0; i < count; ++i)
                    points.append(QPointF(double(random.below(256)), double(random.below(256))));
                target = points;
            }
        },
        field.member);
}

// A change a user or a service makes to the value read from the sidecar.
void changeRandomly(XMPMetadata &metadata, Random &random)
{
    if (random.chance(60)) {
        // Starting from the value already there keeps the fields that are not drawn below, so the
        // result is an edit of the sidecar and not a replacement. The section is stored back even
        // if nothing in it changed, which turns a missing section into a present one.
        BasicXMPMetadata basic = metadata.basic.value_or(BasicXMPMetadata());
        // The rating is set to 0 to 5 in 70 of 100 cases. The clearing draw happens only in the
        // remaining 30, so about 9 of 100 clear it and 21 leave it alone.
        if (random.chance(70))
            basic.rating = random.below(6);
        else if (random.chance(30))
            basic.rating.reset();
        // The label is set in 40 of 100 cases, cleared in about 12 and kept in the rest. The
        // picked name comes from a temporary list, but the conditional yields a QString by value,
        // so nothing refers to the list afterwards.
        if (random.chance(40))
            basic.label = random.chance(60) ? random.pick(QStringList { QStringLiteral("Red"),
                              QStringLiteral("Green"), QStringLiteral("Purple") })
                                            : randomText(random);
        else if (random.chance(20))
            basic.label.reset();
        metadata.basic = basic;
    }
    if (random.chance(60)) {
        CameraRawSettings settings = metadata.cameraRawSettings.value_or(CameraRawSettings());
        // One to eight edits, and the same field may be hit more than once, in which case the last
        // one counts.
        const qsizetype changes = 1 + random.below(8);
        for (qsizetype i = 0; i < changes; ++i)
            changeRandomField(settings, random);
        // A record as the program holds one: relative white balance in the incremental fields.
        settings.adoptRelativeWhiteBalance();
        settings.relativeWhiteBalanceInOlderForm = false;
        metadata.cameraRawSettings = settings;
    }
    if (random.chance(10))
        metadata.twAssetID = QStringLiteral("asset-") + QString::number(random.below(1000));
}

// Starts from an empty value, so each section is there only if its draw came up. In about 14 of
// 100 cases nothing is set at all, which gives the packet of an empty record.
XMPMetadata randomMetadata(Random &random)
{
    XMPMetadata metadata;
    changeRandomly(metadata, random);
    return metadata;
}

// --- mutations of a text ---

QString randomSnippet(Random &random)
{
    // Snippets range from valid markup to unterminated comments and CDATA, entity declarations and
    // references, and properties that collide with ones already in the text. The lone surrogates
    // are built from QChar because a universal character name in a literal may not denote one.
    static const QStringList snippets { QStringLiteral("&amp;"), QStringLiteral("&#0;"),
        QStringLiteral("&#x1F600;"), QStringLiteral("&#xD800;"), QStringLiteral("&unknown;"),
        QStringLiteral("&#99999999999;"), QStringLiteral("&"), QStringLiteral("<![CDATA[<a>&]]>"),
        QStringLiteral("<![CDATA["), QStringLiteral("<!DOCTYPE x [<!ENTITY e \"boom\">]>"),
        QStringLiteral("<!ENTITY e SYSTEM \"file:///etc/passwd\">"), QStringLiteral("&e;"),
        QStringLiteral("<!-- -->"), QStringLiteral("<!--"), QStringLiteral("-->"),
        QStringLiteral("<?pi x?>"), QStringLiteral("\uFEFF"), QStringLiteral("\uFFFE"),
        QString(QChar(0xD800)), QString(QChar(0xDC00)), QString(QChar(0)),
        QStringLiteral("\U0001F600"), QStringLiteral("\u2028"), QStringLiteral("e\u0301"),
        QStringLiteral("\r"), QStringLiteral("\t"), QStringLiteral("'"), QStringLiteral("\""),
        QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("/>"), QStringLiteral("</"),
        QStringLiteral("<rdf:Description>"), QStringLiteral("</rdf:Description>"),
        QStringLiteral("<xmp:Rating>9</xmp:Rating>"), QStringLiteral(" xmp:Rating='2'"),
        QStringLiteral(" crs:Exposure2012=\"x\""), QStringLiteral("<dc:subject>"),
        QStringLiteral("<rdf:Bag/>"), QStringLiteral("<rdf:li>k</rdf:li>"),
        QStringLiteral(" xmlns:xmp='urn:other'"), QStringLiteral(" xmlns=''") };
    return random.pick(snippets);
}

QString mutate(QString text, Random &random)
{
    // Up to three rounds work on each other's result, so a span can be duplicated and then cut in
    // half. An empty text passes through every case: the flip is guarded, and the others clamp to
    // position and length zero.
    const qsizetype rounds = 1 + random.below(3);
    for (qsizetype round = 0; round < rounds; ++round) {
        const qsizetype size = text.size();
        // The position may equal the size, so an insertion can land behind the last character and
        // a truncation can leave the text whole.
        const qsizetype at = random.below(size + 1);
        // Cases 0 to 3 get one sixth each. The default takes both 4 and 5, so inserting a snippet
        // is twice as likely as any other mutation.
        switch (random.below(6)) {
        case 0: // flip one character
            if (size > 0) {
                static const QString interesting = QStringLiteral("<>&\"'/=:;![]?-#x0 \n\r\tZ");
                // The position is pulled back by one when it points behind the end. Most
                // replacements come from characters that matter to markup, and the rest are
                // arbitrary UTF-16 units, which can leave half of a surrogate pair.
                text[std::min(at, size - 1)] = random.chance(70)
                    ? interesting.at(random.below(interesting.size()))
                    : QChar(char16_t(random.below(0x10000)));
            }
            break;
        case 1: // truncate
            text.truncate(at);
            break;
        case 2: { // duplicate a span
            // The span ends at the text's end and is at most 200 characters long. With 1000
            // characters and position 900 the length is 0 to 100, at position 500 it is 0 to 200.
            // The copy goes to a freshly drawn place, not next to its source.
            const qsizetype length = random.below(std::min<qsizetype>(size - at, 200) + 1);
            text.insert(random.below(size + 1), text.mid(at, length));
            break;
        }
        case 3: { // delete a span
            // Cuts 0 to 39 characters. remove() stops at the end of the text, so no clamping is
            // needed here.
            text.remove(at, random.below(40));
            break;
        }
        default:
            text.insert(at, randomSnippet(random));
            break;
        }
    }
    return text;
}

// --- helpers of the invariants ---

std::optional<QString> labelOf(const std::optional<XMPMetadata> &metadata)
{
    // A failed parse, a missing section and a missing label all give the same empty answer, so a
    // check that must tell them apart has to look at the metadata itself first.
    return metadata && metadata->basic ? metadata->basic->label : std::nullopt;
}

std::optional<qint64> ratingOf(const std::optional<XMPMetadata> &metadata)
{
    return metadata && metadata->basic ? metadata->basic->rating : std::nullopt;
}

// A missing section gives a default record, so the field comparisons treat "no develop settings"
// and "settings with nothing set" as the same.
CameraRawSettings settingsOf(const std::optional<XMPMetadata> &metadata)
{
    return metadata && metadata->cameraRawSettings ? *metadata->cameraRawSettings
                                                   : CameraRawSettings();
}

bool sameField(
    const detail::CameraRawField &field, const CameraRawSettings &a, const CameraRawSettings &b)
{
    // Compares with the member type's own ==, so two unset optionals are equal, an unset and a set
    // one are not, and NaN would differ even from itself.
    return std::visit([&](auto member) { return a.*member == b.*member; }, field.member);
}

// Compiled once per name: the checks below ask about every develop name in every case.
const QRegularExpression &elementPattern(const QString &name, bool withLine)
{
    // One table for each value of withLine. The function hands out a reference into the table, and
    // an insertion may move the entries, so callers use the pattern at once and do not hold it
    // across a lookup of another name.
    static QHash<QString, QRegularExpression> cache[2];
    auto found = cache[withLine].constFind(name);
    if (found == cache[withLine].constEnd()) {
        // For crs:Tint the pattern finds <crs:Tint>+7</crs:Tint> and captures +7, and finds
        // <crs:Tint/> with an empty capture. It does not find <crs:TintX>, since a blank, a slash
        // or ">" must follow the name, nor an element with children, since the content may hold no
        // "<".
        const QString escaped = QRegularExpression::escape(name);
        // A simple element, optionally with the line break and indentation before it.
        const QString pattern = (withLine ? QStringLiteral("(?:\\r?\\n)?[ \\t]*") : QString())
            + QLatin1Char('<') + escaped + QStringLiteral("(?:\\s[^<>]*)?(?:/>|>([^<]*)</")
            + escaped + QStringLiteral(">)");
        found = cache[withLine].insert(name, QRegularExpression(pattern));
    }
    return *found;
}

// The texts of a name in the text, as attribute values of the first description and as simple
// element contents anywhere, decoded.
QStringList existingTexts(const QString &text, const QString &name)
{
    QStringList texts;
    // The plain search comes first because most names are absent from most texts, and it saves
    // parsing the tag and running the pattern for each of them.
    if (!text.contains(name))
        return texts;
    if (const auto tag = XMPSidecarMerge::parseAttributes(text)) {
        for (const XMPSidecarMerge::Attribute &attribute : tag->attributes) {
            if (attribute.name == name)
                texts << XMPSidecarMerge::decodeValue(attribute.value);
        }
    }
    // Only element contents are trimmed, as the parser reads them, while attribute values above
    // stay as they are. An empty element adds an empty text, and elements inside comments are
    // found too.
    for (auto it = elementPattern(name, false).globalMatch(text); it.hasNext();)
        texts << XMPSidecarMerge::decodeValue(it.next().captured(1)).trimmed();
    return texts;
}

// How often the name stands in the text as an element or an attribute (comments included).
qsizetype occurrences(const QString &text, const QString &name)
{
    static QHash<QString, QRegularExpression> cache;
    auto found = cache.constFind(name);
    if (found == cache.constEnd()) {
        // A start tag counts when the name is followed by a blank, "/" or ">", and an attribute
        // when a blank precedes the name and "=" follows. <xmp:Rating>3</xmp:Rating> therefore
        // counts once, as the slash keeps the end tag from matching.
        const QString escaped = QRegularExpression::escape(name);
        found = cache.insert(name,
            QRegularExpression(QStringLiteral("<") + escaped + QStringLiteral("(?=[\\s/>])|\\s")
                + escaped + QStringLiteral("\\s*=")));
    }
    qsizetype count = 0;
    for (auto it = found->globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

// Whether a value of the name in the text is one the merge keeps as it is, or cannot tell apart:
// a text the parser does not read, an element holding markup, or the property given twice (the
// merge edits the first, the parser keeps the last).
bool hasUnreadableText(const QString &text, const QString &name)
{
    if (!text.contains(name))
        return false;
    const QStringList texts = existingTexts(text, name);
    // The second condition catches a single occurrence for which no text was collected, for
    // instance an element with children or an attribute on a later description: 1 occurrence, 0
    // texts. In the shape with commented markup xmp:Rating counts 3 times, so its value is not
    // compared.
    if (occurrences(text, name) > 1 || occurrences(text, name) > texts.size())
        return true;
    return std::any_of(texts.begin(), texts.end(),
        [&](const QString &value) { return !XMPParser::readsValue(name, value); });
}

// The text with the given names masked: their attributes on the first description tag (and
// namespace declarations that `keptDeclarations` does not hold) left out of the rebuilt tag, and
// their simple elements, with the line they stand on, cut out anywhere. What remains must not
// change in a merge.
QString masked(
    const QString &text, const QSet<QString> &names, const QSet<QString> &keptDeclarations)
{
    const auto tag = XMPSidecarMerge::parseAttributes(text);
    // Without a readable description tag nothing is masked, and the comparison then covers the
    // text character by character.
    if (!tag)
        return text;
    QString rebuilt = QLatin1Char('<') + tag->tagName;
    for (const XMPSidecarMerge::Attribute &attribute : tag->attributes) {
        if (names.contains(attribute.name))
            continue;
        // A declaration the merge had to add is not in keptDeclarations and vanishes here, so it
        // does not count as a change. A plain xmlns has no colon and always stays visible.
        if (attribute.name.startsWith(QLatin1String("xmlns:"))
            && !keptDeclarations.contains(attribute.name))
            continue;
        // Leading blanks, quote character and undecoded value are copied as found, so a merge that
        // requotes or reflows an attribute it does not own shows up as a difference.
        rebuilt += attribute.leading + attribute.name + u'=' + attribute.quote + attribute.value
            + attribute.quote;
    }
    rebuilt += tag->selfClosing ? QStringLiteral("/>") : QStringLiteral(">");
    // start is the position of "<" and end that of ">", so everything outside the tag is carried
    // over untouched.
    QString result = text.left(tag->start) + rebuilt + text.mid(tag->end + 1);
    // A set's iteration order is not fixed, and the order of removal can matter: in
    // <a><b>1</b></a> the outer element becomes a simple one only after b is gone. Sorting gives
    // both texts of a comparison the same treatment.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    for (const QString &name : std::as_const(sorted)) {
        if (result.contains(name))
            result.remove(elementPattern(name, true));
    }
    return result;
}

// Collects only names such as xmlns:crs, without their URIs, and only from the first description
// tag. Declarations on the enclosing elements are outside the mask and have to survive as they
// are.
QSet<QString> declarationsOf(const QString &text)
{
    QSet<QString> declarations;
    if (const auto tag = XMPSidecarMerge::parseAttributes(text)) {
        for (const XMPSidecarMerge::Attribute &attribute : tag->attributes) {
            if (attribute.name.startsWith(QLatin1String("xmlns:")))
                declarations.insert(attribute.name);
        }
    }
    return declarations;
}

// Whether `inner` can be had from `outer` by deleting characters.
bool isSubsequence(const QString &inner, const QString &outer)
{
    // Takes the first possible match for each character, which is enough: an earlier match never
    // leaves less text for the rest. For "ace" in "abcde", j advances at a, c and e and reaches 3,
    // so the answer is yes. An empty inner text always fits.
    qsizetype j = 0;
    for (qsizetype i = 0; i < outer.size() && j < inner.size(); ++i) {
        if (outer.at(i) == inner.at(j))
            ++j;
    }
    return j == inner.size();
}

// The text with its description start tag rebuilt as the merge writes it (no blanks before the
// ">") and every "/>" as ">", so that inserting children into an empty element is an insertion.
QString canonical(const QString &text)
{
    // With no names to hide and all declarations kept, masking only normalizes the tag. <rdf:Bag/>
    // turns into <rdf:Bag>, which is still contained in <rdf:Bag><rdf:li>Sea</rdf:li></rdf:Bag>.
    return masked(text, {}, declarationsOf(text)).replace(QLatin1String("/>"), QLatin1String(">"));
}

// Well formed with every prefix bound, as other applications' XMP readers require; the program's
// own parser is more lenient.
bool isNamespaceWellFormed(const QString &text)
{
    // The stream reader processes namespaces by default, so an unbound prefix is an error just
    // like broken markup. atEnd() also becomes true after an error, which ends the loop on damaged
    // text.
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

std::string show(const QString &text)
{
    return text.toStdString();
}

// --- the invariants ---

// The masks above hide owned names everywhere, structure fields too; structures are therefore
// compared whole: each one of the original stands unchanged in the merged text.
void expectStructuresKept(const QString &original, const QString &merged)
{
    for (const QString &name : { QStringLiteral("crs:Look"), QStringLiteral("crs:RetouchAreas"),
             QStringLiteral("crs:Parameters") }) {
        const std::optional<XMPSidecarMerge::ElementSpan> span
            = XMPSidecarMerge::findElement(name, original);
        // An element that is absent or has no closing end, as damage can leave it, gives no
        // complete text to look for and is skipped.
        if (!span || !span->closeEnd)
            continue;
        // The comparison is by containment, so the structure may have moved to another offset when
        // something before it was edited, but not one character inside it may differ.
        const QString whole = original.mid(span->openStart, *span->closeEnd - span->openStart);
        EXPECT_TRUE(merged.contains(whole)) << show(name) << " changed:\n" << show(merged);
    }
}

// A whole-value write merged into `original`: refused, or a text that reads, carries the written
// values, changed nothing but the owned names, and does not change when merged again.
void checkWholeValueMerge(
    int &checked, const QString &original, const XMPMetadata &metadata, const std::string &where)
{
    SCOPED_TRACE(where);
    const QString packet = XMPWriter::buildPacket(metadata);
    const std::optional<QString> merged = XMPWriter::mergeIntoExisting(metadata, packet, original);
    // A refusal is an allowed answer and is not counted. The callers put a lower limit on the
    // count, so a merge that refused nearly everything would still fail the test.
    if (!merged)
        return;
    const std::optional<XMPMetadata> before = XMPParser().parse(original);
    const std::optional<XMPMetadata> after = XMPParser().parse(*merged);
    if (!before)
        return; // the writer refuses these before merging
    ASSERT_TRUE(after) << "merged text does not read:\n"
                       << show(*merged) << "\n--- from:\n"
                       << show(original);
    // The merged text is compared with the packet as the parser reads it, not with the metadata
    // itself, because random values include some, such as NaN or control characters, that need not
    // survive being written and read.
    const std::optional<XMPMetadata> written = XMPParser().parse(packet);
    ASSERT_TRUE(written);
    ++checked;
    // Asked only when the original met the condition, since a merge leaves foreign text alone and
    // with it whatever was already wrong there.
    if (isNamespaceWellFormed(original)) {
        EXPECT_TRUE(isNamespaceWellFormed(*merged)) << show(*merged);
    }

    // (b) written values read back; values of names nobody owns are what they were.
    if (metadata.basic) {
        // Skipped where the original holds a value the merge may keep or a second copy the parser
        // may prefer, as then neither side says what the merge did.
        if (!hasUnreadableText(original, QStringLiteral("xmp:Rating"))) {
            EXPECT_EQ(ratingOf(after), ratingOf(written)) << show(*merged);
        }
        if (!hasUnreadableText(original, QStringLiteral("xmp:Label"))) {
            EXPECT_TEXT_EQ(labelOf(after), labelOf(written)) << show(*merged);
        }
    }
    const auto tag = XMPSidecarMerge::parseAttributes(packet);
    ASSERT_TRUE(tag);
    QSet<QString> packetNames;
    QHash<QString, QString> packetValues;
    // The values are taken undecoded. That is enough for the later comparison, because both
    // packets come from the same builder and equal values are spelled equally.
    for (const auto &attribute : tag->attributes) {
        packetNames.insert(attribute.name);
        packetValues.insert(attribute.name, attribute.value);
    }
    // The attributes the file's own value would be written with: those the write leaves alone.
    XMPMetadata baseline = *before;
    // The baseline gets an empty section wherever the new value has one, so that both packets are
    // built from the same sections and differ only where a value does.
    if (metadata.cameraRawSettings && !baseline.cameraRawSettings)
        baseline.cameraRawSettings = CameraRawSettings {};
    if (metadata.basic && !baseline.basic)
        baseline.basic = BasicXMPMetadata {};
    QHash<QString, QString> unchanged;
    const auto baselineTag = XMPSidecarMerge::parseAttributes(XMPWriter::buildPacket(baseline));
    ASSERT_TRUE(baselineTag);
    for (const auto &attribute : baselineTag->attributes)
        unchanged.insert(attribute.name, attribute.value);
    // These names are exempt only from the check for dropped properties below. When the packet
    // carries one, it is compared like any other field.
    static const QSet<QString> process2010 { QStringLiteral("crs:Exposure"),
        QStringLiteral("crs:Contrast"), QStringLiteral("crs:Shadows"),
        QStringLiteral("crs:Clarity"), QStringLiteral("crs:Highlights"),
        QStringLiteral("crs:Whites"), QStringLiteral("crs:Blacks") };
    const CameraRawSettings settingsAfter = settingsOf(after);
    const CameraRawSettings settingsWritten = settingsOf(written);
    const CameraRawSettings settingsBefore = settingsOf(before);
    for (const detail::CameraRawField &field : detail::cameraRawFields()) {
        // A field the parser does not read is the same in every parsed record, so comparing it
        // would prove nothing.
        if (!field.readByParser)
            continue;
        const QString name = QStringLiteral("crs:") + field.crsName;
        if (XMPWriter::preservedNames().contains(name))
            continue;
        // Each name falls into the first case that fits: written with the file's own value,
        // written with a new one, owned but left out, or not owned. If the file says '+0.50' and
        // the metadata still holds 0.5, both packets spell it alike, so the file's value has to
        // read as before.
        if (packetNames.contains(name) && unchanged.value(name) == packetValues.value(name)) {
            // Not an edit: the file's own text stays, whatever the packet form (issue 8).
            EXPECT_TRUE(sameField(field, settingsAfter, settingsBefore))
                << "unedited " << show(name) << " changed:\n"
                << show(*merged);
        } else if (packetNames.contains(name)) {
            // A property given twice (damaged input) is edited at its first place only.
            EXPECT_TRUE(
                occurrences(original, name) > 1 || sameField(field, settingsAfter, settingsWritten))
                << "written " << show(name) << " does not read back:\n"
                << show(*merged);
        } else if (metadata.cameraRawSettings && XMPWriter::ownedCameraRawNames().contains(name)) {
            // An owned name missing from the packet is a cleared property, so the merged text must
            // read as the packet does, without it.
            if (!process2010.contains(name) && !hasUnreadableText(original, name)) {
                EXPECT_TRUE(sameField(field, settingsAfter, settingsWritten))
                    << "dropped " << show(name) << " is still read:\n"
                    << show(*merged);
            }
        } else if (!XMPWriter::ownedCameraRawNames().contains(name)) {
            // A develop property the writer does not own must read as it did before, even though
            // the packet says nothing about it.
            EXPECT_TRUE(sameField(field, settingsAfter, settingsBefore))
                << "foreign " << show(name) << " changed:\n"
                << show(*merged);
        }
    }
    // Orientation, credit and keywords have write paths of their own or none here, so a
    // whole-value write must leave them as they were read.
    EXPECT_EQ(after->tiffOrientation, before->tiffOrientation);
    const auto credit = [](const std::optional<XMPMetadata> &m) {
        return m && m->photoshop ? m->photoshop->credit : std::nullopt;
    };
    const auto subject = [](const std::optional<XMPMetadata> &m) {
        return m && m->dublinCore ? m->dublinCore->subject : std::nullopt;
    };
    EXPECT_TEXT_EQ(credit(after), credit(before));
    EXPECT_TEXT_EQ(subject(after), subject(before));

    // (c) nothing changed but the managed names.
    QSet<QString> managed
        = packetNames | XMPWriter::ownedBasicNames() | XMPWriter::ownedCameraRawNames();
    // The packet carries rdf:about as well, but the file's own must not change, so it stays
    // visible to the comparison.
    managed.remove(QStringLiteral("rdf:about"));
    // Declarations are governed by the kept set built below, not by the managed names. erase()
    // already returns the next iterator, so only the other branch advances.
    for (auto it = managed.begin(); it != managed.end();) {
        if (it->startsWith(QLatin1String("xmlns:")))
            it = managed.erase(it);
        else
            ++it;
    }
    // The file may bind a managed namespace to another prefix ("xap"): its properties are the
    // same ones, edited where they stand (issue 8).
    static const QRegularExpression declaration(
        QStringLiteral("xmlns:([A-Za-z0-9_.-]+)\\s*=\\s*['\"]([^'\"]*)['\"]"));
    for (auto match = declaration.globalMatch(original); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        const QString alias = m.captured(1);
        // Iterates over a copy because the loop body inserts into the set. With xmlns:xap bound to
        // the URI the table lists for xmp, the managed name xmp:Rating adds xap:Rating, made of
        // the alias and the part after the colon.
        for (const QString &name : QSet<QString>(managed)) {
            const QString prefix = name.section(u':', 0, 0);
            if (prefix != alias
                && XMPSidecarMerge::namespaceTable().value(prefix) == m.captured(2))
                managed.insert(alias + u':' + name.section(u':', 1));
        }
    }
    // A declaration the edit left unused goes with the last property of its prefix.
    QSet<QString> kept = declarationsOf(original);
    // Declarations of managed prefixes are hidden on both sides, whether the merge added or
    // dropped them. One such as xmlns:other stays in the set, so losing it would show.
    for (const QString &name : std::as_const(managed))
        kept.remove(QStringLiteral("xmlns:") + name.section(u':', 0, 0));
    EXPECT_TEXT_EQ(masked(*merged, managed, kept), masked(original, managed, kept));
    expectStructuresKept(original, *merged);

    // (d) the same change again changes nothing.
    const std::optional<QString> again = XMPWriter::mergeIntoExisting(metadata, packet, *merged);
    // The merge must also accept its own output: a refusal the second time is a failure here,
    // although it was allowed the first time.
    ASSERT_TRUE(again);
    EXPECT_TEXT_EQ(*again, *merged);
}

void checkKeywordMerge(
    int &checked, const QString &original, const QStringList &keywords, const std::string &where)
{
    SCOPED_TRACE(where);
    // The result pairs the new text with the keywords actually added. The checks rely on that
    // second part and do not work out for themselves which keywords count as already present.
    const auto merged = XMPSidecarMerge::mergeSubject(keywords, original);
    if (!merged)
        return;
    const std::optional<XMPMetadata> before = XMPParser().parse(original);
    if (!before)
        return;
    const std::optional<XMPMetadata> after = XMPParser().parse(merged->first);
    ASSERT_TRUE(after) << "merged text does not read:\n" << show(merged->first);
    ++checked;
    if (isNamespaceWellFormed(original)) {
        EXPECT_TRUE(isNamespaceWellFormed(merged->first)) << show(merged->first);
    }
    // With nothing to add, the text must come back exactly as it was, without any normalizing of
    // the markup around it.
    if (merged->second.isEmpty()) {
        EXPECT_TEXT_EQ(merged->first, original);
        return;
    }
    // A file without a keyword list counts as one with an empty list, so the first keywords added
    // are compared in the same way.
    const QStringList subjectBefore = before->dublinCore && before->dublinCore->subject
        ? *before->dublinCore->subject
        : QStringList();
    const QStringList subjectAfter = after->dublinCore && after->dublinCore->subject
        ? *after->dublinCore->subject
        : QStringList();
    // The added keywords follow what the list held.
    EXPECT_TEXT_EQ(subjectAfter, subjectBefore + merged->second) << show(merged->first);
    // Weaker than the masked comparison: where the new items go and how they are indented is left
    // to the merge, but every character of the original must still be there, in its order.
    EXPECT_TRUE(isSubsequence(canonical(original), canonical(merged->first)))
        << "text was lost:\n"
        << show(merged->first) << "\n--- from:\n"
        << show(original);
    // After the first merge every keyword is present, so a second one has to report none as added
    // and return the same text.
    const auto again = XMPSidecarMerge::mergeSubject(keywords, merged->first);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->second.isEmpty()) << show(again->second.join(u'|'));
    EXPECT_TEXT_EQ(again->first, merged->first);
}

void checkOrientationMerge(
    int &checked, const QString &original, std::optional<int> code, const std::string &where)
{
    SCOPED_TRACE(where);
    const QString name = QStringLiteral("tiff:Orientation");
    QList<XMPSidecarMerge::Attribute> toSet;
    QSet<QString> toRemove;
    // A code sets the attribute, no code removes it, so exactly one of the two collections is
    // filled and the other stays empty.
    if (code)
        toSet.append({ QString(), name, u'"', QString::number(*code) });
    else
        toRemove.insert(name);
    const auto merge = [&](const QString &text) {
        return XMPSidecarMerge::mergeAttributes(
            text, toSet, toRemove, XMPSidecarMerge::namespaceTable());
    };
    const std::optional<QString> merged = merge(original);
    if (!merged)
        return;
    const std::optional<XMPMetadata> before = XMPParser().parse(original);
    if (!before)
        return;
    const std::optional<XMPMetadata> after = XMPParser().parse(*merged);
    ASSERT_TRUE(after) << "merged text does not read:\n" << show(*merged);
    ++checked;
    if (isNamespaceWellFormed(original)) {
        EXPECT_TRUE(isNamespaceWellFormed(*merged)) << show(*merged);
    }
    // A code that was set must read back whatever stood there before. A removal is checked only
    // where the old value was readable and given once, since otherwise something may legitimately
    // remain.
    if (code || !hasUnreadableText(original, name)) {
        EXPECT_EQ(after->tiffOrientation, code ? std::optional<qint64>(*code) : std::nullopt)
            << show(*merged);
    }
    // Removing the orientation may leave its declaration unused, and then it goes too.
    QSet<QString> kept = declarationsOf(original);
    kept.remove(QStringLiteral("xmlns:tiff"));
    EXPECT_TEXT_EQ(masked(*merged, { name }, kept), masked(original, { name }, kept));
    // A refused second merge turns into an empty text here, which cannot equal the merged one that
    // was just read, so it fails like any other difference.
    EXPECT_TEXT_EQ(merge(*merged).value_or(QString()), *merged);
}

QStringList randomKeywords(Random &random)
{
    // The list holds pairs that are close but not identical: Sea and sea, and one accented letter
    // in composed and in decomposed form. Others need escaping, carry blanks at the edges or
    // contain a character XML does not allow.
    static const QStringList words { QStringLiteral("Sea"), QStringLiteral("sea"),
        QStringLiteral("Rock & Roll"), QStringLiteral("<tag>"), QStringLiteral("Places|Sea"),
        QStringLiteral("città"), QStringLiteral("  padded  "), QStringLiteral("two\nlines"),
        QStringLiteral("\u0001"), QStringLiteral("]]>"), QStringLiteral("e\u0301"),
        QStringLiteral("\u00e9"), QStringLiteral("x\"y'z") };
    QStringList keywords;
    // Zero to three words, possibly the same one twice, so an empty request and duplicates within
    // one request both occur.
    const qsizetype count = random.below(4);
    for (qsizetype i = 0; i < count; ++i)
        keywords << random.pick(words);
    return keywords;
}

QStringList allSeeds(Random &random)
{
    // The fixed shapes come first, followed by six packets of the program's own making. Those six
    // depend on the generator passed in, so each test works on a different set.
    QStringList seeds = foreignShapes();
    for (int i = 0; i < 6; ++i)
        seeds << XMPWriter::buildPacket(randomMetadata(random));
    return seeds;
}

std::string caseName(const char *kind, int index, const QString &text)
{
    return std::string(kind) + " #" + std::to_string(index) + "\n--- text:\n" + show(text);
}

// --- the tests ---

// Shifts every seed, for longer runs by hand; unset in the suite.
std::uint64_t seedOffset()
{
    // An unset or non-numeric variable reads as 0 and leaves the fixed seeds in force. A negative
    // number wraps around and is still a usable shift.
    return std::uint64_t(qEnvironmentVariableIntValue("FQ_XMP_FUZZ_SEED"));
}

TEST(XMPRobustnessTest, SeedsAreValidSidecars)
{
    // Seed 1 is not shifted, so this test always sees the same texts. It shows that the starting
    // shapes read before any damage, so that a refusal in the tests below can come from the
    // mutation.
    Random random(1);
    for (const QString &seed : allSeeds(random))
        EXPECT_TRUE(XMPParser().parse(seed)) << show(seed);
}

// Damaged texts give a value or nothing; a parser reused after any of them answers as a new one.
TEST(XMPRobustnessTest, ParserSurvivesDamagedSidecars)
{
    Random random(0x5EED0001 + seedOffset());
    const QStringList seeds = allSeeds(random);
    // This parser lives through all iterations, so state left over from a damaged text would make
    // it differ from the new parser created for each text.
    XMPParser reused;
    int read = 0;
    for (int i = 0; i < 3000; ++i) {
        const QString text = mutate(random.pick(seeds), random);
        const std::optional<XMPMetadata> again = reused.parse(text);
        const std::optional<XMPMetadata> fresh = XMPParser().parse(text);
        // Fatal on purpose: the lines below dereference both results after testing only one of
        // them.
        ASSERT_EQ(again.has_value(), fresh.has_value()) << caseName("parse", i, text);
        if (!fresh)
            continue;
        ++read;
        EXPECT_EQ(fresh->rawXML, text);
        EXPECT_EQ(ratingOf(again), ratingOf(fresh));
        EXPECT_EQ(labelOf(again), labelOf(fresh));
        EXPECT_EQ(again->twAssetID, fresh->twAssetID);
        EXPECT_EQ(again->tiffOrientation, fresh->tiffOrientation);
        // A mutation can turn the value into any number or text. The parser has to give a code
        // from 1 to 8 or none at all.
        if (fresh->tiffOrientation) {
            EXPECT_TRUE(*fresh->tiffOrientation >= 1 && *fresh->tiffOrientation <= 8);
        }
        // The merge's own scanning must cope with whatever text it is handed.
        (void)XMPSidecarMerge::parseAttributes(text);
        (void)XMPSidecarMerge::subjectShape(text);
    }
    // Both kinds of answer were exercised.
    EXPECT_GT(read, 100);
    // Together with the limit above, between 101 and 2899 of the 3000 texts must read. Beyond
    // either limit the mutations would have become too harsh or too mild to test anything.
    EXPECT_LT(read, 2900);
}

// Sizes and shapes no mutation reaches: entity expansion, deep nesting, very many attributes.
TEST(XMPRobustnessTest, PathologicalPacketsAnswerQuickly)
{
    // The head stops inside the description's start tag, so each packet below can add its own
    // attributes and must supply the closing ">" before its content and the tail.
    const QString head = QStringLiteral(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:other='http://example.com/other/'");
    const QString tail = QStringLiteral("</rdf:Description></rdf:RDF></x:xmpmeta>");

    // Entity a holds ten characters, and each of b to j refers ten times to the one before. &b;
    // stands for 100 characters and &j; for 10^10, so the parser has to refuse this text rather
    // than expand it.
    QString laughs
        = QStringLiteral("<?xml version='1.0'?>\n<!DOCTYPE x [\n<!ENTITY a \"aaaaaaaaaa\">\n");
    for (int i = 1; i < 10; ++i) {
        laughs += QStringLiteral("<!ENTITY %1 \"").arg(QChar(u'a' + i));
        for (int j = 0; j < 10; ++j)
            laughs += QStringLiteral("&%1;").arg(QChar(u'a' + i - 1));
        laughs += QStringLiteral("\">\n");
    }
    laughs += QStringLiteral("]>\n") + head + QStringLiteral(" xmp:Label='&j;'>") + tail;
    EXPECT_FALSE(XMPParser().parse(laughs));

    // 5000 levels of nesting would exhaust the stack of code that recursed deeply enough per
    // element. The elements are foreign ones, so the rating on the description must still be read.
    QString deep = head + QStringLiteral(" xmp:Rating='3'>");
    for (int i = 0; i < 5000; ++i)
        deep += QStringLiteral("<other:n>");
    for (int i = 0; i < 5000; ++i)
        deep += QStringLiteral("</other:n>");
    deep += tail;
    const std::optional<XMPMetadata> deepRead = XMPParser().parse(deep);
    ASSERT_TRUE(deepRead);
    EXPECT_EQ(ratingOf(deepRead), 3);
    int checked = 0;
    XMPMetadata rated = *deepRead;
    rated.basic->rating = 5;
    checkWholeValueMerge(checked, deep, rated, "deep nesting");
    checkKeywordMerge(checked, deep, { QStringLiteral("deep") }, "deep nesting");

    // Both places of %1 take the same number, so the 2000 attributes have distinct names and
    // remain well formed. The rating stands behind all of them.
    QString wide = head;
    for (int i = 0; i < 2000; ++i)
        wide += QStringLiteral(" other:a%1='%1'").arg(i);
    wide += QStringLiteral(" xmp:Rating='1'>") + tail;
    const std::optional<XMPMetadata> wideRead = XMPParser().parse(wide);
    ASSERT_TRUE(wideRead);
    EXPECT_EQ(ratingOf(wideRead), 1);
    rated = *wideRead;
    rated.basic->rating = 4;
    checkWholeValueMerge(checked, wide, rated, "many attributes");
    checkOrientationMerge(checked, wide, 6, "many attributes");
    // The helpers return quietly when a merge is refused. Two merges of each packet must have been
    // carried out in full, hence exactly 4.
    EXPECT_EQ(checked, 4);
}

TEST(XMPRobustnessTest, WholeValueMergeKeepsEverythingElse)
{
    Random random(0x5EED0002 + seedOffset());
    const QStringList seeds = allSeeds(random);
    int checked = 0;
    for (int i = 0; i < 500; ++i) {
        QString original = random.pick(seeds);
        if (random.chance(40))
            original = mutate(original, random);
        // Starting from what the file holds means that most fields are not edits, which exercises
        // the rule that unedited text stays. A text that does not read starts from an empty value.
        XMPMetadata metadata = XMPParser().parse(original).value_or(XMPMetadata());
        changeRandomly(metadata, random);
        checkWholeValueMerge(checked, original, metadata, caseName("merge", i, original));
        // A fatal assertion in the helper leaves only the helper, so the loop has to ask and stop
        // by itself.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // More than half of the 500 cases must get as far as the comparisons, since refused and
    // unreadable ones return without a failure.
    EXPECT_GT(checked, 250);
}

TEST(XMPRobustnessTest, KeywordAndOrientationMergesKeepEverythingElse)
{
    Random random(0x5EED0003 + seedOffset());
    const QStringList seeds = allSeeds(random);
    int checked = 0;
    for (int i = 0; i < 600; ++i) {
        QString original = random.pick(seeds);
        if (random.chance(40))
            original = mutate(original, random);
        checkKeywordMerge(
            checked, original, randomKeywords(random), caseName("keywords", i, original));
        // About three in ten cases remove the orientation, and the others set a code from 1 to 8.
        // The same original has just been through the keyword merge, so 600 rounds allow up to
        // 1200 checked merges.
        const std::optional<int> code
            = random.chance(30) ? std::nullopt : std::optional<int>(int(1 + random.below(8)));
        checkOrientationMerge(checked, original, code, caseName("orientation", i, original));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Damaged markup the old text scanner edited around is now refused whole, so a few more of
    // the mutated texts give no merge.
    EXPECT_GT(checked, 650);
}

// Real files: a write either leaves the sidecar byte for byte as it was, or leaves a sidecar that
// reads; never a temporary beside it.
TEST(XMPRobustnessTest, WriterLeavesTheFileAsItWasOrReadable)
{
    Random random(0x5EED0004 + seedOffset());
    int succeeded = 0;
    const QStringList seeds = allSeeds(random);
    SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_7.CR2"));
    const QString sidecar = folder.file(QStringLiteral("IMG_7.xmp"));
    for (int i = 0; i < 200; ++i) {
        // Here the damage is done to the text before it becomes bytes, and half of the files go
        // out undamaged.
        QByteArray bytes
            = (random.chance(50) ? random.pick(seeds) : mutate(random.pick(seeds), random))
                  .toUtf8();
        // These two bytes occur nowhere in valid UTF-8, so the file then holds something that no
        // text can reproduce, and a rewrite would lose it.
        if (random.chance(5))
            bytes.insert(random.below(bytes.size() + 1), "\xff\xfe");
        if (random.chance(3))
            bytes = " \n\t ";
        folder.write(QStringLiteral("IMG_7.xmp"), bytes);
        const QString text = QString::fromUtf8(bytes);
        const std::string where = caseName("write", i, text);
        // A blank file counts as readable, because there is nothing in it to lose and a write may
        // fill it.
        const bool readable
            = XMPParser().parseFile(sidecar).has_value() || text.trimmed().isEmpty();

        bool ok = false;
        switch (random.below(3)) {
        case 0: {
            XMPMetadata metadata = XMPParser().parse(text).value_or(XMPMetadata());
            changeRandomly(metadata, random);
            const XMPWriteResult result = XMPWriter::writeSidecar(metadata, image);
            ok = bool(result);
            // What lands on disk must be exactly what the text-level merge gives for the same
            // input. A blank file is left out, as it has no text to merge into.
            if (ok && !text.trimmed().isEmpty()) {
                EXPECT_EQ(SidecarFolder::readText(sidecar),
                    XMPWriter::mergeIntoExisting(metadata, XMPWriter::buildPacket(metadata), text)
                        .value_or(QString()))
                    << where;
            }
            break;
        }
        case 1:
            ok = bool(XMPWriter::writeSubjectKeywords(randomKeywords(random), image));
            break;
        default:
            ok = bool(XMPWriter::writeOrientation(
                random.chance(30) ? std::nullopt : std::optional<int>(int(1 + random.below(8))),
                image));
            break;
        }
        succeeded += ok;
        const QByteArray after = SidecarFolder::read(sidecar);
        // A refused write must not touch the file, and neither may one that reports success on a
        // sidecar that does not read.
        if (!ok || !readable) {
            EXPECT_EQ(after, bytes) << (ok ? "a damaged sidecar was rewritten: " : "") << where;
        }
        // Success without a change is allowed, for instance when no keyword was new. Only a file
        // that did change has to read afterwards.
        if (after != bytes) {
            EXPECT_TRUE(XMPParser().parseFile(sidecar)) << where << "\n--- wrote:\n"
                                                        << after.toStdString();
        }
        // The folder must hold just the image and its sidecar after each write, failed ones
        // included.
        EXPECT_EQ(folder.entries(),
            QStringList({ QStringLiteral("IMG_7.CR2"), QStringLiteral("IMG_7.xmp") }))
            << where;
        // Stops at any failure, not only a fatal one, so the first bad case is reported without
        // the noise of those after it.
        if (::testing::Test::HasFailure())
            return;
    }
    // From 81 to 179 of the 200 writes must succeed, so that both the writing and the refusing
    // path have been taken often enough.
    EXPECT_GT(succeeded, 80);
    EXPECT_LT(succeeded, 180);
}

} // namespace
} // namespace fq
