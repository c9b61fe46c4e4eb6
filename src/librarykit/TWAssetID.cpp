// Record names; see TWAssetID.h.
#include "librarykit/TWAssetID.h"

namespace fq {

namespace {

// 32 hexadecimal digits and 4 hyphens, without braces. parseRequestRecordName also uses it as the
// index that splits a request name.
constexpr qsizetype uuidTextLength = 36;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QString TWAssetID::uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// The shape is checked here because QUuid::fromString accepts other spellings, such as braces, and
// signals failure with a null UUID rather than an empty optional. Testing the length first keeps
// text[i] in range.
std::optional<QUuid> TWAssetID::parseUUID(QStringView text)
{
    if (text.size() != uuidTextLength)
        return std::nullopt;
    for (qsizetype i = 0; i < uuidTextLength; ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !isHexDigit(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString TWAssetID::makeRecordName(const QString &prefix, const QUuid &uuid)
{
    return prefix + uuidText(uuid);
}

std::optional<QUuid> TWAssetID::parseRecordName(const QString &recordName, const QString &prefix)
{
    if (!recordName.startsWith(prefix))
        return std::nullopt;
    return parseUUID(QStringView(recordName).mid(prefix.size()));
}

QString TWAssetID::requestRecordName(const QUuid &assetID, const QUuid &requesterDeviceID)
{
    return requestPrefix + uuidText(assetID) + QLatin1Char('-') + uuidText(requesterDeviceID);
}

std::optional<std::pair<QUuid, QUuid>> TWAssetID::parseRequestRecordName(const QString &recordName)
{
    if (!recordName.startsWith(requestPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(recordName).mid(requestPrefix.size());
    // Both UUIDs contain hyphens, so the joining one is found by position, not by search: 36 + 1 +
    // 36 makes 73 characters, with the joint at index 36. The length test must come first, since
    // it keeps that index in range.
    if (rest.size() != 2 * uuidTextLength + 1 || rest[uuidTextLength] != u'-')
        return std::nullopt;
    const auto asset = parseUUID(rest.left(uuidTextLength));
    const auto requester = parseUUID(rest.mid(uuidTextLength + 1));
    if (!asset || !requester)
        return std::nullopt;
    return std::pair { *asset, *requester };
}

std::optional<QString> TWAssetID::parseGalleryRecordName(const QString &recordName)
{
    // A bare "gallery-" is refused, although galleryRecordName builds it from an empty identifier.
    if (!recordName.startsWith(galleryPrefix) || recordName.size() == galleryPrefix.size())
        return std::nullopt;
    return recordName.mid(galleryPrefix.size());
}

} // namespace fq
