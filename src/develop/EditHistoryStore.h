// The per-image edit history: past develop-settings records kept as version files (with optional
// pictures) in "<Application Support>/EditHistory", keyed by the image's library AssetID when it
// has one, else by a hash of its path; a path-keyed history moves to the AssetID key once the
// image gains one, and one kept under the sidecar's AssetID is copied to the library's.
#pragma once

#include "develop/DevelopSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <functional>
#include <optional>
#include <vector>

namespace fq::RawEditHistory {

inline constexpr int maxVersions = 20;

// One version file: {"savedAt": ISO 8601 in whole seconds, "payload": record, "origin"?}.
struct StoredVersion {
    QDateTime savedAt;
    RawDevelopClipboard::Payload payload;
    std::optional<QString> origin;

    json::Value toJSON() const;
    // Pretty-printed, sorted keys; nothing when a number is not finite.
    std::optional<QByteArray> encoded() const;
    static std::optional<StoredVersion> fromJSONBytes(
        const QByteArray &bytes, QString *error = nullptr);
};

// A listed version.
struct Version {
    QDateTime savedAt;
    RawDevelopClipboard::Payload payload;
    std::optional<QString> origin;
    QString url;
    std::optional<QString> thumbnailURL;
};

// The sync's lookup of an image's AssetID (installed at its start); until then, and for images
// it does not know, the sidecar's.
inline LaunchHook<std::optional<QUuid>(const QString &imageURL)> assetIDResolver;
// Told after versions of an AssetID-keyed history were recorded or merged.
inline LaunchHook<void(const QUuid &assetID)> historyDidChange;

// "com.fenquill.editHistory" (recordings, reverts) and "com.fenquill.editHistory.thumbs".
DispatchQueue queue();
DispatchQueue thumbnailQueue();

// The image's settings as its sidecar holds them now (the default record without any).
RawDevelopClipboard::Payload currentPayload(const QString &imageURL);

std::optional<QUuid> assetID(const QString &imageURL);
std::optional<QUuid> readAssetIDFromSidecar(const QString &imageURL);

QString historyRoot();
QString assetFolder(const QUuid &assetID);
QString pathKeyedFolder(const QString &imageURL);
// The AssetID folder (after migrating the path-keyed one into it), else the path-keyed folder.
QString historyFolder(const QString &imageURL);

// Runs on queue(): callers enqueue it there.
void recordVersion(const QString &imageURL, const QDateTime &savedAt,
    const RawDevelopClipboard::Payload &payload,
    const std::optional<QString> &origin = std::nullopt,
    const std::optional<QImage> &picture = std::nullopt);

// Newest first.
std::vector<Version> versions(const QString &imageURL);
std::vector<StoredVersion> storedVersions(const QUuid &assetID);

void scheduleThumbnailRerender(const QString &imageURL);
void moveHistory(const QString &oldURL, const QString &newURL);

// The AssetID folder of the image after the histories kept under its older keys joined it.
QString rekeyedAssetFolder(const QString &imageURL, const QUuid &id);
void migrateFolder(const QString &source, const QString &destination);
// Once the library keys the image by its own AssetID, the versions kept under the sidecar's
// AssetID are copied to that key (once per image and run); how many.
int adoptSidecarKeyedHistory(const QString &imageURL, const QUuid &id);
QString versionFileURL(const QString &folder, const QDateTime &savedAt);
void prune(const QString &folder);

// The version files of a folder ("*.json", no hidden files), by name.
QStringList versionFiles(const QString &folder);

// Test seams: forget the memo and marks; replace the entry move used by migrations.
void resetForTesting();
void setMoveEntryForTesting(std::function<bool(const QString &from, const QString &to)> move);

} // namespace fq::RawEditHistory
