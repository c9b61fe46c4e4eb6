/*
 * Runs the merge of new properties and keywords into existing XMP sidecar text on literal fixtures
 * and compares the result as exact strings, whitespace and quotes included. Attribute tests go
 * through the merge helper, which fails the test when mergeAttributes gives nothing; keyword tests
 * mostly go through subjectMerged, which also compares the list of added keywords. Where exact
 * text is not enough, the merged text is parsed with XMPParser to show that the properties are
 * still read. The tests share the constant kForeign and the small helpers at the top, and none of
 * them depends on another having run.
 */
#include "xmp/XMPSidecarMerge.h"

#include "xmp/XMPPacketBuilder.h"
#include "xmp/XMPParser.h"

#include "XMPTestPrinting.h"

#include <gtest/gtest.h>

// The namespaces the merge knows, spelled out in the fixtures.
#define CRS "http://ns.adobe.com/camera-raw-settings/1.0/"
// These have to be macros holding string literals: a fixture such as "xmlns:dc='" DC "'" relies on
// the compiler joining adjacent literals, which it cannot do with a QString constant.
#define DC "http://purl.org/dc/elements/1.1/"
#define XMP "http://ns.adobe.com/xap/1.0/"

namespace fq {
namespace {

using XMPSidecarMerge::Attribute;

// Builds an attribute to be set. The value is taken as the raw text between the quotes, so markup
// characters in it are the caller's business. The quote is only a preference: an attribute already
// in the tag keeps its own, and a value that contains the quote forces the other one.
Attribute attr(const char *name, const char *value, QChar quote = QLatin1Char('"'))
{
    // The fields are filled by position: leading whitespace, name, quote, value. The leading part
    // stays empty because the merge works out the indentation of an added attribute from the tag
    // it goes into.
    return Attribute { QString(), QString::fromUtf8(name), quote, QString::fromUtf8(value) };
}

QSet<QString> names(std::initializer_list<const char *> list)
{
    QSet<QString> set;
    for (const char *name : list)
        set.insert(QString::fromUtf8(name));
    return set;
}

// Merges with the built-in namespace table and reports a refused merge as a failure that shows the
// input. With the default empty managed set nothing is removed. With managed names but no
// mayRemove filter, managed names that are not being set are removed without asking.
QString merge(const QString &text, const QList<Attribute> &attributes,
    const QSet<QString> &managed = {}, const XMPSidecarMerge::RemovalFilter &mayRemove = {})
{
    const std::optional<QString> merged = XMPSidecarMerge::mergeAttributes(
        text, attributes, managed, XMPSidecarMerge::namespaceTable(), mayRemove);
    EXPECT_TRUE(merged) << qPrintable(text);
    // EXPECT_TRUE does not leave the function, so the result may still be empty here. The empty
    // string then makes the caller's comparison fail as well, instead of reading an optional
    // without a value.
    return merged.value_or(QString());
}

// Everything before the description's "<" and after its ">" must be byte for byte the original.
void expectOnlyTagChanged(const QString &before, const QString &after)
{
    // Both texts are parsed again because the tag changes length in a merge; each text has to be
    // cut at its own positions. The caller still has to check what happened inside the tag.
    const auto oldTag = XMPSidecarMerge::parseAttributes(before);
    const auto newTag = XMPSidecarMerge::parseAttributes(after);
    // ASSERT leaves only this function, not the test that called it. It is needed because both
    // optionals are dereferenced below.
    ASSERT_TRUE(oldTag && newTag);
    EXPECT_TEXT_EQ(before.left(oldTag->start), after.left(newTag->start));
    // The end position is that of the ">" itself, so the untouched rest begins one character
    // later.
    EXPECT_TEXT_EQ(before.mid(oldTag->end + 1), after.mid(newTag->end + 1));
}

// A sidecar of another application: xpacket wrapper, comments, apostrophes, four-space indents,
// its own namespaces and element-form properties.
const QString kForeign
    = QStringLiteral("<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                     "<!-- written by another editor; keep this comment -->\n"
                     "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 1.0'>\n"
                     "  <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                     "    <rdf:Description rdf:about=''\n"
                     "        xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                     "        xmlns:other='http://example.com/other/'\n"
                     "        crs:Exposure2012='+0.50'\n"
                     "        other:Flag='on'   >\n"
                     "      <other:Notes>Keep  me</other:Notes>\n"
                     "      <dc:subject xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                     "        <rdf:Bag>\n"
                     "          <rdf:li>Sea</rdf:li>\n"
                     "        </rdf:Bag>\n"
                     "      </dc:subject>\n"
                     "    </rdf:Description>\n"
                     "  </rdf:RDF>\n"
                     "</x:xmpmeta>\n"
                     "<?xpacket end='w'?>");

TEST(XMPSidecarMergeTest, ParsesTheDescriptionTagAsWritten)
{
    // The fixture has uneven spacing and trailing blanks before the ">", so this shows that the
    // parser records the tag as it stands rather than a tidied form. The merge needs that to write
    // unchanged attributes back exactly.
    const auto tag = XMPSidecarMerge::parseAttributes(kForeign);
    ASSERT_TRUE(tag);
    EXPECT_TEXT_EQ(tag->tagName, QStringLiteral("rdf:Description"));
    EXPECT_TEXT_EQ(kForeign.at(tag->start), QLatin1Char('<'));
    EXPECT_TEXT_EQ(kForeign.at(tag->end), QLatin1Char('>'));
    EXPECT_FALSE(tag->selfClosing);
    // Namespace declarations count as attributes: rdf:about, xmlns:crs, xmlns:other,
    // crs:Exposure2012 and other:Flag make five, in the order of the text. That is why the
    // exposure is at index 3 below.
    ASSERT_EQ(tag->attributes.size(), 5);
    // Each attribute carries the whitespace before it. Here it is the single blank after the tag
    // name; for index 3 it is a line break and eight blanks, the indentation an added attribute
    // will copy.
    EXPECT_TEXT_EQ(tag->attributes[0].leading, QStringLiteral(" "));
    EXPECT_TEXT_EQ(tag->attributes[0].name, QStringLiteral("rdf:about"));
    EXPECT_TEXT_EQ(tag->attributes[3].leading, QStringLiteral("\n        "));
    EXPECT_TEXT_EQ(tag->attributes[3].name, QStringLiteral("crs:Exposure2012"));
    EXPECT_TEXT_EQ(tag->attributes[3].quote, QLatin1Char('\''));
    EXPECT_TEXT_EQ(tag->attributes[3].value, QStringLiteral("+0.50"));
}

TEST(XMPSidecarMergeTest, MalformedOrMissingDescriptionsGiveNothing)
{
    // In order: no text, no description, one that is only in a comment, a tag without its ">", an
    // attribute without a value, a value without quotes, a quote that is not closed, a slash apart
    // from the ">", a name cut off at the end of the text, and a closing tag alone.
    const char *cases[] = {
        "",
        "<x:xmpmeta/>",
        "<rdf:RDF><!-- <rdf:Description crs:A='1'> --></rdf:RDF>",
        "<rdf:Description crs:A='1'",
        "<rdf:Description crs:A>",
        "<rdf:Description crs:A=1>",
        "<rdf:Description crs:A='1>",
        "<rdf:Description / >",
        "<rdf:Description",
        "</rdf:Description>",
    };
    for (const char *text : cases) {
        const QString t = QString::fromUtf8(text);
        EXPECT_FALSE(XMPSidecarMerge::parseAttributes(t)) << text;
        // The merge must refuse whatever the parser refuses. Returning the input unchanged instead
        // would look like a successful merge in which crs:B was lost.
        EXPECT_FALSE(XMPSidecarMerge::mergeAttributes(
            t, { attr("crs:B", "2") }, {}, XMPSidecarMerge::namespaceTable()))
            << text;
        // Keywords need the same description to hang on, so they are refused for the same inputs.
        EXPECT_FALSE(XMPSidecarMerge::mergeSubject({ QStringLiteral("k") }, t)) << text;
    }
    // Any prefix, or none, names the description.
    EXPECT_TRUE(XMPSidecarMerge::parseAttributes(QStringLiteral("<Description a='1'/>")));
    // A tab ends the tag name just as a blank does. The next line is the opposite case: a letter
    // after "Description" makes it a different element.
    EXPECT_TRUE(XMPSidecarMerge::parseAttributes(QStringLiteral("<r:Description\ta='1'>")));
    EXPECT_FALSE(XMPSidecarMerge::parseAttributes(QStringLiteral("<rdf:Descriptions a='1'/>")));
}

TEST(XMPSidecarMergeTest, ForeignSidecarKeepsQuotesLayoutAndEverythingOutsideTheTag)
{
    // One value that is already in the tag, one new name whose prefix is declared, and one whose
    // prefix is not declared anywhere in the file. Each takes a different path through the merge.
    const QString merged = merge(kForeign,
        { attr("crs:Exposure2012", "1.00"), attr("crs:Temperature", "5000"),
            attr("xmp:Rating", "3") });
    expectOnlyTagChanged(kForeign, merged);
    // The attribute was passed with a double quote, yet the apostrophes of the file stay, since
    // 1.00 contains neither.
    EXPECT_TRUE(merged.contains(QStringLiteral("crs:Exposure2012='1.00'")));
    // Added attributes take the indentation of the attributes on their own lines; xmp is
    // declared with the same indentation before its first use; the trailing spaces go.
    EXPECT_TRUE(
        merged.contains(QStringLiteral("        other:Flag='on'\n"
                                       "        crs:Temperature=\"5000\"\n"
                                       "        xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                                       "        xmp:Rating=\"3\">\n")))
        << qPrintable(merged);

    // Text comparison alone would not notice a packet that no longer parses. The keyword "Sea"
    // sits in the body as an element, so reading it back shows that the values outside the tag are
    // still reachable too.
    XMPParser parser;
    const std::optional<XMPMetadata> read = parser.parse(merged);
    ASSERT_TRUE(read);
    EXPECT_TEXT_EQ(read->cameraRawSettings->exposure2012, 1.0);
    EXPECT_TEXT_EQ(read->cameraRawSettings->temperature, 5000);
    EXPECT_TEXT_EQ(read->basic->rating, 3);
    EXPECT_TEXT_EQ(read->dublinCore->subject, QStringList { QStringLiteral("Sea") });
}

TEST(XMPSidecarMergeTest, QuoteCharacterSwitchesOnlyWhenTheValueHoldsIt)
{
    const QString text = QStringLiteral("<rdf:Description xmlns:a='u' a:x='1' a:y=\"2\"/>");
    // Both directions in one merge: a:x stands in apostrophes and gets a value with an apostrophe,
    // so it moves to double quotes; a:y stands in double quotes and gets a value with double
    // quotes, so it moves to apostrophes.
    EXPECT_TEXT_EQ(merge(text, { attr("a:x", "it's"), attr("a:y", "say \"hi\"") }),
        QStringLiteral("<rdf:Description xmlns:a='u' a:x=\"it's\" a:y='say \"hi\"'/>"));
    // A new attribute has no quote in the file to keep, so the one passed with it is used, here
    // the default double quote, which the value does not contain.
    EXPECT_TEXT_EQ(merge(text, { attr("a:new", "it's") }),
        QStringLiteral("<rdf:Description xmlns:a='u' a:x='1' a:y=\"2\" a:new=\"it's\"/>"));
    // The requested double quote occurs in the value q", so the new attribute is written with
    // apostrophes instead of escaping the character.
    EXPECT_TEXT_EQ(merge(text, { attr("a:new", "q\"", QLatin1Char('"')) }),
        QStringLiteral("<rdf:Description xmlns:a='u' a:x='1' a:y=\"2\" a:new='q\"'/>"));
    // A raw value holding both quote characters still leaves a readable tag.
    EXPECT_TEXT_EQ(merge(text, { attr("a:x", "it's \"x\"") }),
        QStringLiteral("<rdf:Description xmlns:a='u' a:x=\"it's &quot;x&quot;\" a:y=\"2\"/>"));
}

TEST(XMPSidecarMergeTest, IndentOfAddedAttributes)
{
    // The name is only printed with a failed comparison, to tell which row of the table it was.
    struct Case {
        const char *name;
        QString text;
        QString expected;
    };
    // An added attribute copies the whitespace style of the tag: a blank on a one-line tag, a tab
    // or a CRLF line where the others have one. The tag without attributes has nothing to copy, so
    // a line of its own with a fixed indent is used; its fixture is made by cutting the
    // declaration out again, which also forces crs to be declared. For glued attributes the blank
    // missing between the existing two is put in as well, since XML requires it.
    const Case cases[] = {
        { "one-line description",
            QStringLiteral("<r xmlns:crs='" CRS "'><rdf:Description rdf:about='' "
                           "crs:A='1'>\n</rdf:Description></r>"),
            QStringLiteral("<r xmlns:crs='" CRS "'><rdf:Description rdf:about='' crs:A='1' "
                           "crs:B=\"2\">\n</rdf:Description></r>") },
        { "no attributes",
            QStringLiteral("<rdf:Description xmlns:crs='" CRS "'>x</rdf:Description>")
                .replace(QLatin1String(" xmlns:crs='" CRS "'"), QString()),
            QStringLiteral("<rdf:Description\n                "
                           "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
                           "\n                crs:B=\"2\">x</rdf:Description>") },
        { "tab indent", QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\n\tcrs:A='1'/>"),
            QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\n\tcrs:A='1'\n\tcrs:B=\"2\"/>") },
        { "CRLF lines", QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\r\n    crs:A='1'>"),
            QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\r\n    crs:A='1'\r\n    crs:B=\"2\">") },
        { "attributes glued together", QStringLiteral("<rdf:Description xmlns:crs='" CRS "'crs:A='1'>"),
            QStringLiteral("<rdf:Description xmlns:crs='" CRS "' crs:A='1' crs:B=\"2\">") },
    };
    // The same single attribute goes into every row, so that only the layout of the tag can make a
    // difference.
    for (const Case &c : cases)
        EXPECT_TEXT_EQ(merge(c.text, { attr("crs:B", "2") }), c.expected) << c.name;
}

TEST(XMPSidecarMergeTest, NamespaceDeclarations)
{
    // Declared on an enclosing element: nothing to add.
    const QString enclosing
        = QStringLiteral("<rdf:RDF xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>"
                         "<rdf:Description rdf:about=''/></rdf:RDF>");
    // The search for a declaration has to look beyond the tag being edited. A second xmlns:crs on
    // the description would still be valid XML, but it would change the file for nothing.
    EXPECT_TEXT_EQ(merge(enclosing, { attr("crs:A", "1") }),
        QStringLiteral("<rdf:RDF xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>"
                       "<rdf:Description rdf:about='' crs:A=\"1\"/></rdf:RDF>"));
    // Unknown prefixes cannot be declared and are dropped; the rest goes on.
    EXPECT_TEXT_EQ(merge(QStringLiteral("<rdf:Description rdf:about=''/>"),
                       { attr("zz:A", "1"), attr("tw:AssetID", "x") }),
        QStringLiteral("<rdf:Description rdf:about='' xmlns:tw=\"")
            + XMPSidecarMerge::namespaceTable().value(QStringLiteral("tw"))
            + QStringLiteral("\" tw:AssetID=\"x\"/>"));
    // The size is pinned together with one entry, so adding a namespace to the table means
    // changing this number too. The keys are bare prefixes without a colon, and the values are the
    // namespace URIs.
    EXPECT_TEXT_EQ(XMPSidecarMerge::namespaceTable().size(), 9);
    EXPECT_TEXT_EQ(XMPSidecarMerge::namespaceTable().value(QStringLiteral("dc")),
        QStringLiteral("http://purl.org/dc/elements/1.1/"));
}

TEST(XMPSidecarMergeTest, ElementFormPropertiesAreReplacedOrRemovedInPlace)
{
    // Properties may be stored as child elements instead of attributes. The fixture has one with a
    // plain value to set, two to remove (one of them self-closing), and one that holds a list.
    const QString text
        = QStringLiteral("<rdf:Description rdf:about=''\n"
                         "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
                         "    <crs:Exposure2012>0.50</crs:Exposure2012>\n"
                         "    <crs:Dehaze>10</crs:Dehaze>\n"
                         "    <crs:Texture/>\n"
                         "    <crs:ToneCurvePV2012>\n"
                         "      <rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>\n"
                         "    </crs:ToneCurvePV2012>\n"
                         "</rdf:Description>");
    // Exposure2012 is both set and managed, and setting wins: its text goes from 0.50 to 1.25
    // inside the element and no attribute is added beside it. Dehaze and Texture are managed but
    // not set, so they go together with their lines. ToneCurvePV2012 is managed too, but it
    // contains elements rather than plain text and is therefore left.
    const QString merged = merge(text, { attr("crs:Exposure2012", "1.25") },
        names({ "crs:Exposure2012", "crs:Dehaze", "crs:Texture", "crs:ToneCurvePV2012" }));
    EXPECT_TEXT_EQ(merged,
        QStringLiteral("<rdf:Description rdf:about=''\n"
                       "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
                       "    <crs:Exposure2012>1.25</crs:Exposure2012>\n"
                       "    <crs:ToneCurvePV2012>\n"
                       "      <rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>\n"
                       "    </crs:ToneCurvePV2012>\n"
                       "</rdf:Description>"));
}

// Fields of a structure (a look with its parameters, written as elements or in a nested
// description) share names with the image's properties. They belong to the structure: setting or
// removing the image's property must leave them alone.
TEST(XMPSidecarMergeTest, StructureFieldsAreNeitherReplacedNorRemoved)
{
    // This part is used unchanged in both the input and the expected text, so an edit anywhere
    // inside it fails the test. Besides the nested fields it has traps for a simple search: a ">"
    // inside an attribute value, an escaped one in text, an inner rdf:Description and a
    // commented-out crs:Dehaze.
    const QString body = QStringLiteral("    <crs:Look rdf:parseType='Resource'>\n"
                                        "     <crs:Name>Color &gt; mono</crs:Name>\n"
                                        "     <crs:Parameters rdf:parseType='Resource'>\n"
                                        "      <crs:Dehaze>5</crs:Dehaze>\n"
                                        "      <crs:Version>14.0</crs:Version>\n"
                                        "     </crs:Parameters>\n"
                                        "    </crs:Look>\n"
                                        "    <crs:Preset>\n"
                                        "     <rdf:Description crs:Name='a > b'>\n"
                                        "      <crs:Exposure2012>2</crs:Exposure2012>\n"
                                        "     </rdf:Description>\n"
                                        "    </crs:Preset>\n"
                                        "    <!-- <crs:Dehaze>9</crs:Dehaze> -->\n");
    // The image's own Version and Dehaze come after the structures, so a search that takes the
    // first match by name would hit the nested ones instead.
    const QString text
        = QStringLiteral("<rdf:Description rdf:about=''\n"
                         "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n")
        + body
        + QStringLiteral("    <crs:Version>15.4</crs:Version>\n"
                         "    <crs:Dehaze>7</crs:Dehaze>\n"
                         "</rdf:Description>");
    // The own Version changes from 15.4 to 18.0 in place, while the nested 14.0 stays. The own
    // Dehaze of 7 is removed, but the nested 5 and the commented 9 stay. Exposure2012 exists only
    // inside the preset, which does not count as the image's property, so 1.25 is added as an
    // attribute of the outer tag.
    const QString merged
        = merge(text, { attr("crs:Version", "18.0"), attr("crs:Exposure2012", "1.25") },
            names({ "crs:Dehaze", "crs:Version", "crs:Exposure2012" }));
    EXPECT_TEXT_EQ(merged,
        QStringLiteral("<rdf:Description rdf:about=''\n"
                       "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                       "    crs:Exposure2012=\"1.25\">\n")
            + body + QStringLiteral("    <crs:Version>18.0</crs:Version>\n</rdf:Description>"));
}

// A property stored as an element with markup inside cannot be replaced in place; an attribute
// beside it would give the property twice and the reader would keep the old value.
TEST(XMPSidecarMergeTest, PropertyElementsHoldingMarkupAreNotMerged)
{
    // Three ways for an element to hold more than plain text: a CDATA section, a comment splitting
    // the text, and a list of language alternatives.
    for (const char *element :
        { "<xmp:Label><![CDATA[Red]]></xmp:Label>", "<xmp:Label>Re<!-- c -->d</xmp:Label>",
            "<xmp:Label><rdf:Alt><rdf:li "
            "xml:lang='x-default'>Red</rdf:li></rdf:Alt></xmp:Label>" }) {
        const QString text = QStringLiteral("<rdf:Description rdf:about='' xmlns:xmp='" XMP "'>\n  ")
            + QString::fromUtf8(element) + QStringLiteral("\n</rdf:Description>");
        // The whole merge gives nothing here. Dropping just this one attribute, as is done for a
        // prefix that cannot be declared, would report success while the old label is still in the
        // file.
        EXPECT_FALSE(XMPSidecarMerge::mergeAttributes(
            text, { attr("xmp:Label", "Green") }, {}, XMPSidecarMerge::namespaceTable()))
            << element;
        // Other names still merge.
        EXPECT_TRUE(XMPSidecarMerge::mergeAttributes(
            text, { attr("xmp:Rating", "2") }, {}, XMPSidecarMerge::namespaceTable()))
            << element;
    }
}

TEST(XMPSidecarMergeTest, ElementsAreMatchedByWholeNames)
{
    // A longer name that begins with the same letters is another property; the value goes where
    // the property stands, and no second one is added (issue 8).
    const QString text = QStringLiteral("<rdf:Description xmlns:crs='" CRS "'>\n"
                                        "  <crs:Exposure2012Extra>1</crs:Exposure2012Extra>\n"
                                        "  <crs:Exposure2012>0.5</crs:Exposure2012>\n"
                                        "</rdf:Description>");
    // The longer name comes first in the text, so a match by prefix would change its 1 and leave
    // the 0.5. Only the 0.5 may become 2.
    EXPECT_TEXT_EQ(merge(text, { attr("crs:Exposure2012", "2") }),
        QString(text).replace(QStringLiteral(">0.5<"), QStringLiteral(">2<")));
    // Elements inside comments are not properties.
    const QString commented = QStringLiteral("<rdf:Description xmlns:crs='" CRS "'>\n"
                                             "  <!-- <crs:Dehaze>3</crs:Dehaze> -->\n"
                                             "</rdf:Description>");
    // With only a commented element there is no place to replace a value, so the property is added
    // as an attribute. It follows on the same line because the tag has no attribute on a line of
    // its own.
    EXPECT_TEXT_EQ(merge(commented, { attr("crs:Dehaze", "5") }),
        QStringLiteral("<rdf:Description xmlns:crs='" CRS "' crs:Dehaze=\"5\">\n"
                       "  <!-- <crs:Dehaze>3</crs:Dehaze> -->\n"
                       "</rdf:Description>"));
}

TEST(XMPSidecarMergeTest, PropertiesAreEditedInWhicheverDescriptionHoldsThem)
{
    // A packet may spread its properties over several descriptions. Here crs:A and the element
    // crs:B are in different ones, and both namespaces are declared on rdf:RDF above them.
    const QString text = QStringLiteral("<rdf:RDF xmlns:crs='" CRS "' xmlns:xmp='" XMP "'>\n"
                                        "<rdf:Description rdf:about='' crs:A='1'/>\n"
                                        "<rdf:Description rdf:about='' xmp:Rating='2'>\n"
                                        "  <crs:B>old</crs:B>\n"
                                        "</rdf:Description>\n"
                                        "</rdf:RDF>");
    // Each edit goes to where the property is: A leaves the first tag, Rating leaves the second,
    // and B changes inside the second. C is not in the file yet, so it goes into the first
    // description, which stays self-closing. The xmp declaration on rdf:RDF stays although nothing
    // uses it after the removal.
    EXPECT_TEXT_EQ(
        merge(text, { attr("crs:B", "new"), attr("crs:C", "3") }, names({ "crs:A", "xmp:Rating" })),
        QStringLiteral("<rdf:RDF xmlns:crs='" CRS "' xmlns:xmp='" XMP "'>\n"
                       "<rdf:Description rdf:about='' crs:C=\"3\"/>\n"
                       "<rdf:Description rdf:about=''>\n"
                       "  <crs:B>new</crs:B>\n"
                       "</rdf:Description>\n"
                       "</rdf:RDF>"));
}

TEST(XMPSidecarMergeTest, OrientationIsStoredAndRemovedAlone)
{
    // Two properties share the local name Orientation and even the value 6. They differ only in
    // the prefix, so names must be compared with it.
    const QString text
        = QStringLiteral("<rdf:Description rdf:about=''\n"
                         "                xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                         "                tiff:Orientation=\"6\"\n"
                         "                crs:Orientation=\"6\">\n"
                         "</rdf:Description>");
    // Just the number changes; the line, its indentation and the crs attribute next to it are the
    // same as before.
    EXPECT_TEXT_EQ(merge(text, { attr("tiff:Orientation", "8") }),
        QString(text).replace(
            QStringLiteral("tiff:Orientation=\"6\""), QStringLiteral("tiff:Orientation=\"8\"")));
    // The declaration the removal left unused goes with it (issue 8).
    EXPECT_TEXT_EQ(merge(text, {}, names({ "tiff:Orientation" })),
        QString(text)
            .remove(QStringLiteral("\n                tiff:Orientation=\"6\""))
            .remove(QStringLiteral("\n                xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"")));
    // Managed names that are namespace declarations or rdf:about are never removed.
    EXPECT_TEXT_EQ(merge(text, {}, names({ "xmlns:tiff", "rdf:about" })), text);
}

// A declaration stays while anything in the description still uses its prefix, however many
// other prefixes come first and however deep the use (an attribute of a list's item).
TEST(XMPSidecarMergeTest, DeclarationsStillUsedDeepInTheDescriptionStay)
{
    // Ten more prefixes, p1 to p10, each declared and used on its own element, stand between the
    // tag and the use that matters. A check that stops after a few prefixes would miss that use.
    QString properties;
    // QString::arg replaces every %1 in the string, so one call fills the prefix, its declaration,
    // the URI and the value.
    for (int i = 1; i <= 10; ++i)
        properties += QStringLiteral("  <p%1:Note xmlns:p%1='urn:p%1'>%1</p%1:Note>\n").arg(i);
    // Both crs and tiff lose their only attribute in the tag. The difference is in the last list,
    // where an item carries tiff:Note.
    const QString text = QStringLiteral("<rdf:Description rdf:about=''\n"
                                        "    xmlns:crs='" CRS "'\n"
                                        "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
                                        "    crs:Dehaze='5'\n"
                                        "    tiff:Orientation='6'>\n")
        + properties
        + QStringLiteral("  <q:List xmlns:q='urn:q'><rdf:Seq><rdf:li tiff:Note='kept'/></rdf:Seq></q:List>\n"
                         "</rdf:Description>");
    // The crs declaration is unused after the removal and goes. The tiff declaration must stay:
    // without it, tiff:Note would have an undeclared prefix and the file would no longer be
    // namespace-well-formed.
    EXPECT_TEXT_EQ(merge(text, {}, names({ "crs:Dehaze", "tiff:Orientation" })),
        QString(text)
            .remove(QStringLiteral("\n    crs:Dehaze='5'"))
            .remove(QStringLiteral("\n    tiff:Orientation='6'"))
            .remove(QStringLiteral("\n    xmlns:crs='" CRS "'")));
}

TEST(XMPSidecarMergeTest, RemovalRespectsTheCallersFilter)
{
    // Two attributes and two elements, one of each with a value the parser's check accepts (5 and
    // 7) and one with a value it turns down (5500.0 and +5.5).
    const QString text = QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\n"
                                        "    crs:Temperature='5500.0'\n"
                                        "    crs:Dehaze='5'>\n"
                                        "    <crs:Tint>+5.5</crs:Tint>\n"
                                        "    <crs:Texture> 7 </crs:Texture>\n"
                                        "</rdf:Description>");
    QStringList seen;
    // Notes every question before answering it, so the test can also check what the filter is
    // asked. True allows the removal; false keeps the property as it stands.
    const auto readable = [&seen](const QString &name, const QString &value) {
        seen.append(name + QLatin1Char('=') + value);
        return XMPParser::readsValue(name, value);
    };
    const QString merged = merge(
        text, {}, names({ "crs:Temperature", "crs:Dehaze", "crs:Tint", "crs:Texture" }), readable);
    // What the parser cannot read stays in the file, so a value written by another application is
    // not deleted on behalf of one that could not show it. Dehaze and Texture are readable and go.
    EXPECT_TEXT_EQ(merged,
        QStringLiteral("<rdf:Description xmlns:crs='" CRS "'\n"
                       "    crs:Temperature='5500.0'>\n"
                       "    <crs:Tint>+5.5</crs:Tint>\n"
                       "</rdf:Description>"));
    // Sorted because the order of the questions is not part of what is tested. The comparison
    // still shows that each property is asked about once, and that the element text " 7 " arrives
    // without its blanks.
    seen.sort();
    EXPECT_TEXT_EQ(seen,
        (QStringList {
            "crs:Dehaze=5", "crs:Temperature=5500.0", "crs:Texture=7", "crs:Tint=+5.5" }));
    // Entities and character references reach the filter decoded.
    QString decoded;
    // Only the value handed to the filter matters here, so the merged text is ignored. The helper
    // still fails the test if the merge is refused.
    merge(QStringLiteral("<rdf:Description crs:L='a&amp;b&#xA;&#65;'/>"), {}, names({ "crs:L" }),
        [&decoded](const QString &, const QString &value) {
            decoded = value;
            // Answering false keeps the attribute in place.
            return false;
        });
    // Three kinds of escape in one value: &amp; becomes &, the hexadecimal &#xA; a line break, and
    // the decimal &#65; the letter A.
    EXPECT_TEXT_EQ(decoded, QStringLiteral("a&b\nA"));
}

TEST(XMPSidecarMergeTest, ElementHelpers)
{
    // Both b elements differ in content, t and u, so a result shows which of them was found.
    const QString text = QStringLiteral("<a>\n  <b x='1'>t</b>\n\t<c/>\n  <b>u</b>\n</a>");
    const auto b = XMPSidecarMerge::findElement(QStringLiteral("b"), text);
    ASSERT_TRUE(b);
    // Positions are half-open, in contrast to the end of a parsed tag. The first b opens at 6 and
    // openEnd is 15, one past its ">"; the content t is 15 to 16, and closeEnd is 20, after the
    // closing tag.
    EXPECT_TEXT_EQ(text.mid(b->openStart, b->openEnd - b->openStart), QStringLiteral("<b x='1'>"));
    EXPECT_TEXT_EQ(
        text.mid(*b->contentStart, *b->contentEnd - *b->contentStart), QStringLiteral("t"));
    EXPECT_TEXT_EQ(text.mid(*b->contentEnd, *b->closeEnd - *b->contentEnd), QStringLiteral("</b>"));
    // Passing closeEnd as the start of the search moves on to the next element of that name, so
    // repeated elements can be walked through without finding the first one again.
    const auto secondB = XMPSidecarMerge::findElement(QStringLiteral("b"), text, *b->closeEnd);
    ASSERT_TRUE(secondB);
    EXPECT_TEXT_EQ(text.mid(*secondB->contentStart, 1), QStringLiteral("u"));
    const auto c = XMPSidecarMerge::findElement(QStringLiteral("c"), text);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->selfClosing);
    // A self-closing element has no content, so these optionals are empty and must be checked
    // before they are dereferenced.
    EXPECT_FALSE(c->contentStart);
    EXPECT_FALSE(XMPSidecarMerge::findElement(QStringLiteral("d"), text));

    // The line of the element goes with it, its tab and one line break included; otherwise an
    // empty line would be left behind.
    EXPECT_TEXT_EQ(XMPSidecarMerge::removeElement(QStringLiteral("c"), text),
        QStringLiteral("<a>\n  <b x='1'>t</b>\n  <b>u</b>\n</a>"));
    // Only the first b gets the new value, and the attribute in its opening tag is kept.
    EXPECT_TEXT_EQ(
        XMPSidecarMerge::replaceElementValue(QStringLiteral("b"), QStringLiteral("v"), text),
        QStringLiteral("<a>\n  <b x='1'>v</b>\n\t<c/>\n  <b>u</b>\n</a>"));
    // There is no content between tags to replace in a self-closing element, so the result is
    // empty rather than the text unchanged.
    EXPECT_FALSE(
        XMPSidecarMerge::replaceElementValue(QStringLiteral("c"), QStringLiteral("v"), text));
    // The element a holds other elements. Writing a plain value over them would delete them, so
    // this is refused as well.
    EXPECT_FALSE(
        XMPSidecarMerge::replaceElementValue(QStringLiteral("a"), QStringLiteral("v"), text));
    // With CRLF lines, exactly one "\r\n" has to go. Removing only the "\n" would leave a stray
    // "\r" between x and y.
    EXPECT_TEXT_EQ(
        XMPSidecarMerge::removeElement(QStringLiteral("b"), QStringLiteral("x\r\n  <b>1</b>\r\ny")),
        QStringLiteral("x\r\ny"));

    // Offset 5 is the "<"; the three characters before it, back to the line break at 1, are the
    // indentation and are returned as they are, tab included.
    EXPECT_TEXT_EQ(
        XMPSidecarMerge::lineIndent(QStringLiteral("a\n \t <b>"), 5), QStringLiteral(" \t "));
    // The start of the text counts as the start of a line, here one without indentation.
    EXPECT_TEXT_EQ(XMPSidecarMerge::lineIndent(QStringLiteral("<b>"), 0), QString());
    // Blanks at the ends are trimmed and each escape is decoded once. &amp;lt; must give the text
    // &lt; and not "<", or a value that was escaped on purpose would change its meaning.
    EXPECT_TEXT_EQ(XMPSidecarMerge::unescapeText(
                       QStringLiteral(" &lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;lt; ")),
        QStringLiteral("<a> \"b\" 'c' &lt;"));
    // From the managed names, those being set (d:e) are taken out, and so are declarations and
    // rdf:about, which leaves a:b. This is what keeps a property from being set and removed in the
    // same merge.
    EXPECT_TEXT_EQ(XMPSidecarMerge::removableNames(
                       names({ "a:b", "xmlns:c", "rdf:about", "d:e" }), names({ "d:e" })),
        names({ "a:b" }));
}

// ---- keywords ----

QString subjectMerged(
    const QStringList &keywords, const QString &text, const QStringList &expectedAdded)
{
    // The result is a pair: the new text, and the keywords that were really added.
    const auto merged = XMPSidecarMerge::mergeSubject(keywords, text);
    EXPECT_TRUE(merged) << qPrintable(text);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the check above only
    // records the failure and this return avoids reading an empty result.
    if (!merged)
        return QString();
    // The list is compared in order. It leaves out keywords that were already there, repeated or
    // blank.
    EXPECT_TEXT_EQ(merged->second, expectedAdded);
    return merged->first;
}

TEST(XMPSidecarMergeTest, KeywordsIntoAPacketWithoutSubject)
{
    const QString text
        = QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                         "   <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                         "      <rdf:Description rdf:about=''\n"
                         "            xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'>\n"
                         "      </rdf:Description>\n"
                         "   </rdf:RDF>\n"
                         "</x:xmpmeta>");
    // Four keywords go in and two come out: "  sunset " is the same as "Sunset" once trimmed and
    // compared without case, and the empty one is skipped. The first spelling is the one that is
    // written.
    const QString merged = subjectMerged({ QStringLiteral("Sunset"), QStringLiteral("  sunset "),
                                             QString(), QStringLiteral("Beach") },
        text, { QStringLiteral("Sunset"), QStringLiteral("Beach") });
    // The dc declaration takes the indentation of the attribute line above it. The new elements
    // start from the description's six blanks and go three deeper per level: 9 for the subject, 12
    // for the bag, 15 for the items.
    EXPECT_TEXT_EQ(merged,
        QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                       "   <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                       "      <rdf:Description rdf:about=''\n"
                       "            xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                       "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                       "         <dc:subject>\n"
                       "            <rdf:Bag>\n"
                       "               <rdf:li>Sunset</rdf:li>\n"
                       "               <rdf:li>Beach</rdf:li>\n"
                       "            </rdf:Bag>\n"
                       "         </dc:subject>\n"
                       "      </rdf:Description>\n"
                       "   </rdf:RDF>\n"
                       "</x:xmpmeta>"));
    // The parser has to find the new list through the declaration that was just added, and give
    // the keywords in the order they were written.
    XMPParser parser;
    const std::optional<XMPMetadata> read = parser.parse(merged);
    ASSERT_TRUE(read);
    EXPECT_TEXT_EQ(read->dublinCore->subject, (QStringList { "Sunset", "Beach" }));
}

TEST(XMPSidecarMergeTest, KeywordsIntoExistingLists)
{
    struct Case {
        const char *name;
        QString text;
        QStringList keywords;
        QString expected;
        // What the merge must report as added, apart from the text it produces.
        QStringList added;
    };
    // Opening and closing text shared by most rows, so that each row shows only its dc:subject.
    // The namespace is declared already, so the tag stays as it is.
    const QString dc = QStringLiteral("<rdf:Description xmlns:dc='" DC "'>\n");
    const QString end = QStringLiteral("\n</rdf:Description>");
    // The exact whitespace is pinned. In a list with one item per line, a new item copies that
    // layout; in a list on one line it follows the last item directly. The kind of list, Bag, Seq
    // or Alt, is kept. Where the bag or the subject is missing or self-closing, it is opened or
    // built, with three more blanks per level. Existing items are compared decoded and without
    // case, so "Tom &amp; Jerry&apos;s" already covers "tom & jerry's", while a new item is
    // written escaped.
    const Case cases[] = {
        { "already present in another case",
            dc + "  <dc:subject><rdf:Bag><rdf:li>SUNSET</rdf:li></rdf:Bag></dc:subject>" + end,
            { "Sunset" },
            dc + "  <dc:subject><rdf:Bag><rdf:li>SUNSET</rdf:li></rdf:Bag></dc:subject>" + end,
            {} },
        { "one item per line",
            dc
                + "  <dc:subject>\n    <rdf:Bag>\n      <rdf:li>Sea</rdf:li>\n    </rdf:Bag>\n  "
                  "</dc:subject>"
                + end,
            { "Sky", "sea" },
            dc
                + "  <dc:subject>\n    <rdf:Bag>\n      <rdf:li>Sea</rdf:li>\n      "
                  "<rdf:li>Sky</rdf:li>\n    </rdf:Bag>\n"
                  "  </dc:subject>"
                + end,
            { "Sky" } },
        { "sequence keeps its name",
            dc
                + "  <dc:subject>\n   <rdf:Seq>\n    <rdf:li>a</rdf:li>\n   </rdf:Seq>\n  "
                  "</dc:subject>"
                + end,
            { "b" },
            dc
                + "  <dc:subject>\n   <rdf:Seq>\n    <rdf:li>a</rdf:li>\n    <rdf:li>b</rdf:li>\n  "
                  " </rdf:Seq>\n"
                  "  </dc:subject>"
                + end,
            { "b" } },
        { "alternative keeps its name",
            dc + "<dc:subject><rdf:Alt><rdf:li>a</rdf:li></rdf:Alt></dc:subject>" + end, { "b" },
            dc + "<dc:subject><rdf:Alt><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Alt></dc:subject>"
                + end,
            { "b" } },
        { "items sharing a line",
            dc
                + "  "
                  "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
                + end,
            { "c" },
            dc
                + "  "
                  "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>c</rdf:li></"
                  "rdf:Bag></dc:subject>"
                + end,
            { "c" } },
        { "bag without items",
            dc + "  <dc:subject>\n    <rdf:Bag>\n    </rdf:Bag>\n  </dc:subject>" + end, { "a" },
            dc
                + "  <dc:subject>\n    <rdf:Bag>\n    \n       <rdf:li>a</rdf:li></rdf:Bag>\n  "
                  "</dc:subject>"
                + end,
            { "a" } },
        { "self-closing bag", dc + "  <dc:subject>\n    <rdf:Bag/>\n  </dc:subject>" + end,
            { "a", "b" },
            dc
                + "  <dc:subject>\n    <rdf:Bag>       <rdf:li>a</rdf:li>       <rdf:li>b</rdf:li> "
                  "   </rdf:Bag>\n"
                  "  </dc:subject>"
                + end,
            { "a", "b" } },
        { "empty subject", dc + "  <dc:subject> \n </dc:subject>" + end, { "a" },
            dc
                + "  <dc:subject>\n     <rdf:Bag>\n        <rdf:li>a</rdf:li>\n     </rdf:Bag>\n  "
                  "</dc:subject>"
                + end,
            { "a" } },
        { "self-closing subject", dc + "  <dc:subject/>" + end, { "a" },
            dc
                + "  <dc:subject>\n     <rdf:Bag>\n        <rdf:li>a</rdf:li>\n     </rdf:Bag>\n  "
                  "</dc:subject>"
                + end,
            { "a" } },
        { "self-closing description", "  <rdf:Description xmlns:dc='" DC "'/>", { "a" },
            "  <rdf:Description xmlns:dc='" DC "'>\n     <dc:subject>\n        <rdf:Bag>\n           "
            "<rdf:li>a</rdf:li>\n"
            "        </rdf:Bag>\n     </dc:subject>\n  </rdf:Description>",
            { "a" } },
        { "escaped and decoded",
            dc
                + "<dc:subject><rdf:Bag><rdf:li>Tom &amp; "
                  "Jerry&apos;s</rdf:li></rdf:Bag></dc:subject>"
                + end,
            { "tom & jerry's", "<b> & \"c\"" },
            dc
                + "<dc:subject><rdf:Bag><rdf:li>Tom &amp; Jerry&apos;s</rdf:li><rdf:li>&lt;b&gt; "
                  "&amp; \"c\"</rdf:li>"
                  "</rdf:Bag></dc:subject>"
                + end,
            { "<b> & \"c\"" } },
        { "no keyword left", dc + "<dc:subject>kept as is</dc:subject>" + end, { " ", "" },
            dc + "<dc:subject>kept as is</dc:subject>" + end, {} },
    };
    // In the last row no keyword is left after trimming, so the text comes back unchanged with
    // nothing added. That is decided before the subject is looked at: plain text in dc:subject
    // with a real keyword to add is refused, as the next test shows.
    for (const Case &c : cases)
        EXPECT_TEXT_EQ(subjectMerged(c.keywords, c.text, c.added), c.expected) << c.name;
}

TEST(XMPSidecarMergeTest, KeywordStoresThatAreNotHandled)
{
    // Keywords as an attribute, as plain text, in an unknown element, and in a list with an item
    // inside an item. There is no item list of the expected shape to append to.
    const char *cases[] = {
        "<rdf:Description dc:subject='a, b'/>",
        "<rdf:Description xmlns:dc='" DC "'><dc:subject>a, b</dc:subject></rdf:Description>",
        "<rdf:Description xmlns:dc='" DC "'><dc:subject><x:list/></dc:subject></rdf:Description>",
        // A nested item: keywords added beside it would not be read.
        "<rdf:Description xmlns:dc='" DC "'><dc:subject><rdf:Bag><rdf:li>a<rdf:li>b</rdf:li></rdf:li>"
        "</rdf:Bag></dc:subject></rdf:Description>",
    };
    // The result must be empty, not the unchanged text: unchanged text with no added keywords is
    // the answer for keywords that are already there.
    for (const char *text : cases)
        EXPECT_FALSE(
            XMPSidecarMerge::mergeSubject({ QStringLiteral("k") }, QString::fromUtf8(text)))
            << text;
}

TEST(XMPSidecarMergeTest, KeywordsWithLineBreaksAndControlCharactersReadBackExactly)
{
    const QString text
        = QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                         "<rdf:Description rdf:about='' "
                         "xmlns:dc='http://purl.org/dc/elements/1.1/'/></rdf:RDF></x:xmpmeta>");
    // Inner whitespace belongs to the keyword. Only the ends are trimmed, so the CR, the LF and
    // the tab must all come back.
    const QString twoLines = QStringLiteral("first\r\nsecond\tthird");
    // XML 1.0 does not allow these two control characters, not even as character references, so
    // they can only be left out.
    const QString withControl
        = QStringLiteral("bell") + QChar(0x07) + QChar(0x1B) + QStringLiteral("ring");
    // The third keyword is nothing but a control character. It is empty once that is taken out,
    // and so it is not added.
    const auto merged
        = XMPSidecarMerge::mergeSubject({ twoLines, withControl, QString(QChar(0x01)) }, text);
    ASSERT_TRUE(merged);
    // The added list holds the keywords as they are stored, "bellring" for the second, not as they
    // were passed in.
    EXPECT_TEXT_EQ(merged->second, (QStringList { twoLines, QStringLiteral("bellring") }));
    // Written as references because an XML reader turns a literal CR LF into a single LF, and the
    // keyword would then differ from the one that was stored.
    EXPECT_TRUE(
        merged->first.contains(QStringLiteral("<rdf:li>first&#xD;&#xA;second&#x9;third</rdf:li>")));
    XMPParser parser;
    const std::optional<XMPMetadata> read = parser.parse(merged->first);
    ASSERT_TRUE(read);
    EXPECT_TEXT_EQ(
        read->dublinCore->subject, (QStringList { twoLines, QStringLiteral("bellring") }));
}

// The list is read back with its character references decoded, so a keyword with a line break
// is found on the next write instead of being added once more every time.
TEST(XMPSidecarMergeTest, KeywordsWithLineBreaksAreAddedOnce)
{
    const QString text
        = QStringLiteral("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                         "<rdf:Description rdf:about='' "
                         "xmlns:dc='http://purl.org/dc/elements/1.1/'/></rdf:RDF></x:xmpmeta>");
    // One keyword with a line break and one with a tab, both of which are written as references
    // and so differ in the file from the text passed in.
    const QStringList keywords { QStringLiteral("two\nlines"), QStringLiteral("tab\there") };
    const auto first = XMPSidecarMerge::mergeSubject(keywords, text);
    ASSERT_TRUE(first);
    EXPECT_TEXT_EQ(first->second, keywords);
    // The second write starts from the result of the first, as a repeated save would.
    const auto second = XMPSidecarMerge::mergeSubject(keywords, first->first);
    ASSERT_TRUE(second);
    EXPECT_TEXT_EQ(second->second, QStringList());
    // Nothing to add also means nothing to reformat: the text stays the same to the last
    // character.
    EXPECT_TEXT_EQ(second->first, first->first);
    // Hexadecimal and decimal references are both decoded, and only once: &amp;lt; ends as &lt;.
    // The blanks at the ends go, while the decoded line break and tab inside stay.
    EXPECT_TEXT_EQ(XMPSidecarMerge::unescapeText(QStringLiteral(" a&#xA;b&#9;c&amp;lt; ")),
        QStringLiteral("a\nb\tc&lt;"));
}

// A processing instruction is not markup, whatever its text looks like: the description inside
// one is not the packet's, and a property inside one is not replaced.
TEST(XMPSidecarMergeTest, ProcessingInstructionsAreNotEdited)
{
    // The instruction comes before the real description and contains both a description tag and an
    // xmp:Label, so a search that does not skip it would edit the wrong one in both cases.
    const QString text = QStringLiteral(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<?other-app note=\"<rdf:Description xmp:Rating='5'/> <xmp:Label>Red</xmp:Label>\"?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "  <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
        "   <xmp:Label>Blue</xmp:Label>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end='w'?>");
    // Rating is missing from the real tag and has to be added there, although the instruction
    // seems to hold one. Label exists as an element and has to change from Blue to Green, with the
    // Red in the instruction untouched.
    const QString merged = merge(text, { attr("xmp:Rating", "2"), attr("xmp:Label", "Green") });
    EXPECT_TEXT_EQ(merged,
        QString(text)
            .replace(QStringLiteral("xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"),
                QStringLiteral("xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating=\"2\">"))
            .replace(QStringLiteral("<xmp:Label>Blue"), QStringLiteral("<xmp:Label>Green")));
    const std::optional<XMPMetadata> read = XMPParser().parse(merged);
    // Both levels are checked because the lines below dereference the metadata and its basic part.
    ASSERT_TRUE(read && read->basic);
    EXPECT_EQ(read->basic->rating, 2);
    EXPECT_TEXT_EQ(read->basic->label, QStringLiteral("Green"));
}

TEST(XMPSidecarMergeTest, BuiltPacketMergesIntoAnotherApplicationsSidecar)
{
    XMPMetadata metadata;
    // The basic part needs a value before its fields can be filled in through the arrow.
    metadata.basic = BasicXMPMetadata {};
    metadata.basic->rating = 5;
    metadata.basic->label = QStringLiteral("Line\nbreak & \"quote\"");
    // The way a new packet gets into an existing file: build it alone, parse its description tag,
    // and set those attributes in the other text. The parsed values are still escaped as the
    // builder wrote them, so they can be passed on raw without being escaped twice.
    const QString packet = XMPPacketBuilder::buildPacket(metadata);
    const auto tag = XMPSidecarMerge::parseAttributes(packet);
    ASSERT_TRUE(tag);
    QList<Attribute> toSet;
    // Declarations and rdf:about belong to the built packet, not to the image's properties. The
    // merge declares the prefixes it needs itself, and the target keeps its own rdf:about.
    for (const Attribute &attribute : tag->attributes) {
        if (!attribute.name.startsWith(QLatin1String("xmlns:"))
            && attribute.name != QLatin1String("rdf:about"))
            toSet.append(attribute);
    }
    // Both managed names are also being set, so nothing is removed. Had the built packet lacked
    // one of them, that property would have been taken out of the sidecar.
    const QString merged = merge(kForeign, toSet, names({ "xmp:Rating", "xmp:Label" }));
    expectOnlyTagChanged(kForeign, merged);
    XMPParser parser;
    const std::optional<XMPMetadata> read = parser.parse(merged);
    ASSERT_TRUE(read);
    EXPECT_TEXT_EQ(read->basic->rating, 5);
    // The label has a line break, an ampersand and double quotes, so it comes back equal only if
    // the escaping survives building, parsing, merging and reading.
    EXPECT_TEXT_EQ(read->basic->label, metadata.basic->label);
    // Exposure was neither set nor managed, so the other application's value of +0.50 is still
    // there.
    EXPECT_TEXT_EQ(read->cameraRawSettings->exposure2012, 0.5);
}

} // namespace
} // namespace fq
