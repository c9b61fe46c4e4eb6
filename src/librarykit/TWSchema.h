// The cloud library's vocabulary, a wire format shared with every device of the user and with the
// people folders are shared with: record types, field keys, limits, zone names and their rules,
// and the program's own XMP namespace. Every text is fixed as written, letter case included.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

class TWSchema
{
public:
    TWSchema() = delete;

    // The program's own cloud container, used by library sync and publishing.
    static inline const QString containerIdentifier = QStringLiteral("iCloud.com.fenquill.library");

    // Every record carries it under "schemaVersion"; a record without one reads as version 1.
    static constexpr qint64 currentVersion = 1;

    struct RecordType {
        static inline const QString folder = QStringLiteral("TWFolder");
        static inline const QString asset = QStringLiteral("TWAsset");
        static inline const QString assetProxy = QStringLiteral("TWAssetProxy");
        static inline const QString assetHistory = QStringLiteral("TWAssetHistory");
        static inline const QString publishedGallery = QStringLiteral("TWPublishedGallery");
        static inline const QString originalRequest = QStringLiteral("TWOriginalRequest");
        static inline const QString originalPayload = QStringLiteral("TWOriginalPayload");
    };

    struct FolderField {
        static inline const QString displayName = QStringLiteral("displayName");
        static inline const QString displayPath = QStringLiteral("displayPath");
        static inline const QString macPath = QStringLiteral("macPath");
        static inline const QString rootName = QStringLiteral("rootName");
        static inline const QString deviceID = QStringLiteral("deviceID");
        static inline const QString deviceName = QStringLiteral("deviceName");
        static inline const QString thumbnail = QStringLiteral("thumbnail");
        static inline const QString photoCount = QStringLiteral("photoCount");
        static inline const QString totalBytes = QStringLiteral("totalBytes");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    // Separates the components of device paths, display paths and folder tree paths.
    static inline const QString pathSeparator = QStringLiteral("/");

    struct AssetField {
        static inline const QString folderRef = QStringLiteral("folderRef");
        static inline const QString fileName = QStringLiteral("fileName");
        static inline const QString relativePath = QStringLiteral("relativePath");
        static inline const QString macRootPath = QStringLiteral("macRootPath");
        static inline const QString deviceID = QStringLiteral("deviceID");
        static inline const QString byteSize = QStringLiteral("byteSize");
        static inline const QString fileModifiedAt = QStringLiteral("fileModifiedAt");
        static inline const QString contentFingerprint = QStringLiteral("contentFingerprint");
        static inline const QString pixelWidth = QStringLiteral("pixelWidth");
        static inline const QString pixelHeight = QStringLiteral("pixelHeight");
        static inline const QString captureDate = QStringLiteral("captureDate");
        static inline const QString rating = QStringLiteral("rating");
        static inline const QString label = QStringLiteral("label");
        static inline const QString thumb = QStringLiteral("thumb");
        static inline const QString thumb256 = QStringLiteral("thumb256");
        static inline const QString thumb1024 = QStringLiteral("thumb1024");
        static inline const QString thumb2048 = QStringLiteral("thumb2048");
        static inline const QString hasProxy = QStringLiteral("hasProxy");
        static inline const QString xmpContent = QStringLiteral("xmpContent");
        static inline const QString xmpAsset = QStringLiteral("xmpAsset");
        static inline const QString xmpModifiedAt = QStringLiteral("xmpModifiedAt");
        static inline const QString xmpWriterDevice = QStringLiteral("xmpWriterDevice");
        static inline const QString xmpSetAside = QStringLiteral("xmpSetAside");
        static inline const QString xmpBaseDigest = QStringLiteral("xmpBaseDigest");
        static inline const QString searchTags = QStringLiteral("searchTags");
        static inline const QString searchTagScores = QStringLiteral("searchTagScores");
        static inline const QString ocrText = QStringLiteral("ocrText");
        static inline const QString faceCount = QStringLiteral("faceCount");
        static inline const QString visionVersion = QStringLiteral("visionVersion");
        static inline const QString visionDevice = QStringLiteral("visionDevice");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    struct AssetProxyField {
        static inline const QString assetID = QStringLiteral("assetID");
        static inline const QString proxy = QStringLiteral("proxy");
        static inline const QString proxyLongEdge = QStringLiteral("proxyLongEdge");
        static inline const QString proxyIsHDR = QStringLiteral("proxyIsHDR");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    struct AssetHistoryField {
        static inline const QString assetID = QStringLiteral("assetID");
        static inline const QString versions = QStringLiteral("versions");
        static inline const QString versionCount = QStringLiteral("versionCount");
        static inline const QString latestVersionAt = QStringLiteral("latestVersionAt");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    // The edit history keeps at most this many versions, and drops the oldest while the JSON text
    // of "versions" is longer than historyMaxBytes UTF-8 bytes (unless one version is left).
    static constexpr qsizetype historyMaxVersions = 20;
    static constexpr qsizetype historyMaxBytes = 409600;

    struct PublishedGalleryField {
        static inline const QString galleryID = QStringLiteral("galleryID");
        static inline const QString title = QStringLiteral("title");
        static inline const QString link = QStringLiteral("link");
        static inline const QString photoCount = QStringLiteral("photoCount");
        static inline const QString photoRecordNames = QStringLiteral("photoRecordNames");
        static inline const QString createdAt = QStringLiteral("createdAt");
        static inline const QString kind = QStringLiteral("kind");
        static inline const QString sizeOption = QStringLiteral("sizeOption");
        static inline const QString zoneName = QStringLiteral("zoneName");
        static inline const QString linkAccess = QStringLiteral("linkAccess");
        static inline const QString sourcePaths = QStringLiteral("sourcePaths");
        static inline const QString sourceAssetIDs = QStringLiteral("sourceAssetIDs");
        static inline const QString sourceNames = QStringLiteral("sourceNames");
        static inline const QString publisherDeviceID = QStringLiteral("publisherDeviceID");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    struct OriginalRequestField {
        static inline const QString assetID = QStringLiteral("assetID");
        static inline const QString requesterDeviceID = QStringLiteral("requesterDeviceID");
        static inline const QString requesterName = QStringLiteral("requesterName");
        static inline const QString fileName = QStringLiteral("fileName");
        static inline const QString requestedAt = QStringLiteral("requestedAt");
        static inline const QString state = QStringLiteral("state");
        static inline const QString decidedAt = QStringLiteral("decidedAt");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    struct OriginalPayloadField {
        static inline const QString assetID = QStringLiteral("assetID");
        static inline const QString original = QStringLiteral("original");
        static inline const QString fileName = QStringLiteral("fileName");
        static inline const QString byteSize = QStringLiteral("byteSize");
        static inline const QString uploaderDeviceID = QStringLiteral("uploaderDeviceID");
        static inline const QString requesterDeviceID = QStringLiteral("requesterDeviceID");
        static inline const QString uploadedAt = QStringLiteral("uploadedAt");
        static inline const QString schemaVersion = QStringLiteral("schemaVersion");
    };

    // Seconds after its "uploadedAt" at which an original payload record has expired.
    static constexpr double originalPayloadLifetime = 604800.0;
    // The largest sidecar text, in UTF-8 bytes, that travels inline in "xmpContent".
    static constexpr qsizetype inlineXMPLimit = 512000;
    // The most UTF-8 bytes of "ocrText" an asset record carries.
    static constexpr qsizetype ocrTextLimit = 4096;

    // The program's own XMP namespace; the same text the XMP layer declares for the prefix "tw".
    static inline const QString xmpNamespaceURI = QStringLiteral("http://ns.fenquill.com/tw/1.0/");
    static inline const QString xmpPrefix = QStringLiteral("tw");
    static inline const QString xmpAssetIDAttribute = QStringLiteral("tw:AssetID");

    static inline const QString mainZoneName = QStringLiteral("TarnwickLibrary");
    static inline const QString proxiesZoneSuffix = QStringLiteral("-proxies");
    static inline const QString mainProxiesZoneName = QStringLiteral("TarnwickLibrary-proxies");
    static inline const QString sharedZonePrefix = QStringLiteral("shared-");

    // "shared-" and the folder UUID's upper-case text: the zone of a newly shared folder tree.
    static QString makeSharedZoneName(const QUuid &folderID);
    // The folder UUID of a shared zone's name, or nothing for any other name.
    static std::optional<QUuid> shareFolderID(const QString &zoneName);
    // True exactly for "shared-" followed by a valid UUID text.
    static bool isSharedZoneName(const QString &zoneName);
    // True when the name ends with "-proxies".
    static bool isProxiesZoneName(const QString &zoneName);
    // The zone that holds the proxy (and original payload) records beside the given zone: a shared
    // zone itself, a proxies zone itself, any other zone's name followed by "-proxies".
    static QString proxiesZoneName(const QString &zoneName);
    // The same rule without the exception for shared zones.
    static QString companionProxiesZoneName(const QString &zoneName);
};

} // namespace fq
