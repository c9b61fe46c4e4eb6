/*
 * Edits sidecar XML as plain text: each operation finds character offsets and splices a new string
 * around them, so markup outside the edited span stays as it was. Element searches go through
 * Scanner. Properties held as attributes pass through parseAttributes, simple property elements
 * through firstSimpleElement, and keywords through findElement, with subjectShape classifying the
 * existing list before insertSubjectItems extends it. No mutable state is shared. Offsets belong
 * to the exact text they were computed from, so they must be found again after every edit. An
 * absent result means the text lacks the form the operation needs.
 */
#include "xmp/XMPSidecarMerge.h"

#include "xmp/XMPPacketBuilder.h"
#include "xmp/XMPVocabulary.h"

#include <algorithm>
#include <vector>

namespace fq::XMPSidecarMerge {

namespace {

const QLatin1String kLineFeed("\n");

bool isWhitespace(QChar c)
{
    return c.isSpace();
}

// True for empty text as well, which both subjectShape and insertSubjectItems rely on.
bool isBlankText(QStringView text)
{
    return std::all_of(text.begin(), text.end(), isWhitespace);
}

bool containsLineFeed(const QString &text)
{
    return text.contains(QLatin1Char('\n'));
}

// Searches markup while stepping over comments, CDATA sections and processing instructions: text
// there is not markup, and editing it would change nothing another reader sees.
class Scanner
{
public:
    // Records the ignored ranges once, in ascending order and without overlap, so that find can
    // test each hit against them.
    explicit Scanner(const QString &text)
        : m_text(text)
    {
        // Without these openings there is nothing to ignore, and the list stays empty.
        if (!text.contains(QLatin1String("<!")) && !text.contains(QLatin1String("<?")))
            return;
        qsizetype at = 0;
        while ((at = text.indexOf(QLatin1Char('<'), at)) >= 0) {
            const QStringView rest = QStringView(text).mid(at);
            QLatin1String closing;
            // Starting past the opening keeps its own characters from serving as the end. In
            // "<!-->" the "-->" at offset 2 must not close the comment, so the search begins at
            // offset 4.
            qsizetype searchFrom = at + 4;
            if (rest.startsWith(QLatin1String("<!--")))
                closing = QLatin1String("-->");
            else if (rest.startsWith(QLatin1String("<![CDATA[")))
                closing = QLatin1String("]]>");
            else if (rest.startsWith(QLatin1String("<?"))) {
                closing = QLatin1String("?>");
                // The opening is two characters long here. Starting at offset 2 keeps the question
                // mark of "<?>" from being read as part of "?>".
                searchFrom = at + 2;
            } else {
                ++at;
                continue;
            }
            const qsizetype close = text.indexOf(closing, searchFrom);
            // An unterminated comment, CDATA section or instruction swallows the rest of the text,
            // so no markup is found after it.
            const qsizetype end = close < 0 ? text.size() : close + closing.size();
            m_ignored.push_back({ at, end });
            at = end;
        }
    }

    // First occurrence of needle at or after from that does not start inside a comment or CDATA.
    qsizetype find(QStringView needle, qsizetype from) const
    {
        qsizetype at = from;
        while (true) {
            at = m_text.indexOf(needle, at);
            if (at < 0)
                return -1;
            const qsizetype skipTo = ignoredEnd(at);
            if (skipTo < 0)
                return at;
            // The end of a range lies beyond the hit, so each round advances and the loop
            // terminates.
            at = skipTo;
        }
    }

    // End of the ignored range containing position, or -1.
    qsizetype ignoredEnd(qsizetype position) const
    {
        // Ranges include their start and exclude their end, so the "<" that opens a comment is
        // itself ignored. Because they are sorted, the first range starting after the position
        // ends the search.
        for (const auto &[start, end] : m_ignored) {
            if (position < start)
                break;
            if (position < end)
                return end;
        }
        return -1;
    }

private:
    // Held by reference: the text must outlive the scanner and must not change while it is in use.
    const QString &m_text;
    std::vector<std::pair<qsizetype, qsizetype>> m_ignored;
};

bool isNameDelimiter(QChar c)
{
    return isWhitespace(c) || c == QLatin1Char('>') || c == QLatin1Char('/');
}

// The local name of a tag name: its last non-empty piece between colons.
QString localNameOf(const QString &tagName)
{
    const QStringList pieces = tagName.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

// Writes the tag from its parsed parts. Values go out raw, just as parseAttributes stored them, so
// existing escapes survive. Spaces around "=" and before the closing ">" are not stored and
// therefore disappear.
QString rebuildTag(const DescriptionTag &tag)
{
    QString rebuilt = QLatin1Char('<') + tag.tagName;
    for (const Attribute &attribute : tag.attributes) {
        rebuilt += attribute.leading.isEmpty() ? QStringLiteral(" ") : attribute.leading;
        rebuilt += attribute.name + QLatin1Char('=') + attribute.quote + attribute.value
            + attribute.quote;
    }
    rebuilt += tag.selfClosing ? QStringLiteral("/>") : QStringLiteral(">");
    return rebuilt;
}

QString replaceTag(const QString &text, const DescriptionTag &tag)
{
    // The tag's end is the index of its ">", not the position after it, hence the added 1.
    return text.left(tag.start) + rebuildTag(tag) + text.mid(tag.end + 1);
}

// The position of the ">" that ends the tag starting at `at`, stepping over quoted attribute
// values (which may hold ">"); -1 when the text ends first.
qsizetype tagEnd(const QString &text, qsizetype at)
{
    // Holds the quote character that opened the current value, or null outside values. The other
    // kind of quote inside a value is ordinary text.
    QChar quote;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

// Whether the element starting at `position` is a field of a structure (a look and its
// parameters, say) rather than one of the image's properties: a description is open there and the
// element is not a direct child of the outermost one.
bool isInsideStructure(const QString &text, const Scanner &scanner, qsizetype position)
{
    // Names of the elements still open at the scan point, outermost first. The scan restarts at
    // the beginning of the text on every call, because nesting cannot be told from the position
    // alone.
    QStringList open;
    qsizetype at = 0;
    while ((at = scanner.find(QStringView(u"<"), at)) >= 0 && at < position) {
        if (at + 1 >= text.size())
            break;
        const QChar next = text.at(at + 1);
        const qsizetype end = next == QLatin1Char('?') ? text.indexOf(QLatin1String("?>"), at) + 1
                                                       : tagEnd(text, at);
        // A missing end appears as -1 from tagEnd and as 0 from the other search. Either stops the
        // scan, and the answer then rests on the elements opened so far.
        if (end <= 0)
            break;
        if (next == QLatin1Char('/')) {
            // Pops without comparing names, which relies on properly nested markup. A surplus
            // closing tag is tolerated.
            if (!open.isEmpty())
                open.removeLast();
        } else if (next != QLatin1Char('?') && next != QLatin1Char('!')
            && text.at(end - 1) != QLatin1Char('/')) {
            // Only a real opening tag is pushed. A self-closing one has no closing tag to pop it
            // again and would distort the depth.
            qsizetype nameEnd = at + 1;
            while (nameEnd < end && !isNameDelimiter(text.at(nameEnd)))
                ++nameEnd;
            open.append(text.mid(at + 1, nameEnd - at - 1));
        }
        at = end + 1;
    }
    // With xmpmeta, RDF and Description open, the Description is last, so the element is a direct
    // property. With Description, Look, Description open, the outermost Description is not last,
    // so the element is a field of the look. Without any Description the answer is false.
    for (qsizetype i = 0; i < open.size(); ++i) {
        if (localNameOf(open.at(i)) == QLatin1String("Description"))
            return i != open.size() - 1;
    }
    return false;
}

// First "<" + name among the image's properties whose next character ends a tag name; later
// occurrences are not examined (the replacement and removal rules look at the first one only).
// Fields of structures with the same name do not count.
std::optional<qsizetype> firstOpening(
    const Scanner &scanner, const QString &text, const QString &name)
{
    const QString opening = QLatin1Char('<') + name;
    // Hits within structures are passed over first. The name's end is tested just for the hit that
    // remains, so a longer name sharing the prefix ends the search with no result.
    qsizetype at = scanner.find(opening, 0);
    while (at >= 0 && isInsideStructure(text, scanner, at))
        at = scanner.find(opening, at + 1);
    if (at < 0)
        return std::nullopt;
    const qsizetype after = at + opening.size();
    if (after >= text.size() || !isNameDelimiter(text.at(after)))
        return std::nullopt;
    return at;
}

// A simple element: its opening tag, and for a non-empty one plain text up to its closing tag.
struct SimpleElement {
    qsizetype start = 0; // the "<" of the opening tag
    qsizetype end = 0; // just past the element
    qsizetype contentStart = 0; // just past the opening tag's ">"
    qsizetype contentEnd = 0; // the "<" of the closing tag (== contentStart when empty)
    bool selfClosing = false;
};

// Gives the offsets that replaceElementValue and removeElement cut at. Elements with children are
// refused, since swapping or dropping them as plain text would destroy nested data.
std::optional<SimpleElement> firstSimpleElement(
    const QString &name, const QString &text, bool allowSelfClosing)
{
    const Scanner scanner(text);
    const std::optional<qsizetype> at = firstOpening(scanner, text, name);
    if (!at)
        return std::nullopt;
    const qsizetype gt = text.indexOf(QLatin1Char('>'), *at + 1 + name.size());
    if (gt < 0)
        return std::nullopt;
    SimpleElement element;
    element.start = *at;
    element.contentStart = gt + 1;
    if (text.at(gt - 1) == QLatin1Char('/')) {
        // Replacing needs a content span, which a self-closing tag lacks. Removing does not, so it
        // allows this form.
        if (!allowSelfClosing)
            return std::nullopt;
        element.selfClosing = true;
        element.end = gt + 1;
        element.contentEnd = gt + 1;
        return element;
    }
    const QString closing = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype close = scanner.find(closing, gt + 1);
    if (close < 0)
        return std::nullopt;
    // Looks at the raw characters, so a comment or CDATA section inside the element rejects it
    // just as a child element does.
    if (QStringView(text).mid(gt + 1, close - gt - 1).contains(QLatin1Char('<')))
        return std::nullopt;
    element.contentEnd = close;
    element.end = close + closing.size();
    return element;
}

// For "A", a line feed, two spaces, a four-character element at offset 4, a line feed and "B", the
// start moves back from 4 to 1. What remains is "A", one line feed and "B", with no blank line
// left behind.
QString removeSpan(const QString &text, qsizetype start, qsizetype end)
{
    // The element's indentation and the line break before it go; the one after it stays.
    qsizetype from = start;
    while (from > 0
        && (text.at(from - 1) == QLatin1Char(' ') || text.at(from - 1) == QLatin1Char('\t')))
        --from;
    if (from > 0 && text.at(from - 1) == QLatin1Char('\n')) {
        --from;
        // Takes the carriage return along with its line feed, so that files with CRLF endings keep
        // no stray half of a line break.
        if (from > 0 && text.at(from - 1) == QLatin1Char('\r'))
            --from;
    }
    return text.left(from) + text.mid(end);
}

} // namespace

const NamespaceTable &namespaceTable()
{
    // Built on the first call and then shared by reference. C++ guarantees that concurrent first
    // calls initialise it once.
    static const NamespaceTable table {
        { QStringLiteral("crs"), QString(XMPNamespace::cameraRaw) },
        { QStringLiteral("xmp"), QString(XMPNamespace::xmp) },
        { QStringLiteral("dc"), QString(XMPNamespace::dublinCore) },
        { QStringLiteral("tiff"), QString(XMPNamespace::tiff) },
        { QStringLiteral("photoshop"), QString(XMPNamespace::photoshop) },
        { QStringLiteral("exif"), QString(XMPNamespace::exif) },
        { QStringLiteral("aux"), QString(XMPNamespace::exifAux) },
        { QStringLiteral("xmpMM"), QString(XMPNamespace::xmpMM) },
        { QStringLiteral("tw"), QString(XMPNamespace::tarnwick) },
    };
    return table;
}

// Reads the first tag whose local name is Description, whatever its prefix. Each attribute keeps
// its leading whitespace, its quote character and its undecoded value, so rebuildTag can reproduce
// the layout. Malformed attributes give no result at all, because rebuilding from a partial list
// would drop the ones not read.
std::optional<DescriptionTag> parseAttributes(const QString &text)
{
    const Scanner scanner(text);
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (true) {
        at = scanner.find(QStringView(u"<"), at);
        if (at < 0)
            return std::nullopt;
        qsizetype delimiter = at + 1;
        while (delimiter < size && !isNameDelimiter(text.at(delimiter)))
            ++delimiter;
        if (delimiter >= size)
            return std::nullopt;
        const QString tagName = text.mid(at + 1, delimiter - at - 1);
        // A closing tag never matches: its name ends at once at the "/", which leaves an empty
        // name.
        if (localNameOf(tagName) != QLatin1String("Description")) {
            ++at;
            continue;
        }

        DescriptionTag tag;
        tag.tagName = tagName;
        tag.start = at;
        qsizetype i = delimiter;
        QString leading;
        while (true) {
            while (i < size && isWhitespace(text.at(i)))
                leading += text.at(i++);
            if (i >= size)
                return std::nullopt;
            if (text.at(i) == QLatin1Char('>')) {
                tag.end = i;
                tag.selfClosing = false;
                return tag;
            }
            if (text.at(i) == QLatin1Char('/') && i + 1 < size
                && text.at(i + 1) == QLatin1Char('>')) {
                // The end is the ">" in both forms. insertSubjectItems depends on this when it
                // steps back by one to reach the "/".
                tag.end = i + 1;
                tag.selfClosing = true;
                return tag;
            }
            const qsizetype nameStart = i;
            while (i < size && text.at(i) != QLatin1Char('=') && !isNameDelimiter(text.at(i)))
                ++i;
            if (i >= size)
                return std::nullopt;
            Attribute attribute;
            attribute.leading = leading;
            attribute.name = text.mid(nameStart, i - nameStart);
            while (i < size && isWhitespace(text.at(i)))
                ++i;
            if (i >= size || text.at(i) != QLatin1Char('='))
                return std::nullopt;
            ++i;
            while (i < size && isWhitespace(text.at(i)))
                ++i;
            if (i >= size || (text.at(i) != QLatin1Char('"') && text.at(i) != QLatin1Char('\'')))
                return std::nullopt;
            attribute.quote = text.at(i);
            const qsizetype valueStart = i + 1;
            // Searches for the same quote character that opened the value, so the other kind, ">"
            // and "/" may all occur inside it.
            const qsizetype valueEnd = text.indexOf(attribute.quote, valueStart);
            if (valueEnd < 0)
                return std::nullopt;
            attribute.value = text.mid(valueStart, valueEnd - valueStart);
            tag.attributes.append(attribute);
            i = valueEnd + 1;
            // Whitespace belongs to the attribute that follows it, so it is collected anew for
            // each one.
            leading.clear();
        }
    }
}

// Picks the managed properties that the new data no longer contains and that should therefore
// vanish from the sidecar. Namespace declarations are kept because other properties may still use
// the prefix, and rdf:about because it names the resource described.
QSet<QString> removableNames(const QSet<QString> &managedNames, const QSet<QString> &newNames)
{
    QSet<QString> removable;
    for (const QString &name : managedNames) {
        if (newNames.contains(name) || name.startsWith(QLatin1String("xmlns:"))
            || name == QLatin1String("rdf:about"))
            continue;
        removable.insert(name);
    }
    return removable;
}

// Swaps the text between the tags and leaves the tags alone. The value is inserted verbatim, so
// the caller must already have escaped it.
std::optional<QString> replaceElementValue(
    const QString &name, const QString &value, const QString &text)
{
    const std::optional<SimpleElement> element
        = firstSimpleElement(name, text, /*allowSelfClosing=*/false);
    if (!element)
        return std::nullopt;
    return text.left(element->contentStart) + value + text.mid(element->contentEnd);
}

// Accepts a filled element, an empty one and the self-closing form, and takes the element's line
// with it through removeSpan.
std::optional<QString> removeElement(const QString &name, const QString &text)
{
    const std::optional<SimpleElement> element
        = firstSimpleElement(name, text, /*allowSelfClosing=*/true);
    if (!element)
        return std::nullopt;
    return removeSpan(text, element->start, element->end);
}

// Finds the next element of this exact name at any depth, structures included. In contrast to
// firstOpening, it continues past longer names that share the prefix. The span ends at the first
// matching closing tag, without counting nested elements of the same name.
std::optional<ElementSpan> findElement(const QString &name, const QString &text, qsizetype start)
{
    const Scanner scanner(text);
    const QString opening = QLatin1Char('<') + name;
    // A negative start counts as the beginning of the text.
    qsizetype at = std::max<qsizetype>(start, 0);
    while (true) {
        at = scanner.find(opening, at);
        if (at < 0)
            return std::nullopt;
        const qsizetype after = at + opening.size();
        if (after < text.size() && isNameDelimiter(text.at(after)))
            break;
        at = after;
    }
    const qsizetype gt = text.indexOf(QLatin1Char('>'), at + opening.size());
    if (gt < 0)
        return std::nullopt;
    ElementSpan span;
    span.openStart = at;
    span.openEnd = gt + 1;
    if (text.at(gt - 1) == QLatin1Char('/')) {
        // The content and closing offsets are not filled in for this form, so callers must check
        // selfClosing before they dereference them.
        span.selfClosing = true;
        return span;
    }
    const QString closing = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype close = scanner.find(closing, span.openEnd);
    if (close < 0)
        return std::nullopt;
    span.contentStart = span.openEnd;
    span.contentEnd = close;
    span.closeEnd = close + closing.size();
    return span;
}

// Returns the decoded, trimmed text of the items between the two offsets. Self-closing items
// contribute nothing, while an open and closed but empty item yields an empty string. The upper
// bound is checked here because findElement searches on to the end of the text.
QStringList listItems(const QString &text, qsizetype from, qsizetype to)
{
    QStringList items;
    qsizetype position = from;
    while (true) {
        const std::optional<ElementSpan> item
            = findElement(QStringLiteral("rdf:li"), text, position);
        if (!item || item->openStart >= to)
            break;
        if (!item->selfClosing && *item->closeEnd <= to)
            items.append(unescapeText(
                text.mid(*item->contentStart, *item->contentEnd - *item->contentStart)));
        position = item->selfClosing ? item->openEnd : *item->closeEnd;
        if (position >= to)
            break;
    }
    return items;
}

// Detects nested lists too: findElement ends the outer item at the first closing tag, but the
// inner opening tag lies before that and supplies the "<".
bool hasMarkupInItems(const QString &text, qsizetype from, qsizetype to)
{
    qsizetype position = from;
    while (position < to) {
        const std::optional<ElementSpan> item
            = findElement(QStringLiteral("rdf:li"), text, position);
        if (!item || item->openStart >= to)
            return false;
        if (item->selfClosing) {
            position = item->openEnd;
            continue;
        }
        if (QStringView(text)
                .mid(*item->contentStart, *item->contentEnd - *item->contentStart)
                .contains(QLatin1Char('<')))
            return true;
        position = *item->closeEnd;
    }
    return false;
}

QString unescapeText(const QString &text)
{
    // Character references too: the keywords this file writes carry line breaks as "&#xA;".
    return decodeValue(text).trimmed();
}

// Decodes the five predefined entities and numeric references in a single pass, without trimming.
// An "&" that starts none of these is copied as it stands, and the characters after it follow in
// later rounds.
QString decodeValue(const QString &raw)
{
    if (!raw.contains(QLatin1Char('&')))
        return raw;
    QString decoded;
    decoded.reserve(raw.size());
    const qsizetype size = raw.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = raw.at(i);
        const qsizetype semicolon
            = c == QLatin1Char('&') ? raw.indexOf(QLatin1Char(';'), i + 1) : -1;
        // Limits a reference to 11 characters between "&" and ";", so a bare ampersand is not
        // paired with a distant semicolon.
        if (semicolon < 0 || semicolon - i > 12) {
            decoded += c;
            continue;
        }
        const QStringView entity = QStringView(raw).mid(i + 1, semicolon - i - 1);
        if (entity == QLatin1String("lt"))
            decoded += QLatin1Char('<');
        else if (entity == QLatin1String("gt"))
            decoded += QLatin1Char('>');
        else if (entity == QLatin1String("amp"))
            decoded += QLatin1Char('&');
        else if (entity == QLatin1String("quot"))
            decoded += QLatin1Char('"');
        else if (entity == QLatin1String("apos"))
            decoded += QLatin1Char('\'');
        else if (entity.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code
                = entity.startsWith(QLatin1String("#x")) || entity.startsWith(QLatin1String("#X"))
                ? entity.mid(2).toUInt(&ok, 16)
                : entity.mid(1).toUInt(&ok, 10);
            // Numbers that do not parse or lie beyond the last Unicode code point stay as literal
            // text.
            if (!ok || code > 0x10FFFF) {
                decoded += c;
                continue;
            }
            // Goes through UCS-4 because a code above 0xFFFF needs two QChars: "&#x1F600;" becomes
            // a surrogate pair.
            decoded += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            decoded += c;
            continue;
        }
        // Continues after the semicolon, so decoded output is not decoded again: "&amp;lt;"
        // becomes "&lt;" and not "<".
        i = semicolon;
    }
    return decoded;
}

// Counterpart of unescapeText, which trims, so whitespace at the ends of a keyword does not
// survive the round trip.
QString escapeKeyword(const QString &keyword)
{
    return XMPPacketBuilder::escapeXMLText(keyword);
}

// Returns the spaces and tabs directly before the position, and an empty string when other text
// touches it. A position past the end is treated as the end.
QString lineIndent(const QString &text, qsizetype position)
{
    qsizetype from = std::min(position, text.size());
    while (from > 0
        && (text.at(from - 1) == QLatin1Char(' ') || text.at(from - 1) == QLatin1Char('\t')))
        --from;
    return text.mid(from, std::min(position, text.size()) - from);
}

// Distinguishes four cases: no dc:subject gives an empty shape, a blank or self-closing one gives
// the subject alone, a list gives its container and items, and anything else gives no result. The
// offsets inside are valid for this text alone.
std::optional<SubjectShape> subjectShape(const QString &text)
{
    SubjectShape shape;
    const std::optional<ElementSpan> subject = findElement(QStringLiteral("dc:subject"), text, 0);
    if (!subject)
        return shape;
    shape.subject = subject;
    if (subject->selfClosing
        || isBlankText(QStringView(text).mid(
            *subject->contentStart, *subject->contentEnd - *subject->contentStart)))
        return shape;
    for (const QString &name :
        { QStringLiteral("rdf:Bag"), QStringLiteral("rdf:Seq"), QStringLiteral("rdf:Alt") }) {
        const std::optional<ElementSpan> container
            = findElement(name, text, *subject->contentStart);
        // findElement looks beyond the subject, so a list that starts after its content belongs to
        // another property.
        if (!container || container->openStart >= *subject->contentEnd)
            continue;
        shape.container = container;
        shape.containerName = name;
        if (!container->selfClosing) {
            // Items holding markup (a nested list or structure) are not keywords: the parser skips
            // them, and items inserted among them would not be read either.
            if (hasMarkupInItems(text, *container->contentStart, *container->contentEnd))
                return std::nullopt;
            shape.items = listItems(text, *container->contentStart, *container->contentEnd);
        }
        return shape;
    }
    return std::nullopt; // text in dc:subject without a list is not ours to rewrite
}

// Adds the dc prefix to the first description's tag. It does not look for an existing declaration,
// so the caller must know that there is none: XML forbids the same attribute twice in a tag.
// Offsets taken before this call no longer fit the returned text.
std::optional<QString> declareDublinCoreNamespace(const QString &text)
{
    std::optional<DescriptionTag> tag = parseAttributes(text);
    if (!tag)
        return std::nullopt;
    QString indent = QStringLiteral(" ");
    if (!tag->attributes.isEmpty()) {
        // Prefers the whitespace of the first attribute that stands on its own line, so the
        // declaration gets its own line too. Otherwise it copies the first attribute's spacing,
        // and a tag without attributes gets one space.
        indent = tag->attributes.first().leading;
        for (const Attribute &attribute : std::as_const(tag->attributes)) {
            if (containsLineFeed(attribute.leading)) {
                indent = attribute.leading;
                break;
            }
        }
    }
    tag->attributes.append(Attribute {
        indent, QStringLiteral("xmlns:dc"), QLatin1Char('"'), QString(XMPNamespace::dublinCore) });
    return replaceTag(text, *tag);
}

// Builds a complete dc:subject element with the bag indented by 3 further spaces and the items by
// 6. The first line carries no indent and the last no line break, since the caller inserts the
// block where the indentation already stands.
QString subjectBlock(const QStringList &items, const QString &indent)
{
    QString block
        = QStringLiteral("<dc:subject>") + kLineFeed + indent + QStringLiteral("   <rdf:Bag>");
    for (const QString &item : items)
        block += kLineFeed + indent + QStringLiteral("      <rdf:li>") + escapeKeyword(item)
            + QStringLiteral("</rdf:li>");
    block += kLineFeed + indent + QStringLiteral("   </rdf:Bag>") + kLineFeed + indent
        + QStringLiteral("</dc:subject>");
    return block;
}

// Adds the items with the least change the shape permits: into an open list, into a self-closing
// list, in place of an empty dc:subject, or as a new dc:subject in the description. The shape must
// come from subjectShape on this same text. The dc prefix is used without being declared here;
// declareDublinCoreNamespace does that.
std::optional<QString> insertSubjectItems(
    const QStringList &items, const SubjectShape &shape, const QString &text)
{
    const auto itemsText = [&items](const QString &separator) {
        QString inserted;
        for (const QString &item : items)
            inserted += separator + QStringLiteral("<rdf:li>") + escapeKeyword(item)
                + QStringLiteral("</rdf:li>");
        return inserted;
    };

    if (shape.container && !shape.container->selfClosing) {
        const ElementSpan &container = *shape.container;
        const qsizetype contentStart = *container.contentStart;
        const qsizetype contentEnd = *container.contentEnd;
        // The last item decides both where the new ones go and how they are spaced.
        std::optional<ElementSpan> last;
        qsizetype position = contentStart;
        while (true) {
            const std::optional<ElementSpan> item
                = findElement(QStringLiteral("rdf:li"), text, position);
            if (!item || item->openStart >= contentEnd)
                break;
            last = item;
            position = item->selfClosing ? item->openEnd : *item->closeEnd;
            if (position >= contentEnd)
                break;
        }
        if (!last) {
            const QString separator
                = kLineFeed + lineIndent(text, container.openStart) + QStringLiteral("   ");
            return text.left(contentEnd) + itemsText(separator) + text.mid(contentEnd);
        }
        // Bounded by the start of the content, so a line break before the list's opening tag is
        // never copied.
        qsizetype separatorStart = contentStart;
        const qsizetype lineFeed = text.lastIndexOf(QLatin1Char('\n'), last->openStart - 1);
        if (lineFeed >= contentStart) {
            separatorStart = lineFeed;
            if (separatorStart > contentStart && text.at(separatorStart - 1) == QLatin1Char('\r'))
                --separatorStart;
        }
        // Copies the line break and indentation in front of the last item. If that is a line feed
        // and six spaces, each new item starts on its own line at the same depth, and the
        // whitespace before the list's closing tag stays behind them. In a one-line list of two
        // items this span contains the first item, so it is not blank.
        QString separator = text.mid(separatorStart, last->openStart - separatorStart);
        // Items that share a line with other markup get the new ones on that same line.
        if (!isBlankText(separator))
            separator.clear();
        const qsizetype insertAt = last->selfClosing ? last->openEnd : *last->closeEnd;
        return text.left(insertAt) + itemsText(separator) + text.mid(insertAt);
    }

    if (shape.container) {
        const ElementSpan &container = *shape.container;
        const QString indent = lineIndent(text, container.openStart);
        // Reuses the container's own name, so an rdf:Seq or rdf:Alt does not turn into an rdf:Bag.
        QString replacement = QLatin1Char('<') + shape.containerName + QLatin1Char('>');
        for (const QString &item : items)
            replacement += indent + QStringLiteral("   <rdf:li>") + escapeKeyword(item)
                + QStringLiteral("</rdf:li>");
        replacement += indent + QStringLiteral("</") + shape.containerName + QLatin1Char('>');
        return text.left(container.openStart) + replacement + text.mid(container.openEnd);
    }

    if (shape.subject) {
        const ElementSpan &subject = *shape.subject;
        const qsizetype end = subject.selfClosing ? subject.openEnd : *subject.closeEnd;
        // The existing indentation before the old element remains in the left part, which is why
        // subjectBlock leaves its first line without one.
        return text.left(subject.openStart)
            + subjectBlock(items, lineIndent(text, subject.openStart)) + text.mid(end);
    }

    const std::optional<DescriptionTag> tag = parseAttributes(text);
    if (!tag)
        return std::nullopt;
    const QString indent = lineIndent(text, tag->start);
    const QString inner = indent + QStringLiteral("   ");
    // The block becomes the first child of the description, one level deeper than its tag.
    const QString block = kLineFeed + inner + subjectBlock(items, inner);
    if (!tag->selfClosing)
        return text.left(tag->end + 1) + block + text.mid(tag->end + 1);
    // Opens up a self-closing description. With a="1" as its sole attribute, the rdf:Description
    // tag ends at offset 23 and its "/" is at 22, so 22 characters are kept, followed by ">", the
    // block and a closing tag with the original prefix.
    return text.left(tag->end - 1) + QLatin1Char('>') + block + kLineFeed + indent
        + QStringLiteral("</") + tag->tagName + QLatin1Char('>') + text.mid(tag->end + 1);
}

} // namespace fq::XMPSidecarMerge
