/*
 * Scans the text of an XMP packet once, without building a tree, and records where descriptions,
 * their attributes, properties and lists stand, so that a packet can be edited in place. Builder
 * walks from one "<" to the next, keeps a stack of open elements and gives each a role that
 * depends on its parent's role. Namespace bindings follow the same stack, and the scopes around
 * descriptions are stored in the index. Malformed markup ends the scan without an index. On a
 * finished index, resolve and prefixFor answer namespace questions for one description, and
 * propertyKey turns a local name into a key.
 */
#include "xmp/XMPPacketIndex.h"

#include "xmp/XMPVocabulary.h"

#include <QtCore/QVarLengthArray>

#include <vector>

namespace fq::detail {
namespace {

// The prefix "xml" is bound by the XML namespace standard itself, so resolve returns this without
// looking for a declaration.
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// Exactly the four characters XML treats as white space. QChar::isSpace would also accept others,
// such as the no-break space.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool endsName(QChar c)
{
    return isSpace(c) || c == u'>' || c == u'/' || c == u'=';
}

// Splits at the first colon: "rdf:li" gives "rdf". A name without a colon gives an empty view, and
// the empty prefix is also the key under which a default namespace is kept.
QStringView prefixOf(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    return colon < 0 ? QStringView() : name.left(colon);
}

QStringView localNameOf(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// Matches a default declaration as well as a prefixed one such as "xmlns:dc". Both count as
// bindings, not as ordinary attributes.
bool isDeclarationName(QStringView name)
{
    return name == u"xmlns" || prefixOf(name) == u"xmlns";
}

// An attribute of a start tag as scanned: where it stands. Its texts are copied only for a
// description's own attributes; the items of a long list carry many that are only looked at.
struct ScannedAttribute {
    // Where the white space before the name begins. For a tag whose name ends at offset 2,
    // followed by a space and b="1", this is 2, nameStart 3, nameEnd 4, valueStart 6 and valueEnd
    // 7, the position of the closing quote.
    qsizetype leadingStart = 0;
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    QChar quote;
};

// A role follows from the parent's role and, where it matters, the element's name. Children of a
// Description are properties whatever they are called; everything below an Item or a Nested
// element is Nested.
enum class Role { Other, RDF, Description, Property, List, Item, Nested };

// What has to be remembered until the end tag arrives: the name to match, the record to complete
// and the bindings to undo.
struct OpenElement {
    QStringView name; // in the text being indexed
    Role role = Role::Other;
    int property = -1; // for Property, List, Item and Nested: the property it belongs to
    // One entry for each binding pushed onto m_scopes, so closeElement can take off exactly as
    // many as were added.
    QStringList declared;
};

// Good for one run: run moves the finished index out. The text is held by reference, and the
// element names on the stack are views into it, so it must outlive the builder.
class Builder
{
public:
    Builder(const QString &text, bool withListItems)
        : m_text(text)
        , m_size(text.size())
        , m_withListItems(withListItems)
    {
    }

    // Each step handles the text before the next "<", then the markup starting there, and goes on
    // from the position that the handler returns. A handler's -1 gives up the whole index.
    std::optional<PacketIndex> run()
    {
        // Only the first line feed decides the line break of the packet. Testing for more than 0
        // also keeps the look at the preceding character within the text.
        const qsizetype lineFeed = m_text.indexOf(u'\n');
        if (lineFeed > 0 && m_text.at(lineFeed - 1) == u'\r')
            m_index.lineBreak = QStringLiteral("\r\n");
        qsizetype at = 0;
        while (true) {
            const qsizetype open = m_text.indexOf(u'<', at);
            // Must run before the tag is handled, while the element containing this text is still
            // on top of the stack.
            noteText(at, open < 0 ? m_size : open);
            if (open < 0)
                break;
            const QStringView rest = QStringView(m_text).mid(open);
            qsizetype next = -1;
            // Comments and CDATA sections also begin with "<!", so they have to be tested before
            // the general case that refuses the packet.
            if (rest.startsWith(u"<!--"))
                next = skipOther(open, QLatin1String("-->"), 4);
            else if (rest.startsWith(u"<![CDATA["))
                next = skipOther(open, QLatin1String("]]>"), 9);
            else if (rest.startsWith(u"<?"))
                next = skipOther(open, QLatin1String("?>"), 2);
            else if (rest.startsWith(u"<!"))
                return std::nullopt; // a document type declaration has no place in a packet
            else if (rest.startsWith(u"</"))
                next = endTag(open);
            else
                next = startTag(open);
            if (next < 0)
                return std::nullopt;
            at = next;
        }
        // The text may end inside a description, in which case no end tag has flushed its counts.
        flushPrefixUses();
        // A fragment may end with elements open; whatever is open then cannot be edited in place.
        for (const OpenElement &element : m_stack) {
            if (element.property >= 0)
                m_index.properties[element.property].hasOtherMarkup = true;
        }
        return std::move(m_index);
    }

private:
    Role topRole() const { return m_stack.empty() ? Role::Other : m_stack.back().role; }

    // Text that is more than indentation marks a property as having text and makes a list
    // irregular, since a list should hold nothing but items. One such character settles it. Text
    // in items and elsewhere is not recorded.
    void noteText(qsizetype from, qsizetype to)
    {
        const Role role = topRole();
        if (role != Role::Property && role != Role::List)
            return;
        for (qsizetype i = from; i < to; ++i) {
            if (isSpace(m_text.at(i)))
                continue;
            if (role == Role::Property)
                m_index.properties[m_stack.back().property].hasText = true;
            else
                m_index.properties[m_stack.back().property].list->irregular = true;
            return;
        }
    }

    // Called for comments, CDATA sections and processing instructions. They are stepped over, but
    // the property, list or item around them is marked as holding more than plain content.
    void noteMarkupInContent()
    {
        switch (topRole()) {
        case Role::Property:
            m_index.properties[m_stack.back().property].hasOtherMarkup = true;
            break;
        case Role::List:
            m_index.properties[m_stack.back().property].list->irregular = true;
            break;
        case Role::Item:
            // The last item is the open one: an item is appended when its tag opens, and nothing
            // below an item can become an item of this list.
            if (m_withListItems)
                m_index.properties[m_stack.back().property].list->items.last().hasMarkup = true;
            break;
        default:
            break;
        }
    }

    // The search starts behind the opening characters so that they cannot serve as part of the
    // closing ones. Returns the position after the closing text, or -1 when it is missing.
    qsizetype skipOther(qsizetype open, QLatin1String closing, qsizetype openingSize)
    {
        const qsizetype close = m_text.indexOf(closing, open + openingSize);
        if (close < 0)
            return -1;
        noteMarkupInContent();
        return close + closing.size();
    }

    // The last prefix resolved and its answer are kept until a binding changes: the items of a
    // long list all ask for "rdf".
    std::optional<QString> resolve(QStringView prefix)
    {
        // Comparing binding counters is enough to tell whether the kept answer still holds. The
        // counter for the kept answer starts at the largest value, so the first lookup cannot
        // match by accident.
        if (m_resolvedAt == m_bindings && prefix == m_resolvedPrefix)
            return m_resolvedURI;
        m_resolvedAt = m_bindings;
        m_resolvedPrefix = prefix.toString();
        m_resolvedURI.reset();
        if (prefix == QLatin1String("xml")) {
            m_resolvedURI = kXmlNamespace;
            return m_resolvedURI;
        }
        const auto found = m_scopes.constFind(m_resolvedPrefix);
        // The last entry is the innermost binding. An empty one is a declaration that removes the
        // binding, so the prefix then counts as unbound even if an outer element binds it.
        if (found != m_scopes.constEnd() && !found->empty() && !found->back().isEmpty())
            m_resolvedURI = found->back();
        return m_resolvedURI;
    }

    // Counts one use of the prefix in the open description. The few prefixes a description's
    // subtree uses are added up here before they reach its table; a packet of many more (damaged
    // or hostile) flushes them often instead of searching a long list.
    void notePrefixUse(QStringView prefix)
    {
        // Searches eight entries at most. The ninth distinct prefix first empties the list into
        // the description's table.
        for (PendingUses &pending : m_pendingUses) {
            if (pending.prefix == prefix) {
                ++pending.uses;
                return;
            }
        }
        if (m_pendingUses.size() >= 8)
            flushPrefixUses();
        m_pendingUses.push_back({ prefix.toString(), 1 });
        // The whole list belongs to this one description, and a hit above leaves the number alone.
        // That works because closeElement flushes the list before another description can start.
        m_pendingDescription = m_description;
    }
    void flushPrefixUses()
    {
        // Adds to the stored count instead of replacing it, since one prefix may be flushed
        // several times for the same description.
        for (const PendingUses &pending : m_pendingUses)
            m_index.descriptions[m_pendingDescription].prefixUses[pending.prefix] += pending.uses;
        m_pendingUses.clear();
    }

    QStringView textOf(qsizetype from, qsizetype to) const
    {
        return QStringView(m_text).mid(from, to - from);
    }
    QStringView nameOf(const ScannedAttribute &attribute) const
    {
        return textOf(attribute.nameStart, attribute.nameEnd);
    }

    // A property's language or data type: a qualifier of its text, not a structure. Another
    // reader keeps it beside the new value.
    bool qualifiesText(const ScannedAttribute &attribute)
    {
        const QStringView name = nameOf(attribute);
        if (name == u"xml:lang")
            return true;
        if (localNameOf(name) != u"datatype" || isDeclarationName(name))
            return false;
        const QStringView prefix = prefixOf(name);
        // An attribute without a prefix is in no namespace; the default namespace does not apply
        // to it, so it is not looked up. An undeclared "rdf" is accepted, as it is for elements in
        // startTag.
        const QString uri = prefix.isEmpty() ? QString() : resolve(prefix).value_or(QString());
        return uri == XMPNamespace::rdf || (uri.isEmpty() && prefix == u"rdf");
    }

    // The declarations of the attribute's own element must already be in m_scopes, or a prefix
    // declared in the same tag would come out without a URI.
    PacketAttribute packetAttribute(const ScannedAttribute &scanned)
    {
        PacketAttribute attribute;
        attribute.leadingStart = scanned.leadingStart;
        attribute.nameStart = scanned.nameStart;
        attribute.valueStart = scanned.valueStart;
        attribute.valueEnd = scanned.valueEnd;
        attribute.quote = scanned.quote;
        const QStringView name = nameOf(scanned);
        attribute.name = name.toString();
        attribute.prefix = prefixOf(name).toString();
        attribute.localName = localNameOf(name).toString();
        attribute.isDeclaration = isDeclarationName(name);
        if (!attribute.isDeclaration && !attribute.prefix.isEmpty())
            attribute.uri = resolve(attribute.prefix).value_or(QString());
        return attribute;
    }

    // The bindings in scope around a description (without its own declarations), shared by the
    // descriptions of one rdf:RDF: a packet of many descriptions costs one copy of them.
    int outerScope(const QStringList &ownDeclarations)
    {
        // The generation moves only when bindings outside descriptions change, so sibling
        // descriptions get the index of the same stored scope.
        if (m_outerScopeGeneration == m_scopeGeneration && !m_index.outerScopes.isEmpty())
            return int(m_index.outerScopes.size()) - 1;
        QHash<QString, QString> scope;
        for (auto it = m_scopes.constBegin(); it != m_scopes.constEnd(); ++it) {
            // The description's own declarations are already on the stacks and have to be stepped
            // over. If an outer element binds a prefix and the description binds it again, the
            // stack holds two entries, one of them its own, and entry 0 is taken. With only its
            // own entry, the prefix has no outer binding.
            const qsizetype own = ownDeclarations.count(it.key());
            if (qsizetype(it->size()) <= own)
                continue;
            const QString &uri = (*it)[it->size() - 1 - own];
            if (!uri.isEmpty())
                scope.insert(it.key(), uri);
        }
        m_index.outerScopes.append(scope);
        m_outerScopeGeneration = m_scopeGeneration;
        return int(m_index.outerScopes.size()) - 1;
    }

    // Returns the position after the tag, or -1 when it is cut off, holds anything but a name, or
    // does not close the innermost open element. Names are compared as written, prefix included.
    qsizetype endTag(qsizetype open)
    {
        qsizetype i = open + 2;
        const qsizetype nameStart = i;
        while (i < m_size && !endsName(m_text.at(i)))
            ++i;
        const QStringView name = QStringView(m_text).mid(nameStart, i - nameStart);
        while (i < m_size && isSpace(m_text.at(i)))
            ++i;
        if (i >= m_size || m_text.at(i) != u'>' || m_stack.empty() || m_stack.back().name != name)
            return -1;
        closeElement(open, i + 1);
        return i + 1;
    }

    static void close(PacketSpan &span, qsizetype contentEnd, qsizetype closeEnd)
    {
        span.contentEnd = contentEnd;
        span.closeEnd = closeEnd;
    }

    // Both positions are offsets in the text: where the content stops and where the element ends.
    // A self-closing element passes the same offset for both.
    void closeElement(qsizetype contentEnd, qsizetype closeEnd)
    {
        const OpenElement element = std::move(m_stack.back());
        m_stack.pop_back();
        // The stacks must shrink in step with the element stack, or later elements would see
        // bindings that have gone out of scope.
        for (const QString &prefix : element.declared)
            m_scopes[prefix].pop_back();
        if (!element.declared.isEmpty())
            ++m_bindings;
        // Bindings made inside a description are gone again before the next one opens, so they
        // need no new outer scope. Only closing an element outside any description changes what
        // later ones inherit.
        if (!element.declared.isEmpty() && element.role != Role::Description && m_description < 0)
            ++m_scopeGeneration;
        switch (element.role) {
        case Role::Description:
            // The counts waiting here belong to this description; left in the list, they would mix
            // with those of the next one.
            flushPrefixUses();
            m_description = -1;
            break;
        case Role::Property:
            close(m_index.properties[element.property], contentEnd, closeEnd);
            break;
        case Role::List:
            close(*m_index.properties[element.property].list, contentEnd, closeEnd);
            break;
        case Role::Item:
            if (m_withListItems)
                close(m_index.properties[element.property].list->items.last(), contentEnd, closeEnd);
            break;
        default:
            break;
        }
    }

    // Works in a fixed order: scan the attributes, bind the declarations, choose the role, write
    // the record, count prefixes, push the element. Returns the position after the tag, or -1 on
    // malformed markup.
    qsizetype startTag(qsizetype open)
    {
        qsizetype i = open + 1;
        const qsizetype nameStart = i;
        while (i < m_size && !endsName(m_text.at(i)))
            ++i;
        // A "<" followed directly by white space, ">" or "=" names no element.
        if (i == nameStart)
            return -1;
        OpenElement element;
        element.name = textOf(nameStart, i);

        QVarLengthArray<ScannedAttribute, 8> attributes;
        bool selfClosing = false;
        qsizetype tagEnd = -1;
        qsizetype attributesEnd = i;
        while (true) {
            const qsizetype leadingStart = i;
            while (i < m_size && isSpace(m_text.at(i)))
                ++i;
            if (i >= m_size)
                return -1;
            if (m_text.at(i) == u'>') {
                tagEnd = i;
                // The end of the last attribute, or of the tag name when there are none, before
                // any trailing white space. In the tag a b="1" with one more space before the
                // bracket, this is 8 and tagEnd is 9.
                attributesEnd = leadingStart;
                break;
            }
            // A slash is accepted only directly before the closing bracket. tagEnd then points at
            // the bracket, not at the slash.
            if (m_text.at(i) == u'/') {
                if (i + 1 >= m_size || m_text.at(i + 1) != u'>')
                    return -1;
                selfClosing = true;
                tagEnd = i + 1;
                attributesEnd = leadingStart;
                break;
            }
            ScannedAttribute attribute;
            attribute.leadingStart = leadingStart;
            attribute.nameStart = i;
            while (i < m_size && !endsName(m_text.at(i)))
                ++i;
            // Catches a stray "=" where a name should start; the empty name would otherwise be
            // taken for an attribute.
            if (i == attribute.nameStart)
                return -1;
            attribute.nameEnd = i;
            while (i < m_size && isSpace(m_text.at(i)))
                ++i;
            if (i >= m_size || m_text.at(i) != u'=')
                return -1;
            ++i;
            while (i < m_size && isSpace(m_text.at(i)))
                ++i;
            if (i >= m_size || (m_text.at(i) != u'"' && m_text.at(i) != u'\''))
                return -1;
            attribute.quote = m_text.at(i);
            attribute.valueStart = i + 1;
            attribute.valueEnd = m_text.indexOf(attribute.quote, attribute.valueStart);
            if (attribute.valueEnd < 0)
                return -1;
            // XML forbids a raw "<" in an attribute value. This also catches a missing closing
            // quote, where the value would otherwise run on into the following tags.
            const qsizetype lessThan = m_text.indexOf(u'<', attribute.valueStart);
            if (lessThan >= 0 && lessThan < attribute.valueEnd)
                return -1;
            attributes.append(attribute);
            i = attribute.valueEnd + 1;
        }

        // Declarations on the element apply to its own name and attributes.
        for (const ScannedAttribute &attribute : attributes) {
            // A pass of its own, before any prefix is resolved, because a declaration may stand
            // after the attributes that use it.
            const QStringView name = nameOf(attribute);
            if (!isDeclarationName(name))
                continue;
            const QString prefix
                = prefixOf(name).isEmpty() ? QString() : localNameOf(name).toString();
            // A packet that binds the own namespace by its former text holds the same properties.
            m_scopes[prefix].push_back(XMPNamespace::canonical(
                m_text.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart)));
            // A default declaration is kept under the empty prefix. Each push onto m_scopes has
            // its entry here, which closeElement relies on.
            element.declared.append(prefix);
        }
        if (!element.declared.isEmpty())
            ++m_bindings;
        if (!element.declared.isEmpty() && m_description < 0)
            ++m_scopeGeneration; // a description's own declarations are not part of its outer scope
        const QStringView prefix = prefixOf(element.name);
        const QStringView localName = localNameOf(element.name);
        // For a name without a prefix this asks for the empty prefix and so finds the default
        // namespace. An unbound prefix gives an empty URI.
        const QString uri = resolve(prefix).value_or(QString());
        const bool isRDF = uri == XMPNamespace::rdf;
        // Fragments and careless writers leave "rdf" undeclared; the parser reads them all the same.
        const bool isRDFName = isRDF || (uri.isEmpty() && prefix == QLatin1String("rdf"));
        const bool isDescription = localName == QLatin1String("Description")
            && (isRDFName || uri.isEmpty());

        const Role parent = topRole();
        const int parentProperty = m_stack.empty() ? -1 : m_stack.back().property;
        switch (parent) {
        case Role::Other:
            // A description is recognised without an rdf:RDF around it, so a fragment that starts
            // with one can be indexed too.
            element.role = isRDFName && localName == QLatin1String("RDF")
                ? Role::RDF
                : (isDescription ? Role::Description : Role::Other);
            break;
        case Role::RDF:
            // An unknown element in this place becomes Other, so descriptions inside it are still
            // found through the case above.
            element.role = isDescription ? Role::Description : Role::Other;
            break;
        case Role::Description:
            element.role = Role::Property;
            break;
        case Role::Property: {
            PacketProperty &property = m_index.properties[parentProperty];
            const bool isList = isRDFName
                && (localName == QLatin1String("Bag") || localName == QLatin1String("Seq")
                    || localName == QLatin1String("Alt"));
            // Only the first child element can be the property's list. A second one, or a list
            // after some other element, becomes Nested, and the child count shows that the
            // property holds more than one.
            element.role = isList && property.childElements == 0 ? Role::List : Role::Nested;
            ++property.childElements;
            element.property = parentProperty;
            break;
        }
        case Role::List:
            element.role
                = isRDFName && localName == QLatin1String("li") ? Role::Item : Role::Nested;
            if (element.role == Role::Nested)
                m_index.properties[parentProperty].list->irregular = true;
            element.property = parentProperty;
            break;
        case Role::Item:
            // An element inside an item means that the item is not plain text. Without recorded
            // items there is nothing to mark.
            if (m_withListItems)
                m_index.properties[parentProperty].list->items.last().hasMarkup = true;
            element.role = Role::Nested;
            element.property = parentProperty;
            break;
        case Role::Nested:
            element.role = Role::Nested;
            element.property = parentProperty;
            break;
        }

        const qsizetype openEnd = tagEnd + 1;
        switch (element.role) {
        case Role::RDF:
            break;
        case Role::Description: {
            PacketDescription description;
            description.tagName = element.name.toString();
            description.start = open;
            description.tagEnd = tagEnd;
            description.selfClosing = selfClosing;
            description.attributesEnd = attributesEnd;
            for (const ScannedAttribute &scanned : attributes) {
                // The attributes are copied in document order with their offsets, while the
                // declarations also go into a map keyed by prefix, with the empty key for the
                // default namespace.
                PacketAttribute attribute = packetAttribute(scanned);
                if (attribute.isDeclaration)
                    description.declarations.insert(
                        attribute.prefix.isEmpty() ? QString() : attribute.localName,
                        XMPNamespace::canonical(m_text.mid(
                            attribute.valueStart, attribute.valueEnd - attribute.valueStart)));
                description.attributes.append(std::move(attribute));
            }
            // Needs the list of own declarations because they are already in m_scopes at this
            // point and must not count as outer ones.
            description.outerScope = outerScope(element.declared);
            m_index.descriptions.append(std::move(description));
            // Set before the prefixes are counted below, so the description's own tag and
            // attributes are counted too.
            m_description = int(m_index.descriptions.size()) - 1;
            break;
        }
        case Role::Property: {
            PacketProperty property;
            static_cast<PacketSpan &>(property) = PacketSpan::opened(open, openEnd, selfClosing);
            property.description = m_description;
            property.name = element.name.toString();
            property.prefix = prefix.toString();
            property.localName = localName.toString();
            property.uri = uri;
            for (const ScannedAttribute &attribute : attributes) {
                // Language and data type attributes are tolerated; any other attribute, a
                // namespace declaration included, sets the flag.
                if (!qualifiesText(attribute))
                    property.hasAttributes = true;
            }
            m_index.properties.append(std::move(property));
            // An index, not a pointer, because the array may move as further properties are
            // appended.
            element.property = int(m_index.properties.size()) - 1;
            break;
        }
        case Role::List: {
            PacketList list;
            static_cast<PacketSpan &>(list) = PacketSpan::opened(open, openEnd, selfClosing);
            list.name = element.name.toString();
            list.localName = localName.toString();
            // Stricter than for properties and items: a single attribute of any kind makes the
            // list irregular.
            list.irregular = !attributes.isEmpty();
            m_index.properties[element.property].list = std::move(list);
            break;
        }
        case Role::Item: {
            // The element keeps the role Item even when items are not recorded, so its children
            // still become Nested and do not disturb the list.
            if (!m_withListItems)
                break;
            PacketListItem item;
            static_cast<PacketSpan &>(item) = PacketSpan::opened(open, openEnd, selfClosing);
            // An item that is a structure (rdf:parseType, qualifiers) is not a plain text.
            for (const ScannedAttribute &attribute : attributes) {
                if (!qualifiesText(attribute))
                    item.hasMarkup = true;
            }
            m_index.properties[element.property].list->items.append(item);
            break;
        }
        default:
            break;
        }

        // Counts the prefixes of element and attribute names, with the empty prefix standing for
        // names that have none. Declarations are not uses and are left out.
        if (m_description >= 0) {
            notePrefixUse(prefix);
            for (const ScannedAttribute &attribute : attributes) {
                const QStringView name = nameOf(attribute);
                if (!isDeclarationName(name))
                    notePrefixUse(prefixOf(name));
            }
        }

        // Pushed only once the record exists, because closing a self-closing element right away
        // goes through the same code that completes that record.
        m_stack.push_back(std::move(element));
        if (selfClosing)
            closeElement(openEnd, openEnd);
        return openEnd;
    }

    const QString &m_text;
    const qsizetype m_size;
    const bool m_withListItems;
    PacketIndex m_index;
    std::vector<OpenElement> m_stack;
    // For each prefix the URIs bound to it by the open elements, innermost last.
    QHash<QString, std::vector<QString>> m_scopes;
    quint64 m_bindings = 0; // changes whenever any binding does
    quint64 m_resolvedAt = ~quint64(0);
    QString m_resolvedPrefix;
    std::optional<QString> m_resolvedURI;
    struct PendingUses {
        QString prefix;
        int uses = 0;
    };
    std::vector<PendingUses> m_pendingUses;
    int m_pendingDescription = -1;
    // The index of the open description, or -1 outside one. Prefix counting and the scope
    // generation both depend on it.
    int m_description = -1;
    quint64 m_scopeGeneration = 0; // changes whenever the bindings outside descriptions change
    quint64 m_outerScopeGeneration = ~quint64(0);
};

} // namespace

// Gives no value for text that cannot be scanned. Without withListItems the lists are still
// recorded, but their items stay empty.
std::optional<PacketIndex> PacketIndex::build(const QString &text, bool withListItems)
{
    return Builder(text, withListItems).run();
}

// The description's own declarations win over the outer scope. An own empty declaration hides an
// outer one, so the result is unbound instead of the outer URI. The description number must be
// valid.
std::optional<QString> PacketIndex::resolve(int description, const QString &prefix) const
{
    const PacketDescription &d = descriptions.at(description);
    if (const auto own = d.declarations.constFind(prefix); own != d.declarations.constEnd())
        return own->isEmpty() ? std::nullopt : std::optional<QString>(*own);
    if (d.outerScope < 0)
        return std::nullopt;
    const QHash<QString, QString> &outer = outerScopes.at(d.outerScope);
    if (const auto found = outer.constFind(prefix); found != outer.constEnd())
        return *found;
    return std::nullopt;
}

std::optional<QString> PacketIndex::prefixFor(
    int description, const QString &uri, const QString &preferred) const
{
    // The preferred prefix is taken only if it means this URI at the description; the same prefix
    // bound to something else is passed over.
    if (!preferred.isEmpty() && resolve(description, preferred) == uri)
        return preferred;
    const PacketDescription &d = descriptions.at(description);
    QStringList candidates;
    for (auto it = d.declarations.constBegin(); it != d.declarations.constEnd(); ++it) {
        // The empty prefix is no candidate, because a default namespace does not reach attributes.
        if (it.value() == uri && !it.key().isEmpty())
            candidates.append(it.key());
    }
    if (d.outerScope >= 0) {
        const QHash<QString, QString> &outer = outerScopes.at(d.outerScope);
        for (auto it = outer.constBegin(); it != outer.constEnd(); ++it) {
            // An outer prefix may be bound anew by the description itself. Resolving it again
            // drops those that no longer lead to this URI.
            if (it.value() == uri && !it.key().isEmpty() && resolve(description, it.key()) == uri)
                candidates.append(it.key());
        }
    }
    if (candidates.isEmpty())
        return std::nullopt;
    candidates.sort(); // hash order must not decide what is written
    return candidates.first();
}

// Lowers the first letter, so "Exposure2012" becomes "exposure2012". Names starting with "FQ" have
// both letters lowered: "FQCurve" gives "fqCurve", where the general rule would give "fQCurve". An
// empty name stays empty.
QString propertyKey(QStringView localName)
{
    if (localName.startsWith(u"FQ"))
        return QStringLiteral("fq") + localName.mid(2).toString();
    if (localName.isEmpty())
        return QString();
    return localName.left(1).toString().toLower() + localName.mid(1).toString();
}

} // namespace fq::detail
