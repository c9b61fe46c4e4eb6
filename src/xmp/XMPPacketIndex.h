// Module-private: one pass over a packet's text that records where the image's properties stand
// (attributes of every top-level rdf:Description and their child elements), with the namespace
// URI each name is bound to, so that the merge edits a property wherever and however another
// application wrote it, in time linear in the text.
#pragma once

#include <QtCore/QChar>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq::detail {

// An attribute of a description start tag. Positions are UTF-16 indices into the text.
struct PacketAttribute {
    qsizetype leadingStart = 0; // the whitespace before the name
    qsizetype nameStart = 0;
    qsizetype valueStart = 0; // just past the opening quote
    qsizetype valueEnd = 0; // the closing quote
    QChar quote;
    QString name; // qualified, as written
    QString prefix;
    QString localName;
    QString uri; // empty when unbound, unprefixed or a declaration
    bool isDeclaration = false; // xmlns or xmlns:prefix

    qsizetype end() const { return valueEnd + 1; }
};

// Where an element lies. For a self-closing one the content is empty and ends at openEnd.
struct PacketSpan {
    qsizetype openStart = 0; // the "<" of its start tag
    qsizetype openEnd = 0; // just past its start tag
    bool selfClosing = false;
    qsizetype contentStart = 0;
    qsizetype contentEnd = 0; // the "<" of its end tag
    qsizetype closeEnd = 0; // just past its end tag

    qsizetype end() const { return selfClosing ? openEnd : closeEnd; }
    static PacketSpan opened(qsizetype openStart, qsizetype openEnd, bool selfClosing)
    {
        return { openStart, openEnd, selfClosing, openEnd, openEnd, openEnd };
    }
};

// One rdf:li of a list.
struct PacketListItem : PacketSpan {
    bool hasMarkup = false; // child elements, comments, CDATA or qualifiers inside
};

// An rdf:Bag, rdf:Seq or rdf:Alt that is a property's value.
struct PacketList : PacketSpan {
    QString name; // qualified, as written
    QString localName;
    bool irregular = false; // holds something other than rdf:li elements and whitespace
    QList<PacketListItem> items;
};

// A child element of a top-level description: one of the image's properties in element form.
struct PacketProperty : PacketSpan {
    int description = 0;
    QString name;
    QString prefix;
    QString localName;
    QString uri;
    bool hasAttributes = false; // other than xml:lang and rdf:datatype
    int childElements = 0;
    bool hasOtherMarkup = false; // comments, CDATA or processing instructions in its content
    bool hasText = false; // non-whitespace character data directly inside it
    std::optional<PacketList> list; // when its first child element is a list

    // Plain text (or nothing) between its tags: a value the merge replaces in place.
    bool isSimple() const { return !hasAttributes && childElements == 0 && !hasOtherMarkup; }
    // Exactly one list and nothing else but whitespace.
    bool isPlainList() const
    {
        return list && !hasAttributes && childElements == 1 && !hasOtherMarkup && !hasText
            && !list->irregular;
    }
};

struct PacketDescription {
    QString tagName;
    qsizetype start = 0; // its "<"
    qsizetype tagEnd = 0; // the final ">" of its start tag
    bool selfClosing = false;
    qsizetype attributesEnd = 0; // just past its last attribute (or its name)
    QList<PacketAttribute> attributes;
    QHash<QString, QString> declarations; // its own: prefix -> URI
    int outerScope = 0; // index into PacketIndex::outerScopes
    QHash<QString, int> prefixUses; // element and attribute names of its subtree, by prefix
};

struct PacketIndex {
    QList<PacketDescription> descriptions;
    QList<PacketProperty> properties; // in document order
    QList<QHash<QString, QString>> outerScopes; // bindings in scope at each rdf:RDF
    QString lineBreak = QStringLiteral("\n"); // "\r\n" when the text's first line break is one

    // Absent when the text is not well-formed as far as the index looks (unbalanced or
    // unterminated markup, a malformed tag, a document type declaration). Without list items,
    // every list's items stay empty: an edit of attributes needs none, and the history of a large
    // sidecar then costs no memory.
    static std::optional<PacketIndex> build(const QString &text, bool withListItems = true);

    // The URI a prefix is bound to on the description (its own declarations first).
    std::optional<QString> resolve(int description, const QString &prefix) const;
    // A prefix bound to the URI on the description, preferring `preferred`; none when unbound.
    std::optional<QString> prefixFor(
        int description, const QString &uri, const QString &preferred) const;
};

// The key under which the parser takes a local name: first letter lowered, "FQ" as "fq", so that
// "Exposure2012" and "exposure2012" are one property.
QString propertyKey(QStringView localName);

} // namespace fq::detail
