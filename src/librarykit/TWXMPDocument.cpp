// XMP packets as text; see TWXMPDocument.h.
#include "librarykit/TWXMPDocument.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWISODate.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QCryptographicHash>

namespace fq {

namespace {

// Reads and edits XMP packets by scanning their text, so an edit replaces one span and leaves the
// rest of the string alone. Two scanners feed the other methods: descriptionAttributes splits up
// the description start tag, and element finds the plain text of a named element. attributeValue
// asks them in that order and decodes what it finds, and modifyDate and assetID interpret that
// value. settingAssetID returns an edited copy, and resolve compares digests before dates. A
// scanner answers nothing for text it cannot follow, and its callers pass that on or try the other
// place.
bool isSpace(QChar c)
{
    return c.isSpace();
}

} // namespace

Expected<QString, TWFileError> TWXMPDocument::readText(const QString &path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return makeUnexpected(bytes.error());
    // Bytes that do not decode as UTF-8 are read as Latin-1, where each byte maps to one
    // character, so only a failed read gives an error.
    if (auto text = decodeStrictUTF8(*bytes))
        return *text;
    return QString::fromLatin1(*bytes);
}

QString TWXMPDocument::digest() const
{
    // The hash covers the text in memory, not the file's bytes: a Latin-1 byte E9 is read as é and
    // hashed as C3 A9.
    return hexDigest(QCryptographicHash::hash(xml.toUtf8(), QCryptographicHash::Sha256));
}

QString TWXMPDocument::hexDigest(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

std::optional<TWXMPDocument::DescriptionTag> TWXMPDocument::descriptionAttributes() const
{
    const QString &text = xml;
    const qsizetype length = text.size();
    // A closing tag stops at once on its slash and gives an empty name, so it is passed over like
    // other names.
    for (qsizetype open = text.indexOf(u'<'); open >= 0; open = text.indexOf(u'<', open + 1)) {
        qsizetype cursor = open + 1;
        while (cursor < length && !isSpace(text[cursor]) && text[cursor] != u'>' && text[cursor] != u'/')
            ++cursor;
        // The name ran to the end of the text, so no later tag can be complete either.
        if (cursor >= length)
            return std::nullopt;
        const QString name = text.mid(open + 1, cursor - open - 1);
        // The prefix is ignored: without a colon the index is -1 and the comparison starts at 0,
        // so both rdf:Description and Description match.
        const qsizetype colon = name.lastIndexOf(u':');
        if (QStringView(name).mid(colon + 1) != u"Description")
            continue;

        // Only the first description tag counts, well-formed or not.
        DescriptionTag tag { name, open, 0, false, {} };
        QString leading;
        // Each pass either returns or consumes one whole attribute. Anything but a name, an equals
        // sign and a quoted value gives up the whole tag, because settingAssetID rebuilds the tag
        // from this list and a partial one would drop attributes.
        for (;;) {
            while (cursor < length && isSpace(text[cursor]))
                leading += text[cursor++];
            if (cursor >= length)
                return std::nullopt;
            if (text[cursor] == u'>') {
                tag.end = cursor;
                return tag;
            }
            if (text[cursor] == u'/' && cursor + 1 < length && text[cursor + 1] == u'>') {
                tag.end = cursor + 1;
                tag.selfClosing = true;
                return tag;
            }
            const qsizetype nameStart = cursor;
            while (cursor < length && text[cursor] != u'=' && !isSpace(text[cursor]) && text[cursor] != u'>'
                && text[cursor] != u'/')
                ++cursor;
            const QString attributeName = text.mid(nameStart, cursor - nameStart);
            while (cursor < length && isSpace(text[cursor]))
                ++cursor;
            if (cursor >= length || text[cursor] != u'=')
                return std::nullopt;
            ++cursor;
            while (cursor < length && isSpace(text[cursor]))
                ++cursor;
            if (cursor >= length || (text[cursor] != u'"' && text[cursor] != u'\''))
                return std::nullopt;
            const QChar quote = text[cursor];
            // Only the same quote character ends the value, so the other kind of quote or a >
            // inside it is plain content.
            const qsizetype close = text.indexOf(quote, cursor + 1);
            if (close < 0)
                return std::nullopt;
            tag.attributes.append({ leading, attributeName, quote, text.mid(cursor + 1, close - cursor - 1) });
            leading.clear();
            cursor = close + 1;
        }
    }
    return std::nullopt;
}

std::optional<TWXMPDocument::Element> TWXMPDocument::element(const QString &qualifiedName) const
{
    const qsizetype open = xml.indexOf(u'<' + qualifiedName);
    if (open < 0)
        return std::nullopt;
    const qsizetype after = open + 1 + qualifiedName.size();
    // The name must end here, so a search for tw:AssetID does not accept an element called
    // tw:AssetIDs.
    if (after >= xml.size() || !(isSpace(xml[after]) || xml[after] == u'>' || xml[after] == u'/'))
        return std::nullopt;
    const qsizetype close = xml.indexOf(u'>', after);
    // A self-closing element has no text span to read or replace.
    if (close < 0 || xml[close - 1] == u'/')
        return std::nullopt;
    const qsizetype end = xml.indexOf(QStringLiteral("</") + qualifiedName + u'>', close + 1);
    if (end < 0)
        return std::nullopt;
    // For an 11-character name opening at 0, the > is at 12. With the text AB the end tag starts
    // at 15, giving start 13 and length 15 - 12 - 1 = 2.
    const Element found { close + 1, end - close - 1 };
    // A < in the span means child elements or other markup, which replacing the text would
    // destroy.
    if (QStringView(xml).mid(found.textStart, found.textLength).contains(u'<'))
        return std::nullopt;
    return found;
}

std::optional<QString> TWXMPDocument::elementText(const QString &qualifiedName) const
{
    const auto found = element(qualifiedName);
    if (!found)
        return std::nullopt;
    return xml.mid(found->textStart, found->textLength);
}

std::optional<QString> TWXMPDocument::replacingElementText(const QString &qualifiedName, const QString &text) const
{
    const auto found = element(qualifiedName);
    if (!found)
        return std::nullopt;
    QString edited = xml;
    // The text goes in as given, without escaping, so the caller must pass something valid as
    // element content.
    edited.replace(found->textStart, found->textLength, text);
    return edited;
}

QString TWXMPDocument::unescapeXML(const QString &value)
{
    if (!value.contains(u'&'))
        return value;
    QString decoded = value;
    decoded.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    decoded.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    decoded.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    decoded.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // Decoding the ampersand earlier would decode twice: "&amp;lt;" must become "&lt;", not "<".
    decoded.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return decoded;
}

std::optional<QString> TWXMPDocument::attributeValue(const QString &qualifiedName) const
{
    // An attribute that is present wins even with an empty value. A tag that could not be split up
    // counts as having no attributes, and the element is tried next.
    if (const auto tag = descriptionAttributes()) {
        for (const Attribute &attribute : tag->attributes) {
            if (attribute.name == qualifiedName)
                return unescapeXML(attribute.value);
        }
    }
    if (const auto text = elementText(qualifiedName))
        return unescapeXML(*text);
    return std::nullopt;
}

std::optional<QDateTime> TWXMPDocument::parseDate(const QString &text, const QTimeZone &zone)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Fractional seconds are first required, then forbidden. Text that passes neither way is read
    // as a local form, the one step that uses the zone.
    for (const auto fraction : { isodate::Fraction::Required, isodate::Fraction::Forbidden }) {
        if (auto date = isodate::parseInternetDateTime(trimmed, fraction))
            return date;
    }
    return isodate::parseLocalDateTime(trimmed, zone);
}

std::optional<QDateTime> TWXMPDocument::modifyDate(const QTimeZone &zone) const
{
    const auto value = attributeValue(QStringLiteral("xmp:ModifyDate"));
    if (!value)
        return std::nullopt;
    return parseDate(*value, zone);
}

std::optional<QUuid> TWXMPDocument::assetID() const
{
    const auto value = attributeValue(TWSchema::xmpAssetIDAttribute);
    if (!value)
        return std::nullopt;
    return TWAssetID::parseUUID(value->trimmed());
}

std::optional<QString> TWXMPDocument::settingAssetID(const QUuid &assetID) const
{
    const QString identity = TWAssetID::uuidText(assetID);
    if (auto edited = replacingElementText(TWSchema::xmpAssetIDAttribute, identity))
        return edited;
    auto tag = descriptionAttributes();
    if (!tag)
        return std::nullopt;

    // A new attribute copies the spacing of the existing ones. White space with a line break is
    // preferred over the first attribute's, so a tag with one attribute per line keeps that layout
    // even if its first attribute follows the name directly.
    QString leading = QStringLiteral("\n") + QString(16, u' ');
    if (!tag->attributes.isEmpty()) {
        leading = tag->attributes.first().leading;
        for (const Attribute &attribute : tag->attributes) {
            if (attribute.leading.contains(u'\n')) {
                leading = attribute.leading;
                break;
            }
        }
    }

    const auto named = [&](const QString &name) {
        return std::find_if(tag->attributes.begin(), tag->attributes.end(),
            [&](const Attribute &attribute) { return attribute.name == name; });
    };
    if (const auto existing = named(TWSchema::xmpAssetIDAttribute); existing != tag->attributes.end()) {
        existing->value = identity;
    } else {
        const QString declaration = QStringLiteral("xmlns:") + TWSchema::xmpPrefix;
        // Declaring the prefix twice in one tag would make the XML malformed. The lookup by name
        // also catches a declaration in this tag with white space before its equals sign, which
        // the text search misses.
        if (named(declaration) == tag->attributes.end() && !xml.contains(declaration + u'='))
            tag->attributes.append({ leading, declaration, u'"', TWSchema::xmpNamespaceURI });
        tag->attributes.append({ leading, TWSchema::xmpAssetIDAttribute, u'"', identity });
    }

    QString written = u'<' + tag->name;
    for (const Attribute &attribute : tag->attributes) {
        // Attributes can stand in the source with nothing between them; a space then separates
        // them.
        written += attribute.leading.isEmpty() ? QStringLiteral(" ") : attribute.leading;
        written += attribute.name + u'=' + attribute.quote + attribute.value + attribute.quote;
    }
    written += tag->selfClosing ? QStringLiteral("/>") : QStringLiteral(">");
    QString edited = xml;
    // The end is the index of the > itself, hence the + 1: a tag from 10 to 29 covers 20
    // characters.
    edited.replace(tag->start, tag->end - tag->start + 1, written);
    return edited;
}

TWXMPDocument::Resolution TWXMPDocument::resolve(
    const TWXMPDocument &local, const TWXMPDocument &remote, const QTimeZone &zone)
{
    if (local.digest() == remote.digest())
        return Resolution::identical;
    // The remote date is checked first, so the local copy stays when neither date is readable. It
    // also stays when both dates are equal.
    const auto remoteDate = remote.modifyDate(zone);
    if (!remoteDate)
        return Resolution::keepLocal;
    const auto localDate = local.modifyDate(zone);
    if (!localDate)
        return Resolution::takeRemote;
    return *remoteDate > *localDate ? Resolution::takeRemote : Resolution::keepLocal;
}

} // namespace fq
