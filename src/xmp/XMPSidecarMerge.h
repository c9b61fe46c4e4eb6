// Edits an existing sidecar's packet as text, so that everything the program does not manage —
// other applications' properties, comments, layout, attribute order and quote characters —
// survives byte for byte: the image's properties are set, replaced and removed where they stand
// (in whichever top-level rdf:Description, as attribute or as simple element, under whatever
// prefix the file binds to their namespace), and keywords are added to the dc:subject list. An
// edit never gives a property twice; what it cannot edit in place it refuses. The two edits take
// time linear in the text.
//
// Positions are UTF-16 indices into the text. A carriage return followed by a line feed counts
// as a line break wherever a line feed does.
#pragma once

#include <QtCore/QChar>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace fq::XMPSidecarMerge {

// One attribute of a start tag as written; values are raw (entities neither decoded nor encoded).
struct Attribute {
    QString leading; // whitespace that stood before the name inside the tag; may be empty
    QString name; // qualified name as written: "crs:Exposure2012", "rdf:about", "xmlns:crs"
    QChar quote = QLatin1Char('"'); // '"' or '\''
    QString value;
};

// The located description start tag. start and end are the positions of its "<" and final ">".
struct DescriptionTag {
    QString tagName;
    qsizetype start = 0;
    qsizetype end = 0;
    bool selfClosing = false;
    QList<Attribute> attributes;
};

// Where one element lies in a text.
struct ElementSpan {
    qsizetype openStart = 0; // the "<" of the opening tag
    qsizetype openEnd = 0; // just past the ">" of the opening tag
    bool selfClosing = false;
    std::optional<qsizetype> contentStart; // == openEnd; absent when self-closing
    std::optional<qsizetype> contentEnd; // the "<" of the closing tag
    std::optional<qsizetype> closeEnd; // just past the ">" of the closing tag
};

// How the keywords are stored in a packet.
struct SubjectShape {
    std::optional<ElementSpan> subject; // the first dc:subject element
    std::optional<ElementSpan> container; // the rdf:Bag, rdf:Seq or rdf:Alt inside it
    QString containerName = QStringLiteral("rdf:Bag");
    QStringList items; // unescaped and trimmed, in document order
};

using NamespaceTable = QHash<QString, QString>;

// Decides, for an owned property about to be removed, whether it may go. It receives the
// qualified name and the existing value with entities and character references decoded. Writers
// pass one that keeps values their parser could not read.
using RemovalFilter = std::function<bool(const QString &name, const QString &existingValue)>;

// Prefix to URI for "crs", "xmp", "dc", "tiff", "photoshop", "exif", "aux", "xmpMM" and "tw".
const NamespaceTable &namespaceTable();

// Sets `attributes` (their `leading` is unused; a name's prefix means the namespace `namespaces`
// gives it, else the one the file binds it to): a property of that namespace and local name is
// given the value where it stands, attribute or simple element, and copies a damaged file holds
// are removed; one the file lacks is added to the start tag of the description holding its
// namespace (else the first), under the prefix bound there or declared anew. Removes every name
// of `managedNames` that `attributes` does not carry, wherever it stands, unless `mayRemove` says
// no, and then a declaration on that description the removal left unused. Absent when the text has
// no description, is malformed, a property to set is a structure or list, or the prefix to
// declare is bound to another namespace there.
std::optional<QString> mergeAttributes(const QString &text, const QList<Attribute> &attributes,
    const QSet<QString> &managedNames, const NamespaceTable &namespaces,
    const RemovalFilter &mayRemove = {});

// Adds the keywords that the dc:subject list lacks (compared without case) and answers the new
// text with the keywords added, in order; a packet without a list gets one in the description of
// the Dublin Core namespace. Absent when the text stores keywords in a way that is not handled
// (dc:subject as an attribute, given twice, as text without a list, or a list whose items hold
// markup) or has no description.
std::optional<std::pair<QString, QStringList>> mergeSubject(
    const QStringList &keywords, const QString &text);

// Building blocks.
std::optional<DescriptionTag> parseAttributes(const QString &text);
QSet<QString> removableNames(const QSet<QString> &managedNames, const QSet<QString> &newNames);
std::optional<QString> replaceElementValue(
    const QString &name, const QString &value, const QString &text);
std::optional<QString> removeElement(const QString &name, const QString &text);
std::optional<ElementSpan> findElement(
    const QString &name, const QString &text, qsizetype start = 0);
QStringList listItems(const QString &text, qsizetype from, qsizetype to);
// Whether an rdf:li item between the positions holds markup (a nested element, a comment).
bool hasMarkupInItems(const QString &text, qsizetype from, qsizetype to);
QString unescapeText(const QString &text);
std::optional<SubjectShape> subjectShape(const QString &text);
std::optional<QString> declareDublinCoreNamespace(const QString &text);
QString lineIndent(const QString &text, qsizetype position);
QString subjectBlock(const QStringList &items, const QString &indent);
std::optional<QString> insertSubjectItems(
    const QStringList &items, const SubjectShape &shape, const QString &text);

// Escapes a keyword for element content: "&", "<", ">" as entities, tab, line feed and carriage
// return as character references; characters XML 1.0 forbids are dropped.
QString escapeKeyword(const QString &keyword);
// Decodes the predefined entities and numeric character references of a raw attribute or element
// value, as an XML parser would deliver it (no trimming).
QString decodeValue(const QString &raw);

} // namespace fq::XMPSidecarMerge
