// The two edits of the text-level merge, on the packet index: properties set, replaced or removed
// wherever they stand (in any top-level description, as attribute or as element, under any prefix
// bound to their namespace), and keywords added to the dc:subject list. Every edit is a splice of
// the original text, and all splices are applied in one pass, so an edit costs time linear in the
// text.
#include "xmp/XMPSidecarMerge.h"

#include "xmp/XMPPacketBuilder.h"
#include "xmp/XMPPacketIndex.h"
#include "xmp/XMPVocabulary.h"

#include <QtCore/QMap>

#include <algorithm>
#include <vector>

namespace fq::XMPSidecarMerge {

using detail::PacketAttribute;
using detail::PacketDescription;
using detail::PacketIndex;
using detail::PacketProperty;

namespace {

struct Splice {
    qsizetype from = 0;
    qsizetype to = 0;
    QString text;
};

// Applies non-overlapping splices of the original text; absent when two overlap (the edit would
// be ambiguous).
std::optional<QString> applySplices(const QString &text, std::vector<Splice> splices)
{
    std::stable_sort(splices.begin(), splices.end(),
        [](const Splice &a, const Splice &b) { return a.from < b.from; });
    QString result;
    qsizetype extra = 0;
    for (const Splice &splice : splices)
        extra += splice.text.size();
    result.reserve(text.size() + extra);
    qsizetype at = 0;
    for (const Splice &splice : splices) {
        if (splice.from < at)
            return std::nullopt;
        result += QStringView(text).mid(at, splice.from - at);
        result += splice.text;
        at = splice.to;
    }
    result += QStringView(text).mid(at);
    return result;
}

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The span an element's removal takes: its indentation and the line break before it go with it,
// the one after it stays.
qsizetype removalStart(const QString &text, qsizetype start)
{
    qsizetype from = start;
    while (from > 0 && (text.at(from - 1) == u' ' || text.at(from - 1) == u'\t'))
        --from;
    if (from > 0 && text.at(from - 1) == u'\n') {
        --from;
        if (from > 0 && text.at(from - 1) == u'\r')
            --from;
    }
    return from;
}

QString indentAt(const QString &text, qsizetype position)
{
    qsizetype from = std::min(position, text.size());
    while (from > 0 && (text.at(from - 1) == u' ' || text.at(from - 1) == u'\t'))
        --from;
    return text.mid(from, std::min(position, text.size()) - from);
}

QChar otherQuote(QChar quote)
{
    return quote == u'"' ? QChar(u'\'') : QChar(u'"');
}

// The quote and raw value an attribute is written with: its own quote unless the value holds it;
// a value holding both gets the one in the way as an entity.
std::pair<QChar, QString> quoted(QChar quote, const QString &value)
{
    if (!value.contains(quote))
        return { quote, value };
    const QChar other = otherQuote(quote);
    if (!value.contains(other))
        return { other, value };
    QString escaped = value;
    escaped.replace(other, other == u'"' ? QStringLiteral("&quot;") : QStringLiteral("&apos;"));
    return { other, escaped };
}

QString foldForComparison(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toLower();
}

// Keywords as they will be written: forbidden characters gone, trimmed, empties dropped, and the
// first spelling of each kept when others differ only by case.
QStringList cleanKeywords(const QStringList &keywords)
{
    QStringList cleaned;
    QSet<QString> seen;
    for (const QString &keyword : keywords) {
        const QString trimmed = XMPPacketBuilder::removeForbiddenCharacters(keyword).trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString folded = foldForComparison(trimmed);
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        cleaned.append(trimmed);
    }
    return cleaned;
}

QString occurrenceKey(const QString &uri, QStringView localName)
{
    return uri + u'\n' + detail::propertyKey(localName);
}

// Where each of the image's properties stands, by namespace URI and local name. A prefix nobody
// declared counts as the namespace the table gives it, as the parser reads it.
struct Occurrence {
    int description = 0;
    int attribute = -1; // index into the description's attributes, or
    int property = -1; // index into the properties
};

class Occurrences
{
public:
    Occurrences(const PacketIndex &index, const NamespaceTable &namespaces)
    {
        for (int d = 0; d < index.descriptions.size(); ++d) {
            const PacketDescription &description = index.descriptions.at(d);
            for (int a = 0; a < description.attributes.size(); ++a) {
                const PacketAttribute &attribute = description.attributes.at(a);
                if (attribute.isDeclaration || attribute.prefix.isEmpty())
                    continue;
                const QString uri = uriOf(attribute.uri, attribute.prefix, namespaces);
                if (uri.isEmpty() || uri == XMPNamespace::rdf)
                    continue;
                add(uri, attribute.localName, Occurrence { d, a, -1 });
            }
        }
        for (int p = 0; p < index.properties.size(); ++p) {
            const PacketProperty &property = index.properties.at(p);
            const QString uri = uriOf(property.uri, property.prefix, namespaces);
            if (uri.isEmpty())
                continue;
            add(uri, property.localName, Occurrence { property.description, -1, p });
        }
    }

    QList<Occurrence> of(const QString &uri, QStringView localName) const
    {
        return m_byName.value(occurrenceKey(uri, localName));
    }
    // The first description holding a property of the namespace, or -1.
    int descriptionHolding(const QString &uri) const { return m_firstDescription.value(uri, -1); }

private:
    static QString uriOf(const QString &bound, const QString &prefix, const NamespaceTable &table)
    {
        return bound.isEmpty() ? table.value(prefix) : bound;
    }
    void add(const QString &uri, const QString &localName, const Occurrence &occurrence)
    {
        m_byName[occurrenceKey(uri, localName)].append(occurrence);
        if (!m_firstDescription.contains(uri))
            m_firstDescription.insert(uri, occurrence.description);
    }

    QHash<QString, QList<Occurrence>> m_byName;
    QHash<QString, int> m_firstDescription;
};

// The separator of attributes added to a description: the leading text of its first attribute on
// a line of its own, else that of its first attribute, else a line break and 16 spaces.
QString attributeIndent(const QString &text, const PacketIndex &index, int description)
{
    const PacketDescription &d = index.descriptions.at(description);
    for (const PacketAttribute &attribute : d.attributes) {
        const QStringView leading
            = QStringView(text).mid(attribute.leadingStart, attribute.nameStart - attribute.leadingStart);
        if (leading.contains(u'\n'))
            return leading.toString();
    }
    if (!d.attributes.isEmpty()) {
        const PacketAttribute &first = d.attributes.first();
        return text.mid(first.leadingStart, first.nameStart - first.leadingStart);
    }
    return index.lineBreak + QString(16, u' ');
}

// The description that takes a new property of the namespace: one already holding properties of
// it, else the first in whose scope it is bound, else the first.
int targetDescription(const PacketIndex &index, const Occurrences &occurrences, const QString &uri)
{
    if (const int holding = occurrences.descriptionHolding(uri); holding >= 0)
        return holding;
    for (int d = 0; d < index.descriptions.size(); ++d) {
        if (index.prefixFor(d, uri, QString()))
            return d;
    }
    return 0;
}

// The prefix to write a new property of the namespace with on the description, and whether it
// must be declared there; absent when the wanted prefix is bound to another namespace.
struct NewName {
    QString prefix;
    bool declare = false;
};

std::optional<NewName> newName(
    const PacketIndex &index, int description, const QString &uri, const QString &prefix)
{
    if (const std::optional<QString> bound = index.prefixFor(description, uri, prefix))
        return NewName { *bound, false };
    if (index.resolve(description, prefix))
        return std::nullopt;
    return NewName { prefix, true };
}

struct PropertyEdits {
    std::vector<Splice> splices;
    QHash<int, QHash<QString, int>> removedUses; // description -> prefix -> uses removed
    QHash<int, QSet<QString>> addedPrefixes; // description -> prefixes newly written there

    void removeAttribute(const PacketDescription &description, int d, const PacketAttribute &a)
    {
        Q_UNUSED(description);
        splices.push_back({ a.leadingStart, a.end(), QString() });
        ++removedUses[d][a.prefix];
    }
    void removeProperty(const QString &text, const PacketProperty &property)
    {
        splices.push_back({ removalStart(text, property.openStart), property.end(), QString() });
        ++removedUses[property.description][property.prefix];
    }
};

// Declarations the edit left without a use in their description go too: rotating and rotating
// back must not leave a "tiff" declaration behind.
void dropUnusedDeclarations(const PacketIndex &index, PropertyEdits &edits)
{
    for (auto it = edits.removedUses.constBegin(); it != edits.removedUses.constEnd(); ++it) {
        const PacketDescription &description = index.descriptions.at(it.key());
        const QSet<QString> added = edits.addedPrefixes.value(it.key());
        for (auto use = it->constBegin(); use != it->constEnd(); ++use) {
            const QString &prefix = use.key();
            if (prefix.isEmpty() || added.contains(prefix)
                || description.prefixUses.value(prefix) > use.value())
                continue;
            for (const PacketAttribute &attribute : description.attributes) {
                if (attribute.isDeclaration && attribute.localName == prefix
                    && !attribute.prefix.isEmpty()) {
                    edits.splices.push_back({ attribute.leadingStart, attribute.end(), QString() });
                    break;
                }
            }
        }
    }
}

// The dc:subject block written where a packet has none.
QString subjectBlockWith(const QString &name, const QStringList &items, const QString &indent,
    const QString &lineBreak)
{
    QString block = u'<' + name + u'>' + lineBreak + indent + QStringLiteral("   <rdf:Bag>");
    for (const QString &item : items)
        block += lineBreak + indent + QStringLiteral("      <rdf:li>") + escapeKeyword(item)
            + QStringLiteral("</rdf:li>");
    block += lineBreak + indent + QStringLiteral("   </rdf:Bag>") + lineBreak + indent
        + QStringLiteral("</") + name + u'>';
    return block;
}

QString itemsText(const QStringList &items, const QString &separator)
{
    QString inserted;
    for (const QString &item : items)
        inserted += separator + QStringLiteral("<rdf:li>") + escapeKeyword(item)
            + QStringLiteral("</rdf:li>");
    return inserted;
}

} // namespace

std::optional<QString> mergeAttributes(const QString &text, const QList<Attribute> &attributes,
    const QSet<QString> &managedNames, const NamespaceTable &namespaces,
    const RemovalFilter &mayRemove)
{
    const std::optional<PacketIndex> index = PacketIndex::build(text, /*withListItems=*/false);
    if (!index || index->descriptions.isEmpty())
        return std::nullopt;
    const Occurrences occurrences(*index, namespaces);
    PropertyEdits edits;

    const auto split = [&](const QString &name) -> std::pair<QString, QString> {
        const qsizetype colon = name.indexOf(u':');
        if (colon <= 0)
            return {};
        return { name.left(colon), name.mid(colon + 1) };
    };
    // A caller's prefix means the table's namespace (else what the file binds it to); a property
    // of that namespace is then found under whatever prefix the file wrote it.
    const auto uriFor = [&](const QString &prefix) {
        const QString listed = namespaces.value(prefix);
        return listed.isEmpty() ? index->resolve(0, prefix).value_or(QString()) : listed;
    };
    const auto decodedProperty = [&](const PacketProperty &property) {
        return decodeValue(
            text.mid(property.contentStart, property.contentEnd - property.contentStart))
            .trimmed();
    };
    const auto decodedAttribute = [&](const PacketAttribute &attribute) {
        return decodeValue(
            text.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart));
    };

    struct Pending {
        Attribute attribute;
        QString uri;
        QString prefix;
        QString localName;
    };
    QList<Pending> pending;
    QSet<QString> newNames;
    for (const Attribute &attribute : attributes) {
        newNames.insert(attribute.name);
        const auto [prefix, localName] = split(attribute.name);
        const QString uri = uriFor(prefix);
        if (uri.isEmpty())
            continue; // an undeclarable prefix would make the packet unreadable
        const QList<Occurrence> found = occurrences.of(uri, localName);
        if (found.isEmpty()) {
            pending.append({ attribute, uri, prefix, localName });
            continue;
        }
        for (const Occurrence &occurrence : found) {
            if (occurrence.property >= 0 && !index->properties.at(occurrence.property).isSimple())
                return std::nullopt; // a structure or list of that name: not ours to replace
        }
        // The first occurrence takes the value; copies a damaged file holds go, so that readers
        // that refuse a property given twice can read the file again.
        const Occurrence &first = found.first();
        if (first.attribute >= 0) {
            const PacketAttribute &existing
                = index->descriptions.at(first.description).attributes.at(first.attribute);
            const auto [quote, value] = quoted(existing.quote, attribute.value);
            if (quote == existing.quote)
                edits.splices.push_back({ existing.valueStart, existing.valueEnd, value });
            else
                edits.splices.push_back(
                    { existing.valueStart - 1, existing.valueEnd + 1, quote + value + quote });
        } else {
            const PacketProperty &existing = index->properties.at(first.property);
            const QString content = decodeValue(attribute.value);
            const QString escaped = XMPPacketBuilder::escapeXMLText(content);
            if (existing.selfClosing)
                edits.splices.push_back({ existing.openStart, existing.openEnd,
                    u'<' + existing.name + u'>' + escaped + QStringLiteral("</") + existing.name
                        + u'>' });
            else
                edits.splices.push_back({ existing.contentStart, existing.contentEnd, escaped });
        }
        for (qsizetype i = 1; i < found.size(); ++i) {
            const Occurrence &copy = found.at(i);
            if (copy.attribute >= 0)
                edits.removeAttribute(index->descriptions.at(copy.description), copy.description,
                    index->descriptions.at(copy.description).attributes.at(copy.attribute));
            else
                edits.removeProperty(text, index->properties.at(copy.property));
        }
    }

    // Sorted so that the result does not depend on hash order.
    const QSet<QString> removable = removableNames(managedNames, newNames);
    QStringList removableInOrder(removable.begin(), removable.end());
    removableInOrder.sort();
    for (const QString &name : std::as_const(removableInOrder)) {
        const auto [prefix, localName] = split(name);
        const QString uri = uriFor(prefix);
        if (uri.isEmpty())
            continue;
        for (const Occurrence &occurrence : occurrences.of(uri, localName)) {
            if (occurrence.attribute >= 0) {
                const PacketDescription &description = index->descriptions.at(occurrence.description);
                const PacketAttribute &attribute = description.attributes.at(occurrence.attribute);
                if (mayRemove && !mayRemove(name, decodedAttribute(attribute)))
                    continue;
                edits.removeAttribute(description, occurrence.description, attribute);
                continue;
            }
            const PacketProperty &property = index->properties.at(occurrence.property);
            if (!property.isSimple())
                continue; // a structure stays as it is
            if (mayRemove && !mayRemove(name, decodedProperty(property)))
                continue;
            edits.removeProperty(text, property);
        }
    }

    // New properties go, in packet order, at the end of the start tag of the description that
    // holds their namespace.
    QMap<int, QString> insertions;
    QHash<int, QSet<QString>> declaredHere;
    for (const Pending &item : std::as_const(pending)) {
        const int target = targetDescription(*index, occurrences, item.uri);
        const std::optional<NewName> name = newName(*index, target, item.uri, item.prefix);
        if (!name)
            return std::nullopt;
        const QString indent = attributeIndent(text, *index, target);
        QString &inserted = insertions[target];
        if (name->declare && !declaredHere[target].contains(name->prefix)) {
            inserted += indent + QStringLiteral("xmlns:") + name->prefix + QStringLiteral("=\"")
                + item.uri + u'"';
            declaredHere[target].insert(name->prefix);
        }
        const auto [quote, value] = quoted(item.attribute.quote, item.attribute.value);
        inserted += indent + name->prefix + u':' + item.localName + u'=' + quote + value + quote;
        edits.addedPrefixes[target].insert(name->prefix);
    }
    for (auto it = insertions.constBegin(); it != insertions.constEnd(); ++it) {
        // Whitespace between the last attribute and the tag's end goes with the new attributes.
        const PacketDescription &description = index->descriptions.at(it.key());
        const qsizetype at = description.attributesEnd;
        const qsizetype end = description.selfClosing ? description.tagEnd - 1 : description.tagEnd;
        edits.splices.push_back({ at, std::max(at, end), it.value() });
        // Attributes written without whitespace between them get it, as a rebuilt tag would.
        for (const PacketAttribute &attribute : description.attributes) {
            if (attribute.leadingStart == attribute.nameStart && attribute.leadingStart > 0)
                edits.splices.push_back({ attribute.nameStart, attribute.nameStart, QStringLiteral(" ") });
        }
    }

    dropUnusedDeclarations(*index, edits);
    return applySplices(text, std::move(edits.splices));
}

std::optional<std::pair<QString, QStringList>> mergeSubject(
    const QStringList &keywords, const QString &text)
{
    const std::optional<PacketIndex> index = PacketIndex::build(text);
    if (!index || index->descriptions.isEmpty())
        return std::nullopt;
    const NamespaceTable &table = namespaceTable();
    const Occurrences occurrences(*index, table);
    const QString uri = QString(XMPNamespace::dublinCore);
    const QList<Occurrence> found = occurrences.of(uri, u"subject");
    if (found.size() > 1)
        return std::nullopt; // a damaged packet: which list would the keywords belong to?
    if (!found.isEmpty() && found.first().attribute >= 0)
        return std::nullopt; // keywords stored in attribute form are not handled

    const QStringList cleaned = cleanKeywords(keywords);
    if (cleaned.isEmpty())
        return std::pair { text, QStringList() };

    const PacketProperty *subject
        = found.isEmpty() ? nullptr : &index->properties.at(found.first().property);
    // The keywords to add, by their folded form; an existing item that folds the same takes its
    // keyword out. A long list is compared with these few, not gathered whole.
    QSet<QString> candidates;
    for (const QString &keyword : cleaned)
        candidates.insert(foldForComparison(keyword));
    const bool empty = subject
        && (subject->selfClosing
            || (subject->childElements == 0 && !subject->hasOtherMarkup
                && isBlank(QStringView(text).mid(
                    subject->contentStart, subject->contentEnd - subject->contentStart))));
    if (subject && subject->hasAttributes)
        return std::nullopt;
    if (subject && !empty) {
        if (!subject->isPlainList())
            return std::nullopt; // text or a structure in dc:subject is not ours to rewrite
        for (const detail::PacketListItem &item : subject->list->items) {
            // Items holding markup (a nested list or structure) are not keywords: the parser skips
            // them, and items inserted among them would not be read either.
            if (item.hasMarkup)
                return std::nullopt;
            if (!item.selfClosing && !candidates.isEmpty())
                candidates.remove(foldForComparison(unescapeText(
                    text.mid(item.contentStart, item.contentEnd - item.contentStart))));
        }
    }

    QStringList toAdd;
    for (const QString &keyword : cleaned) {
        if (candidates.contains(foldForComparison(keyword)))
            toAdd.append(keyword);
    }
    if (toAdd.isEmpty())
        return std::pair { text, QStringList() };

    const QString &lineBreak = index->lineBreak;
    std::vector<Splice> splices;
    if (subject && !empty) {
        const detail::PacketList &list = *subject->list;
        if (list.selfClosing) {
            // Written without line breaks, as the list stood on one line.
            const QString indent = indentAt(text, list.openStart);
            QString replacement = u'<' + list.name + u'>';
            replacement += itemsText(toAdd, indent + QStringLiteral("   "));
            replacement += indent + QStringLiteral("</") + list.name + u'>';
            splices.push_back({ list.openStart, list.openEnd, replacement });
        } else if (list.items.isEmpty()) {
            const QString separator = lineBreak + indentAt(text, list.openStart) + QStringLiteral("   ");
            splices.push_back({ list.contentEnd, list.contentEnd, itemsText(toAdd, separator) });
        } else {
            const detail::PacketListItem &last = list.items.last();
            qsizetype separatorStart = list.contentStart;
            const qsizetype lineFeed = text.lastIndexOf(u'\n', last.openStart - 1);
            if (lineFeed >= list.contentStart) {
                separatorStart = lineFeed;
                if (separatorStart > list.contentStart && text.at(separatorStart - 1) == u'\r')
                    --separatorStart;
            }
            QString separator = text.mid(separatorStart, last.openStart - separatorStart);
            // Items that share a line with other markup get the new ones on that same line.
            if (!isBlank(separator))
                separator.clear();
            splices.push_back({ last.end(), last.end(), itemsText(toAdd, separator) });
        }
        return std::pair { *applySplices(text, std::move(splices)), toAdd };
    }
    if (subject) {
        splices.push_back({ subject->openStart, subject->end(),
            subjectBlockWith(subject->name, toAdd, indentAt(text, subject->openStart), lineBreak) });
        return std::pair { *applySplices(text, std::move(splices)), toAdd };
    }

    // No dc:subject yet: a new one goes into the description of the namespace, declared there when
    // nothing binds it.
    const int target = targetDescription(*index, occurrences, uri);
    const std::optional<NewName> name = newName(*index, target, uri, QStringLiteral("dc"));
    if (!name)
        return std::nullopt;
    const PacketDescription &description = index->descriptions.at(target);
    if (name->declare) {
        const QString indent = attributeIndent(text, *index, target);
        splices.push_back({ description.attributesEnd, description.attributesEnd,
            indent + QStringLiteral("xmlns:") + name->prefix + QStringLiteral("=\"") + uri
                + u'"' });
    }
    const QString indent = indentAt(text, description.start);
    const QString inner = indent + QStringLiteral("   ");
    const QString block = lineBreak + inner
        + subjectBlockWith(name->prefix + QStringLiteral(":subject"), toAdd, inner, lineBreak);
    if (!description.selfClosing) {
        splices.push_back({ description.tagEnd + 1, description.tagEnd + 1, block });
    } else {
        splices.push_back({ description.tagEnd - 1, description.tagEnd + 1,
            u'>' + block + lineBreak + indent + QStringLiteral("</") + description.tagName
                + u'>' });
    }
    std::optional<QString> merged = applySplices(text, std::move(splices));
    if (!merged)
        return std::nullopt;
    return std::pair { std::move(*merged), toAdd };
}

} // namespace fq::XMPSidecarMerge
