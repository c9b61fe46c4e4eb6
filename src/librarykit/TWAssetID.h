// Record names of the cloud library: a prefix per kind of record and the identifier, with one
// builder and one parser per kind. A name of one kind never parses as another.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QUuid>

#include <optional>
#include <utility>

namespace fq {

class TWAssetID
{
public:
    TWAssetID() = delete;

    static inline const QString assetPrefix = QStringLiteral("asset-");
    static inline const QString folderPrefix = QStringLiteral("folder-");
    static inline const QString proxyPrefix = QStringLiteral("proxy-");
    static inline const QString historyPrefix = QStringLiteral("history-");
    static inline const QString galleryPrefix = QStringLiteral("gallery-");
    static inline const QString requestPrefix = QStringLiteral("origreq-");
    static inline const QString payloadPrefix = QStringLiteral("orig-");

    // A UUID's canonical text: 36 characters, upper-case hexadecimal digits in groups of 8, 4, 4,
    // 4 and 12 joined by "-".
    static QString uuidText(const QUuid &uuid);
    // Reads exactly that form, with hexadecimal digits of either case; nothing for anything else.
    static std::optional<QUuid> parseUUID(QStringView text);

    // The prefix followed by the UUID's canonical text.
    static QString makeRecordName(const QString &prefix, const QUuid &uuid);
    // The UUID that makes up the whole rest of the name after the prefix (letter case counts).
    static std::optional<QUuid> parseRecordName(const QString &recordName, const QString &prefix);

    static QString assetRecordName(const QUuid &assetID) { return makeRecordName(assetPrefix, assetID); }
    static QString folderRecordName(const QUuid &folderID) { return makeRecordName(folderPrefix, folderID); }
    static QString proxyRecordName(const QUuid &assetID) { return makeRecordName(proxyPrefix, assetID); }
    static QString historyRecordName(const QUuid &assetID) { return makeRecordName(historyPrefix, assetID); }
    static QString payloadRecordName(const QUuid &assetID) { return makeRecordName(payloadPrefix, assetID); }
    static std::optional<QUuid> parseAssetRecordName(const QString &name) { return parseRecordName(name, assetPrefix); }
    static std::optional<QUuid> parseFolderRecordName(const QString &name) { return parseRecordName(name, folderPrefix); }
    static std::optional<QUuid> parseProxyRecordName(const QString &name) { return parseRecordName(name, proxyPrefix); }
    static std::optional<QUuid> parseHistoryRecordName(const QString &name) { return parseRecordName(name, historyPrefix); }
    static std::optional<QUuid> parsePayloadRecordName(const QString &name) { return parseRecordName(name, payloadPrefix); }

    // "origreq-", the asset UUID's text, "-" and the requester device UUID's text (81 characters).
    static QString requestRecordName(const QUuid &assetID, const QUuid &requesterDeviceID);
    // The asset and requester device UUIDs of a request name.
    static std::optional<std::pair<QUuid, QUuid>> parseRequestRecordName(const QString &recordName);

    // "gallery-" and the gallery identifier unchanged.
    static QString galleryRecordName(const QString &galleryID) { return galleryPrefix + galleryID; }
    // The non-empty rest after "gallery-", unchanged.
    static std::optional<QString> parseGalleryRecordName(const QString &recordName);
};

} // namespace fq
