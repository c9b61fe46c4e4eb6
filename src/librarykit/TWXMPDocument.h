// One XMP packet handled as text, never parsed into the XMP data model and never rewritten beyond
// what is asked: the digest of the exact text, one attribute of the description element, the
// packet's modification date and library identity, stamping that identity, and the newest-wins
// decision between a local and a remote copy.
#pragma once

#include "librarykit/TWFileError.h"
#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

// A plain value; every operation is a pure function of its inputs (readText reads one file).
class TWXMPDocument
{
public:
    // One attribute of the description start tag, exactly as written.
    struct Attribute {
        QString leading; // the white space before the name
        QString name; // the qualified name as written
        QChar quote; // '"' or '\''
        QString value; // undecoded

        bool operator==(const Attribute &) const = default;
    };

    enum class Resolution { takeRemote, keepLocal, identical };

    QString xml;

    TWXMPDocument() = default;
    explicit TWXMPDocument(QString text)
        : xml(std::move(text))
    { }

    // The file's text: UTF-8, else ISO Latin-1.
    static Expected<QString, TWFileError> readText(const QString &path);

    // SHA-256 of the text's UTF-8 form, 64 lower-case hexadecimal digits; nothing is normalised.
    QString digest() const;
    // Two lower-case hexadecimal digits per digest byte.
    static QString hexDigest(const QByteArray &digest);

    // The decoded value of the first description element's attribute, else the decoded text of
    // the element of that name; nothing when neither is there.
    std::optional<QString> attributeValue(const QString &qualifiedName) const;
    // "xmp:ModifyDate" as a date; zone-less forms are read in the given zone (the system's).
    std::optional<QDateTime> modifyDate(const QTimeZone &zone = QTimeZone::systemTimeZone()) const;
    // ISO 8601 with a zone (with or without fractional seconds), else the local forms
    // "yyyy-MM-ddTHH:mm:ss.SSS", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm" and "yyyy-MM-dd" in the
    // given zone; surrounding white space is ignored.
    static std::optional<QDateTime> parseDate(const QString &text, const QTimeZone &zone = QTimeZone::systemTimeZone());
    // The UUID in "tw:AssetID", trimmed, in either case.
    std::optional<QUuid> assetID() const;
    // The packet with the identity stamped: the element's text when it has one, else the
    // description tag's attribute (declaring the namespace when the packet does not). Nothing when
    // the packet has no place for it.
    std::optional<QString> settingAssetID(const QUuid &assetID) const;

    // Identical texts; else the remote copy wins only with a readable date strictly later than
    // the local one, or when only the remote copy has a readable date.
    static Resolution resolve(const TWXMPDocument &local, const TWXMPDocument &remote,
        const QTimeZone &zone = QTimeZone::systemTimeZone());

    // Decodes the five predefined entities, "&amp;" last; numeric references stay as written.
    static QString unescapeXML(const QString &value);

    bool operator==(const TWXMPDocument &) const = default;

private:
    struct DescriptionTag {
        QString name;
        qsizetype start = 0; // the "<"
        qsizetype end = 0; // the ">"
        bool selfClosing = false;
        QList<Attribute> attributes;
    };
    struct Element {
        qsizetype textStart = 0;
        qsizetype textLength = 0;
    };

    std::optional<DescriptionTag> descriptionAttributes() const;
    std::optional<Element> element(const QString &qualifiedName) const;
    std::optional<QString> elementText(const QString &qualifiedName) const;
    std::optional<QString> replacingElementText(const QString &qualifiedName, const QString &text) const;
};

} // namespace fq
