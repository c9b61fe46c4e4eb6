/*
 * Turns the text of an XMP packet into an XMPMetadata. parse() makes one or two passes through
 * run(), which reads XML tokens, binds namespace prefixes and passes start and end tags to
 * startElement() and endElement(). Those two follow the depth below the top-level description and
 * hand single values to applyProperty() and finished lists to applyContainer(), which choose the
 * target by namespace and convert the text with the parse functions at the end. The element state
 * lives in members that parse() resets before each pass, so one parser must not run two parses at
 * once. readsValue() tries a value with the same conversions and stores nothing.
 */
#include "xmp/XMPParser.h"

#include "xmp/CameraRawFields.h"
#include "xmp/XMPVocabulary.h"

#include "platform/files/BoundedFileReader.h"
#include "platform/text/CLocaleText.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>
#include <QtCore/QXmlStreamReader>

#include <atomic>
#include <cmath>
#include <vector>

namespace fq {

namespace {

// The prefix "xml" is bound to this URI by the XML standard without any declaration, so the lookup
// in run() answers it from here instead of from the open elements.
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// Names are accepted as listed and with the case of their first letter flipped
// ("Exposure2012" / "exposure2012", "title" / "Title").
bool matchesName(QStringView name, QLatin1String listed)
{
    // The empty test also guards the at(0) calls below.
    if (name.size() != listed.size() || name.isEmpty())
        return false;
    // Everything after the first letter must agree in case: "createDate" passes for "CreateDate",
    // "createdate" does not.
    if (name.mid(1) != QLatin1String(listed.data() + 1, listed.size() - 1))
        return false;
    const QChar first = QLatin1Char(listed.at(0));
    return name.at(0) == first || name.at(0) == first.toLower() || name.at(0) == first.toUpper();
}

// The result is a view into the caller's string, which must outlive it. "crs:Exposure2012" gives
// "Exposure2012"; a name without a colon is returned whole.
QStringView localPart(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualifiedName : qualifiedName.mid(colon + 1);
}

// In UTF-16 a high surrogate must be followed at once by a low one; either half alone stands for
// no character.
bool hasLoneSurrogate(const QString &text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !text.at(i + 1).isLowSurrogate())
                return true;
            // Steps over the low half of a good pair, which the next round would otherwise report
            // as alone.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Gives the moment in UTC, or nothing when a part is out of range, such as month 13 or hour 24.
// The fields are the clock time in the given zone: 12:00 with an offset of 7200 seconds becomes
// 10:00 UTC.
std::optional<QDateTime> makeDateTime(int year, int month, int day, int hour, int minute,
    int second, int msec, std::optional<int> offsetSeconds)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Without an offset the result depends on the time zone of the machine that runs the parse.
    const QDateTime dateTime = offsetSeconds
        ? QDateTime(date, time, Qt::OffsetFromUTC, *offsetSeconds)
        : QDateTime(date, time, Qt::LocalTime);
    if (!dateTime.isValid())
        return std::nullopt;
    return dateTime.toUTC();
}

// Compares the local name alone, so a description is recognised under whatever prefix the packet
// gives RDF.
bool isDescriptionName(const QString &localName)
{
    return localName == QLatin1String("Description");
}

// The local names of RDF's lists, as containerElementNames holds them, without a hash per element.
bool isContainerName(const QString &localName)
{
    return localName == QLatin1String("Bag") || localName == QLatin1String("Seq")
        || localName == QLatin1String("Alt");
}

// A group that took no part in the match gives an empty view, which toInt() turns into 0. The
// date-only EXIF form in parseDate() relies on this for its hours, minutes and seconds.
int captured(const QRegularExpressionMatch &match, int index)
{
    return match.capturedView(index).toInt();
}

int millisecondsOf(QStringView fraction)
{
    if (fraction.isEmpty())
        return 0;
    // Digits beyond the millisecond are dropped, as the packet only ever keeps milliseconds.
    QString digits = fraction.left(3).toString();
    // Pads on the right because these are decimal places: "5" becomes "500", 500 ms, while
    // "123456" was already cut to 123.
    while (digits.size() < 3)
        digits += QLatin1Char('0');
    return digits.toInt();
}

} // namespace

XMPParser::XMPParser() = default;

// One counter for all parsers of the process; being atomic, it may be raised from several threads.
std::atomic<quint64> &XMPParser::parseCounter()
{
    static std::atomic<quint64> count { 0 };
    return count;
}

quint64 XMPParser::parsesForTesting()
{
    return parseCounter().load(std::memory_order_relaxed);
}

const QSet<QString> &XMPParser::containerElementNames()
{
    // The set is allocated once and never destroyed, so the reference stays valid even while other
    // static objects are being torn down at exit.
    static const QSet<QString> &names = *new QSet<QString> { QStringLiteral("Bag"), QStringLiteral("Seq"),
        QStringLiteral("Alt") };
    return names;
}

// Returns nothing for a lone surrogate, a document type declaration, or text that fails both
// passes. The members keep the state of the last pass, which is why each pass begins by resetting
// them.
std::optional<XMPMetadata> XMPParser::parse(const QString &packetText)
{
    // Counts calls, not passes: a packet that has to be read twice still adds one.
    parseCounter().fetch_add(1, std::memory_order_relaxed);
    // Cleared before the first early return, so that a rejected packet does not leave the answer
    // of the one before it.
    m_namespaceWellFormed = false;
    if (hasLoneSurrogate(packetText))
        return std::nullopt;
    // The reader's own namespace processing tells, in the same pass, whether every prefix is bound
    // and no attribute is given twice under two prefixes of one namespace, which other
    // applications' readers need. A packet that is not so (fragments and careless writers leave
    // "rdf" undeclared) is read again without it: this parser binds prefixes itself and reads an
    // undeclared one by its usual namespace.
    for (const bool namespaceProcessing : { true, false }) {
        // A first pass that fails may already have stored properties, so the second starts from an
        // empty result instead of adding to a partial one.
        m_xmpMetadata = XMPMetadata {};
        m_xmpMetadata.rawXML = packetText;
        m_container.reset();
        m_pendingContainerOwner.reset();
        m_isInsideContainerItem = false;
        // A failed parse may have left these set; a new packet starts outside any element.
        m_isInsideRDF = false;
        m_isInsideDescription = false;
        m_depthInDescription = 0;
        m_currentElement.clear();
        m_currentValue.clear();

        // A reader that has met an error cannot go on, hence a new one over the same text for each
        // pass.
        QXmlStreamReader reader(packetText);
        switch (run(reader, namespaceProcessing)) {
        case RunResult::Read:
            // True only when the first pass succeeded, that is, when the reader's own namespace
            // checks accepted the packet.
            m_namespaceWellFormed = namespaceProcessing;
            // Runs after the last element, when all camera raw values are in place whatever order
            // the packet gave them in.
            if (m_xmpMetadata.cameraRawSettings)
                m_xmpMetadata.cameraRawSettings->adoptRelativeWhiteBalance();
            return m_xmpMetadata;
        // Ends the parse at once: a document type declaration would be met again with namespace
        // processing off.
        case RunResult::Refused:
            return std::nullopt;
        // This break leaves only the switch; the loop then makes its second pass, or ends after
        // it.
        case RunResult::NotWellFormed:
            break;
        }
    }
    return std::nullopt;
}

std::optional<XMPMetadata> XMPParser::parseFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readBoundedRegularFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The variable has to be a QString: decode() returns a lazy object, and the conversion to
    // QString is what runs the decoding. With auto, hasError() below would be asked before a byte
    // had been decoded.
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return parse(text);
}

// Reads the packet to its end or its first error, calling startElement() and endElement() for the
// tags in document order and gathering text in m_currentValue. The metadata may be partly filled
// when the result is not Read, so the caller must discard it then.
XMPParser::RunResult XMPParser::run(QXmlStreamReader &reader, bool namespaceProcessing)
{
    // With the reader's namespace processing off, prefixes are bound here, so that a prefix nobody
    // declared leaves the element without a URI (dispatched by prefix) instead of failing the
    // whole packet. With it on, the reader refuses such a packet, and the bindings are the same.
    reader.setNamespaceProcessing(namespaceProcessing);
    // Holds copies because the reader's views last only until the next token. The URI found at the
    // start tag is kept for the end tag, when the element's own declarations are already
    // withdrawn.
    struct OpenElement {
        QString qualifiedName;
        QString localName;
        std::optional<QString> namespaceURI;
        QHash<QString, QString> declarations;
    };
    std::vector<OpenElement> stack;
    // Prefix -> the URIs the open elements bind it to, innermost last: a lookup costs the same at
    // any depth, so a deeply nested (damaged or hostile) packet cannot make a parse quadratic.
    QHash<QString, std::vector<QString>> scopes;
    // The last prefix resolved and its answer, good until a binding changes: the elements of a
    // long list all ask for "rdf".
    quint64 bindings = 0;
    // Differs from the starting value of bindings, so the first lookup is never taken for a
    // remembered one.
    quint64 resolvedAt = ~quint64(0);
    QString resolvedPrefix;
    std::optional<QString> resolvedURI;

    // Gives the URI a prefix is bound to at this point, or nothing when it is unbound. An empty
    // prefix asks for the default namespace.
    const auto resolve = [&](QStringView prefix) -> std::optional<QString> {
        if (resolvedAt == bindings && prefix == resolvedPrefix)
            return resolvedURI;
        // Stored before the answer is known, so that a prefix found to be unbound is remembered as
        // well.
        resolvedPrefix = prefix.toString();
        resolvedAt = bindings;
        resolvedURI.reset();
        if (prefix == QLatin1String("xml")) {
            resolvedURI = kXmlNamespace;
            return resolvedURI;
        }
        // A prefix whose elements have all closed keeps its entry with an empty vector, which is
        // why the entry is also tested for being empty before back() is read.
        const auto found = scopes.constFind(resolvedPrefix);
        // xmlns="" undeclares the default namespace.
        if (found != scopes.constEnd() && !found->empty() && !found->back().isEmpty())
            resolvedURI = found->back();
        return resolvedURI;
    };

    // atEnd() is also true after an error, so malformed text ends the loop; the return below it
    // tells the two cases apart.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Packets never carry one; refusing it keeps entity expansion out of reach entirely.
            return RunResult::Refused;
        case QXmlStreamReader::StartElement: {
            OpenElement element;
            element.qualifiedName = reader.qualifiedName().toString();
            if (element.qualifiedName.isEmpty())
                element.qualifiedName = reader.name().toString();
            // With namespace processing on, the reader reports declarations here and leaves them
            // out of the attributes. With it off they arrive as plain xmlns attributes, which the
            // loop below collects. Both routes fill the same map.
            const QXmlStreamNamespaceDeclarations declared = reader.namespaceDeclarations();
            for (const QXmlStreamNamespaceDeclaration &declaration : declared)
                element.declarations.insert(
                    declaration.prefix().toString(), declaration.namespaceUri().toString());
            const qsizetype colon = element.qualifiedName.indexOf(QLatin1Char(':'));
            // A view into element.qualifiedName, so it may be used only until the element is moved
            // onto the stack. For "rdf:li" the prefix is "rdf" and the local name "li".
            const QStringView prefix
                = colon < 0 ? QStringView() : QStringView(element.qualifiedName).left(colon);
            element.localName
                = colon < 0 ? element.qualifiedName : element.qualifiedName.mid(colon + 1);
            // Only a description's attributes are read as properties; every other element's are
            // looked at for the declarations among them alone, without copying any (the items of
            // a long list carry many).
            const bool readsAttributes = isDescriptionName(element.localName);
            QList<ElementAttribute> attributes;
            const QXmlStreamAttributes readerAttributes = reader.attributes();
            if (readsAttributes)
                attributes.reserve(readerAttributes.size());
            for (const QXmlStreamAttribute &attribute : readerAttributes) {
                QStringView name = attribute.qualifiedName();
                if (name.isEmpty())
                    name = attribute.name();
                // The default namespace is kept under the empty key, the one an unprefixed element
                // name looks up.
                if (name == QLatin1String("xmlns")) {
                    element.declarations.insert(QString(), attribute.value().toString());
                    continue;
                }
                // The 6 is the length of "xmlns:", so "xmlns:crs" declares "crs".
                if (name.startsWith(QLatin1String("xmlns:"))) {
                    element.declarations.insert(
                        name.mid(6).toString(), attribute.value().toString());
                    continue;
                }
                if (readsAttributes)
                    attributes.append({ name.toString(), attribute.value().toString(), std::nullopt });
            }
            // An element's declarations apply to its own name and attributes, so they must be in
            // scope before either is resolved below.
            for (auto it = element.declarations.constBegin(); it != element.declarations.constEnd();
                 ++it)
                scopes[it.key()].push_back(it.value());
            // Makes the remembered lookup stale. Without it a prefix bound anew here would still
            // give its former URI.
            if (!element.declarations.isEmpty())
                ++bindings;
            // Attributes are read by the namespace their prefix is bound to, whatever the prefix
            // ("xap:Rating" is the rating); an unprefixed one has no namespace.
            for (ElementAttribute &attribute : attributes) {
                // An attribute without a prefix keeps no URI, since the default namespace does not
                // apply to attributes.
                const qsizetype attributeColon = attribute.name.indexOf(QLatin1Char(':'));
                if (attributeColon > 0)
                    attribute.namespaceURI
                        = resolve(QStringView(attribute.name).left(attributeColon));
            }
            // Must come before the move on the next line, which takes away the string that prefix
            // looks into.
            element.namespaceURI = resolve(prefix);
            stack.push_back(std::move(element));
            startElement(stack.back().localName, stack.back().namespaceURI,
                stack.back().qualifiedName, attributes);
            break;
        }
        // Undoes what the start tag did: the element leaves the stack and its bindings are
        // withdrawn, which brings back those of the enclosing elements.
        case QXmlStreamReader::EndElement: {
            if (stack.empty())
                return RunResult::NotWellFormed;
            const OpenElement element = std::move(stack.back());
            stack.pop_back();
            // Each key here was pushed once at the start tag, and inner elements have already
            // popped theirs, so the last entry is this element's own.
            for (auto it = element.declarations.constBegin(); it != element.declarations.constEnd();
                 ++it)
                scopes[it.key()].pop_back();
            if (!element.declarations.isEmpty())
                ++bindings;
            endElement(element.localName, element.namespaceURI, element.qualifiedName);
            break;
        }
        // Appends because one value can arrive in several pieces, for example around a CDATA
        // section. Comments are passed over without a reset, so "a", a comment and "b" join to
        // "ab".
        case QXmlStreamReader::Characters:
            m_currentValue += reader.text();
            break;
        default:
            break;
        }
    }
    // A packet cut off before its last end tag counts as an error too.
    return reader.hasError() ? RunResult::NotWellFormed : RunResult::Read;
}

// Updates the position in the packet and, at a top-level description, applies its attributes.
// Child elements are only noted here; their values are applied by endElement(), once the text is
// complete.
void XMPParser::startElement(const QString &localName, const std::optional<QString> &namespaceURI,
    const QString &qualifiedName, const QList<ElementAttribute> &attributes)
{
    m_currentElement = qualifiedName.isEmpty() ? localName : qualifiedName;
    // Text that stood before a child element is dropped here, so a value is only ever the text
    // since the last tag.
    m_currentValue.resize(0); // keeps its room for the next value

    // Only the image's own properties count: the children of the top-level description (depth 1),
    // their lists (2) and list items (3). Anything deeper is a field of a structure.
    if (m_isInsideDescription) {
        // Children of the description get depth 1, because the description itself sets the count
        // to 0 further down. endElement() takes one off for each, so the two must stay balanced.
        const int depth = ++m_depthInDescription;
        const bool isContainer = isContainerName(localName);
        // The list takes the name of the depth 1 element around it, since the name of the list
        // itself does not say which property it holds. A list nested in an item lies deeper than 2
        // and opens nothing.
        if (isContainer && depth == 2 && !m_container && m_pendingContainerOwner) {
            m_container = RDFContainer { m_pendingContainerOwner->qName,
                m_pendingContainerOwner->namespaceURI, {} };
        } else if (localName == QLatin1String("li") && m_container && depth == 3) {
            m_isInsideContainerItem = true;
        } else if (!isContainer && localName != QLatin1String("li") && depth == 1) {
            // Any property may turn out to hold a list, so each is noted; for a plain value the
            // note is simply overwritten by the next property.
            m_pendingContainerOwner = ContainerOwner { m_currentElement, namespaceURI };
        }
    }

    if (localName == QLatin1String("RDF")) {
        m_isInsideRDF = true;
    } else if (isDescriptionName(localName) && m_isInsideRDF
        && !m_isInsideDescription) {
        // A description nested in a property does not get here, because the flag is already set;
        // its attributes belong to a structure and are not applied.
        m_isInsideDescription = true;
        m_depthInDescription = 0;
        // Attributes come before child elements, so when a property is given in both forms the
        // element is applied last.
        for (const ElementAttribute &attribute : attributes)
            applyProperty(attribute.name, attribute.value, attribute.namespaceURI);
    }
}

// Applies what the closing element completed: an item joins the open list, a list goes to
// applyContainer(), and a plain property goes to applyProperty().
void XMPParser::endElement(const QString &localName, const std::optional<QString> &namespaceURI,
    const QString &qualifiedName)
{
    const QString name = qualifiedName.isEmpty() ? localName : qualifiedName;
    // Trimmed because packets are usually indented, which puts line breaks and spaces around the
    // text.
    const QString trimmed = m_currentValue.trimmed();
    // Depth of the element now ending below the top-level description; 0 for that description
    // itself and for elements outside it.
    const int depth
        = m_isInsideDescription && m_depthInDescription > 0 ? m_depthInDescription-- : 0;

    // For a title holding an rdf:Alt with one item, the item ends at depth 3, the list at 2, the
    // title at 1 and the description at 0.
    if (m_isInsideContainerItem && localName == QLatin1String("li") && depth == 3) {
        // Blank items are left out, so a list of nothing but blank items reaches applyContainer()
        // empty.
        if (!trimmed.isEmpty() && m_container)
            m_container->items.append(trimmed);
        m_isInsideContainerItem = false;
    } else if (m_container) {
        // While a list is open, the ends of other elements, such as the fields of a structure
        // within an item, are ignored.
        if (depth == 2 && isContainerName(localName)) {
            const RDFContainer finished = *m_container;
            applyContainer(finished.qName, finished.namespaceURI, finished.items);
            // With the list gone, the end of its property takes the branch below. There the text
            // is normally blank, since it was emptied at the list's end tag, so the property is
            // not applied a second time.
            m_container.reset();
            m_pendingContainerOwner.reset();
        }
    } else {
        // An empty element leaves the property as it was, while an empty attribute is applied, as
        // startElement() does not test its value.
        if (m_isInsideDescription && depth == 1 && !trimmed.isEmpty())
            applyProperty(name, trimmed, namespaceURI);
        if (localName == QLatin1String("RDF"))
            m_isInsideRDF = false;
        else if (localName == QLatin1String("Description") && depth == 0)
            m_isInsideDescription = false;
    }

    // Keeps this element's text from being counted as its parent's.
    m_currentElement.clear();
    m_currentValue.resize(0);
}

// Chooses the target by the bound URI first and by the customary prefix second. A property that
// matches neither is dropped without an error.
void XMPParser::applyProperty(
    const QString &qualifiedName, const QString &value, const std::optional<QString> &namespaceURI)
{
    // Created before the choice because both camera raw branches dereference it. It therefore
    // exists after the first property of whatever namespace, and its presence does not show that a
    // camera raw value was read.
    if (!m_xmpMetadata.cameraRawSettings)
        m_xmpMetadata.cameraRawSettings = CameraRawSettings {};
    const QStringView local = localPart(qualifiedName);

    if (namespaceURI) {
        const QString &uri = *namespaceURI;
        if (uri == XMPNamespace::cameraRaw) {
            applyCameraRawProperty(local, value, *m_xmpMetadata.cameraRawSettings);
            return;
        }
        if (uri == XMPNamespace::photoshop)
            return applyPhotoshopProperty(local, value);
        if (uri == XMPNamespace::xmp)
            return applyXMPProperty(local, value);
        if (uri == XMPNamespace::dublinCore)
            return applyDublinCoreProperty(local, value);
        if (uri == XMPNamespace::iptcCore)
            return applyIPTCProperty(local, value);
        if (uri == XMPNamespace::tarnwick || uri == XMPNamespace::tarnwickFormer)
            return applyTarnwickProperty(local, value);
        if (uri == XMPNamespace::tiff || qualifiedName.startsWith(QLatin1String("tiff:")))
            return applyTIFFProperty(local, value);
    }

    // Reached when the prefix is unbound or its URI is none of those above. IPTC has no prefix
    // here, so its properties are read only through their URI.
    if (qualifiedName.startsWith(QLatin1String("tiff:")))
        return applyTIFFProperty(local, value);
    if (qualifiedName.startsWith(QLatin1String("crs:"))) {
        applyCameraRawProperty(local, value, *m_xmpMetadata.cameraRawSettings);
        return;
    }
    if (qualifiedName.startsWith(QLatin1String("photoshop:")))
        return applyPhotoshopProperty(local, value);
    if (qualifiedName.startsWith(QLatin1String("xmp:")))
        return applyXMPProperty(local, value);
    if (qualifiedName.startsWith(QLatin1String("dc:")))
        return applyDublinCoreProperty(local, value);
    if (qualifiedName.startsWith(QLatin1String("tw:")))
        return applyTarnwickProperty(local, value);
}

void XMPParser::applyTIFFProperty(QStringView localName, const QString &value)
{
    if (localName != TIFFProperty::orientation)
        return;
    const std::optional<qint64> code = parseInteger(value);
    // A code outside 1 to 8, such as 0 or 9, is ignored and an earlier orientation stays.
    if (code && *code >= 1 && *code <= 8)
        m_xmpMetadata.tiffOrientation = *code;
}

// The result says whether the name is known, not whether the value could be read.
bool XMPParser::applyCameraRawProperty(
    QStringView localName, const QString &value, CameraRawSettings &settings)
{
    const detail::CameraRawField *field = detail::parserCameraRawField(localName);
    if (!field)
        return false;
    // The table entry holds a pointer to a member of CameraRawSettings. The visit picks the
    // conversion from that member's type, so a new field of a type already handled needs no change
    // here.
    std::visit(
        [&](auto member) {
            auto &target = settings.*member;
            using Target = std::decay_t<decltype(target)>;
            // Text that cannot be read as a number or point list assigns an empty optional, which
            // also removes a value read earlier. A member type not named in this chain falls to
            // the last branch and must accept a point list.
            if constexpr (std::is_same_v<Target, std::optional<QString>>)
                target = value;
            else if constexpr (std::is_same_v<Target, std::optional<qint64>>)
                target = parseInteger(value);
            else if constexpr (std::is_same_v<Target, std::optional<double>>)
                target = parseReal(value);
            else if constexpr (std::is_same_v<Target,
                                   bool> || std::is_same_v<Target, std::optional<bool>>)
                target = parseBoolean(value);
            else
                target = parsePointList(value);
        },
        field->member);
    return true;
}

bool XMPParser::isKnownCameraRawProperty(QStringView localName)
{
    return detail::parserCameraRawField(localName) != nullptr;
}

void XMPParser::applyPhotoshopProperty(QStringView localName, const QString &value)
{
    // The section comes into being with the first Photoshop property, even when its name is not
    // among those below.
    if (!m_xmpMetadata.photoshop)
        m_xmpMetadata.photoshop = PhotoshopMetadata {};
    PhotoshopMetadata &photoshop = *m_xmpMetadata.photoshop;
    if (matchesName(localName, QLatin1String("ColorMode")))
        photoshop.colorMode = value;
    else if (matchesName(localName, QLatin1String("ICCProfile")))
        photoshop.iccProfile = value;
    else if (matchesName(localName, QLatin1String("DocumentID")))
        photoshop.documentID = value;
    else if (matchesName(localName, QLatin1String("OriginalDocumentID")))
        photoshop.originalDocumentID = value;
    else if (matchesName(localName, QLatin1String("Credit")))
        photoshop.credit = value;
    else if (matchesName(localName, QLatin1String("Source")))
        photoshop.source = value;
}

// Works on the structure it is given rather than on the parser's own, so readsValue() can try a
// value on a scratch one. True means the name is known; a date or rating that could not be read is
// then left empty.
bool XMPParser::applyBasicProperty(
    QStringView localName, const QString &value, BasicXMPMetadata &basic)
{
    if (matchesName(localName, QLatin1String("CreateDate")))
        basic.createDate = parseDate(value);
    else if (matchesName(localName, QLatin1String("ModifyDate")))
        basic.modifyDate = parseDate(value);
    else if (matchesName(localName, QLatin1String("MetadataDate")))
        basic.metadataDate = parseDate(value);
    else if (matchesName(localName, QLatin1String("CreatorTool")))
        basic.creatorTool = value;
    else if (matchesName(localName, QLatin1String("Label")))
        basic.label = value;
    else if (matchesName(localName, QLatin1String("Rating")))
        basic.rating = parseRating(value);
    else
        return false;
    return true;
}

void XMPParser::applyXMPProperty(QStringView localName, const QString &value)
{
    if (!m_xmpMetadata.basic)
        m_xmpMetadata.basic = BasicXMPMetadata {};
    // The change is made on a copy, which is stored only when the name was known.
    BasicXMPMetadata basic = *m_xmpMetadata.basic;
    if (!applyBasicProperty(localName, value, basic))
        return;
    m_xmpMetadata.basic = basic;
    // The metadata date is held twice, here and in the basic section, and both must be set
    // together.
    if (matchesName(localName, QLatin1String("MetadataDate")))
        m_xmpMetadata.metadataDate = basic.metadataDate;
}

void XMPParser::applyDublinCoreProperty(QStringView localName, const QString &value)
{
    if (!m_xmpMetadata.dublinCore)
        m_xmpMetadata.dublinCore = DublinCoreMetadata {};
    DublinCoreMetadata &dc = *m_xmpMetadata.dublinCore;
    // These are the single-value forms. A subject given this way is split at commas, so "sea, sky"
    // becomes two entries; real lists go through applyContainer().
    if (matchesName(localName, QLatin1String("title")))
        dc.title = value;
    else if (matchesName(localName, QLatin1String("description")))
        dc.description = value;
    else if (matchesName(localName, QLatin1String("creator")))
        dc.creator = value;
    else if (matchesName(localName, QLatin1String("rights")))
        dc.rights = value;
    else if (matchesName(localName, QLatin1String("subject")))
        dc.subject = parseCommaList(value);
}

void XMPParser::applyIPTCProperty(QStringView localName, const QString &value)
{
    if (!m_xmpMetadata.iptc)
        m_xmpMetadata.iptc = IPTCMetadata {};
    IPTCMetadata &iptc = *m_xmpMetadata.iptc;
    if (matchesName(localName, QLatin1String("Keywords")))
        iptc.keywords = parseCommaList(value);
    else if (matchesName(localName, QLatin1String("Headline")))
        iptc.headline = value;
    else if (matchesName(localName, QLatin1String("Caption")))
        iptc.caption = value;
    else if (localName == QLatin1String("CopyrightNotice")
        || localName == QLatin1String("copyright"))
        iptc.copyright = value;
    else if (matchesName(localName, QLatin1String("Location")))
        iptc.location = value;
    else if (matchesName(localName, QLatin1String("City")))
        iptc.city = value;
    else if (matchesName(localName, QLatin1String("State")))
        iptc.state = value;
    else if (matchesName(localName, QLatin1String("Country")))
        iptc.country = value;
}

void XMPParser::applyTarnwickProperty(QStringView localName, const QString &value)
{
    if (localName != TarnwickProperty::assetID)
        return;
    // A blank identifier is ignored, so it cannot wipe out one read earlier.
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        m_xmpMetadata.twAssetID = trimmed;
}

// Stores a finished list under the property that held it. Lists of properties not handled here are
// dropped.
void XMPParser::applyContainer(const QString &qualifiedName,
    const std::optional<QString> &namespaceURI, const QStringList &items)
{
    // A list without usable items leaves the property untouched instead of emptying it.
    if (items.isEmpty())
        return;
    const QStringView local = localPart(qualifiedName);
    const bool isDublinCore = (namespaceURI && *namespaceURI == XMPNamespace::dublinCore)
        || qualifiedName.startsWith(QLatin1String("dc:"));
    if (isDublinCore) {
        if (!m_xmpMetadata.dublinCore)
            m_xmpMetadata.dublinCore = DublinCoreMetadata {};
        DublinCoreMetadata &dc = *m_xmpMetadata.dublinCore;
        // Subjects keep the whole list. Title, description and rights take the first item,
        // whatever its language, since the attributes of items are not read. Several creators are
        // joined, so "A" and "B" give "A, B".
        if (local == QLatin1String("subject"))
            dc.subject = items;
        else if (local == QLatin1String("title"))
            dc.title = items.first();
        else if (local == QLatin1String("description"))
            dc.description = items.first();
        else if (local == QLatin1String("rights"))
            dc.rights = items.first();
        else if (local == QLatin1String("creator"))
            dc.creator = items.join(QLatin1String(", "));
        return;
    }
    // When the prefix is bound, the URI alone decides; "crs:" counts only for an unbound one.
    const bool isCameraRaw = namespaceURI ? *namespaceURI == XMPNamespace::cameraRaw
                                          : qualifiedName.startsWith(QLatin1String("crs:"));
    if (isCameraRaw) {
        // Curves as raw developers write them: one "x, y" point per item of an rdf:Seq.
        const detail::CameraRawField *field = detail::parserCameraRawField(local);
        if (!field)
            return;
        using Curve = std::optional<QList<QPointF>> CameraRawSettings::*;
        // get_if succeeds only for fields that hold a point list, so a list given for a number or
        // text field changes nothing.
        if (const Curve *curve = std::get_if<Curve>(&field->member)) {
            if (!m_xmpMetadata.cameraRawSettings)
                m_xmpMetadata.cameraRawSettings = CameraRawSettings {};
            (*m_xmpMetadata.cameraRawSettings).*(*curve) = parsePointItems(items);
        }
        return;
    }
    if (namespaceURI && *namespaceURI == XMPNamespace::iptcCore) {
        // Keywords are the one IPTC property taken from a list.
        if (local != QLatin1String("Keywords") && local != QLatin1String("keywords"))
            return;
        if (!m_xmpMetadata.iptc)
            m_xmpMetadata.iptc = IPTCMetadata {};
        m_xmpMetadata.iptc->keywords = items;
    }
}

std::optional<qint64> XMPParser::parseInteger(const QString &text)
{
    return text::parseInteger(text);
}

// Accepts a whole number written with a decimal part: "3.0" gives 3, while "3.5" gives nothing.
std::optional<qint64> XMPParser::parseRating(const QString &rawText)
{
    // An attribute's value arrives as written, and some applications pad it (" 3 ").
    const QString text = rawText.trimmed();
    if (const std::optional<qint64> integer = parseInteger(text))
        return integer;
    const std::optional<double> real = parseReal(text);
    // The limit keeps the cast to qint64 in range, and up to 1e15 a double still holds whole
    // numbers exactly.
    if (!real || std::trunc(*real) != *real || std::fabs(*real) > 1e15)
        return std::nullopt;
    return qint64(*real);
}

// Each item is one point: "128, 140" becomes (128, 140). An item without exactly two readable
// numbers is skipped and the others are kept.
std::optional<QList<QPointF>> XMPParser::parsePointItems(const QStringList &items)
{
    QList<QPointF> points;
    for (const QString &item : items) {
        const QStringList halves = item.split(QLatin1Char(','));
        if (halves.size() != 2)
            continue;
        const std::optional<double> x = parseReal(halves.at(0).trimmed());
        const std::optional<double> y = parseReal(halves.at(1).trimmed());
        if (x && y)
            points.append(QPointF(*x, *y));
    }
    // No readable point gives an absent curve, not an empty one, so callers need to test only one
    // case.
    if (points.isEmpty())
        return std::nullopt;
    return points;
}

std::optional<double> XMPParser::parseReal(const QString &text)
{
    const std::optional<double> value = text::parseReal(text);
    // Infinity and NaN are refused here, so the settings and curve points filled through this
    // function hold finite numbers only.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Anything but "true" in any case or "1" is false, the empty text included. The text is not
// trimmed first.
bool XMPParser::parseBoolean(const QString &text)
{
    const QString lowered = text.toLower();
    return lowered == QLatin1String("true") || lowered == QLatin1String("1");
}

// Empty entries are kept: "a,,b" gives three items, the middle one empty, and an empty text gives
// one empty item.
QStringList XMPParser::parseCommaList(const QString &text)
{
    QStringList items = text.split(QLatin1Char(','));
    for (QString &item : items) {
        qsizetype begin = 0;
        qsizetype end = item.size();
        // Only spaces and tabs count as blank; a line break inside the text stays part of its
        // item.
        const auto isBlank
            = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (begin < end && isBlank(item.at(begin)))
            ++begin;
        while (end > begin && isBlank(item.at(end - 1)))
            --end;
        // For an entry of blanks alone, begin has reached end and the item becomes empty.
        item = item.mid(begin, end - begin);
    }
    return items;
}

// Reads a curve written as one text: "0, 0, 255, 255" splits into four pieces and gives (0, 0) and
// (255, 255). The separator is a comma with a space, so "0,0" is a single piece and gives nothing.
std::optional<QList<QPointF>> XMPParser::parsePointList(const QString &text)
{
    const QStringList pieces = text.split(QLatin1String(", "));
    if (pieces.size() < 2)
        return std::nullopt;
    QList<QPointF> points;
    // Steps by pairs, so an unreadable number loses its own point without shifting the later ones,
    // and an odd last piece is ignored.
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const std::optional<double> x = parseReal(pieces.at(i));
        const std::optional<double> y = parseReal(pieces.at(i + 1));
        if (x && y)
            points.append(QPointF(*x, *y));
    }
    if (points.isEmpty())
        return std::nullopt;
    return points;
}

// Tries the XMP form first, then the EXIF one, and returns the moment in UTC. Text that fits
// neither, or names a date that does not exist, gives nothing.
std::optional<QDateTime> XMPParser::parseDate(const QString &text)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;

    // The forms XMP allows, as other applications write them: a year, a month, a day, then hours
    // and minutes, seconds, a fraction of any number of digits, each optional from the right; a
    // zone ("Z" or ±hh:mm) only after a time. Without a zone the time is local.
    static const QRegularExpression &xmp = *new QRegularExpression(QStringLiteral(
        R"(^(\d{4})(?:-(\d{2})(?:-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)"
        R"((?:(Z)|([+-])(\d{2}):(\d{2}))?)?)?)?$)"));
    if (const QRegularExpressionMatch match = xmp.match(value); match.hasMatch()) {
        // Supplies the value for a part left out: "2012" becomes 1 January 2012, 00:00.
        const auto part = [&](int index, int absent) {
            return match.hasCaptured(index) ? captured(match, index) : absent;
        };
        // Stays empty when the text names no zone, which makeDateTime() takes as local time; a "Z"
        // sets it to 0 instead.
        std::optional<int> offset;
        if (match.hasCaptured(8)) {
            offset = 0;
        } else if (match.hasCaptured(9)) {
            const int hours = captured(match, 10);
            const int minutes = captured(match, 11);
            // The pattern checks only the number of digits, so the range of the zone is checked
            // here; makeDateTime() does so for the date and time.
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            // Seconds east of UTC: "-05:30" gives (18000 + 1800) * -1 = -19800.
            offset = (hours * 3600 + minutes * 60)
                * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
        }
        // "2012-03-04T10:20:30.5+02:00" arrives as 10:20:30 with 500 ms and an offset of 7200, and
        // comes back as 08:20:30.500 UTC.
        return makeDateTime(captured(match, 1), part(2, 1), part(3, 1), part(4, 0), part(5, 0),
            part(6, 0), millisecondsOf(match.capturedView(7)), offset);
    }

    // EXIF's own form, which some applications copy into XMP unchanged; local time.
    static const QRegularExpression &exifStyle = *new QRegularExpression(
        QStringLiteral(R"(^(\d{4}):(\d{2}):(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?$)"));
    // The time is optional here and reads as midnight when left out. A date of all zeros fits the
    // pattern but is refused by makeDateTime(), as there is no month 0.
    if (const QRegularExpressionMatch match = exifStyle.match(value); match.hasMatch()) {
        return makeDateTime(captured(match, 1), captured(match, 2), captured(match, 3),
            captured(match, 4), captured(match, 5), captured(match, 6), 0, std::nullopt);
    }
    return std::nullopt;
}

// Tells whether the parser would get a value from this text under this name, without touching any
// metadata. It goes by the customary prefix alone, as there is no packet to bind it, and its rules
// must be kept in step with the apply functions.
bool XMPParser::readsValue(QStringView qualifiedName, const QString &value)
{
    const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
    // Refuses a name with no prefix and one that begins with a colon.
    if (colon <= 0)
        return false;
    const QStringView prefix = qualifiedName.left(colon);
    const QStringView local = localPart(qualifiedName);

    if (prefix == QLatin1String("crs")) {
        const detail::CameraRawField *field = detail::parserCameraRawField(local);
        if (!field)
            return false;
        // The member's type alone selects the test; the declval expression is never evaluated, so
        // no settings object is made.
        return std::visit(
            [&](auto member) {
                using Target = std::decay_t<decltype(std::declval<CameraRawSettings>().*member)>;
                if constexpr (std::is_same_v<Target, std::optional<qint64>>)
                    return parseInteger(value).has_value();
                else if constexpr (std::is_same_v<Target, std::optional<double>>)
                    return parseReal(value).has_value();
                else if constexpr (std::is_same_v<Target, std::optional<QList<QPointF>>>)
                    return parsePointList(value).has_value();
                else
                    return true; // texts and flags always read
            },
            field->member);
    }
    if (prefix == QLatin1String("xmp")) {
        // Starts empty, so a field that is set afterwards can only come from this value. For
        // "xmp:Rating" with the text "high" the name is known but no field is set, and the answer
        // is false.
        BasicXMPMetadata scratch;
        if (!applyBasicProperty(local, value, scratch))
            return false;
        return scratch.createDate || scratch.modifyDate || scratch.metadataDate
            || scratch.creatorTool || scratch.label || scratch.rating;
    }
    if (prefix == QLatin1String("tiff")) {
        if (local != TIFFProperty::orientation)
            return false;
        // The same range as in applyTIFFProperty(); if one changes, the other must follow.
        const std::optional<qint64> code = parseInteger(value);
        return code && *code >= 1 && *code <= 8;
    }
    if (prefix == QLatin1String("tw"))
        return local == TarnwickProperty::assetID && !value.trimmed().isEmpty();
    // The Photoshop and Dublin Core values the parser keeps are plain texts.
    return prefix == QLatin1String("photoshop") || prefix == QLatin1String("dc");
}

} // namespace fq
