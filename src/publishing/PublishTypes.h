// The values of gallery publishing: what kind of gallery, at what size, who may open it, how far
// each photo got, the error every publish completion carries, and one published gallery's entry.
#pragma once

#include "librarykit/TWPublishedGalleryRecord.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace fq {

enum class PublishedGalleryKind { webLink, iCloudShare, publicWeb };
enum class PublishDestination { iCloudShare, publicWeb };
enum class PublishSizeOption { web, fullRes, original };
enum class PublishLinkAccess { anyoneWithLink, invitedOnly };

QString rawValue(PublishedGalleryKind kind);
QString rawValue(PublishSizeOption size);
QString rawValue(PublishLinkAccess access);
std::optional<PublishedGalleryKind> publishedGalleryKind(const QString &raw);
std::optional<PublishSizeOption> publishSizeOption(const QString &raw);
std::optional<PublishLinkAccess> publishLinkAccess(const QString &raw);

// One photo's state during a publication.
struct PublishPhase {
    enum class Kind { waiting, exporting, uploading, done, failed };
    Kind kind = Kind::waiting;
    double fraction = 0; // uploading
    QString message; // failed

    static PublishPhase uploading(double fraction) { return { Kind::uploading, fraction, {} }; }
    static PublishPhase failed(QString message) { return { Kind::failed, 0, std::move(message) }; }
    bool operator==(const PublishPhase &) const = default;
};

struct PublishError {
    enum class Kind { network, underlying, notSignedIn, quotaExceeded, cancelled };
    Kind kind = Kind::underlying;
    std::optional<double> retryAfter; // network
    QString underlyingDescription; // underlying: the wrapped error's own description
    // underlying: the wrapped cloud error's number, 0 for errors of other kinds.
    int underlyingCode = 0;

    static PublishError network(std::optional<double> retryAfter = std::nullopt) { return { Kind::network, retryAfter, {}, 0 }; }
    static PublishError underlying(QString description, int code = 0) { return { Kind::underlying, {}, std::move(description), code }; }
    static PublishError notSignedIn() { return { Kind::notSignedIn, {}, {}, 0 }; }
    static PublishError quotaExceeded() { return { Kind::quotaExceeded, {}, {}, 0 }; }
    static PublishError cancelled() { return { Kind::cancelled, {}, {}, 0 }; }

    QString localizedDescription() const;
    bool operator==(const PublishError &) const = default;
};

// The service's own refusals, carried inside PublishError::underlying.
namespace PublishServiceError {
QString busy();
QString nothingToPublish();
QString shareWithoutURL();
QString wrongGeneration();
QString unknownParticipant(const QString &address);
QString nothingToMigrate();
} // namespace PublishServiceError

struct PublishedGalleryEntry {
    QString id;
    QString title;
    QStringList photoRecordNames;
    qint64 photoCount = 0;
    QDateTime createdAt;
    PublishSizeOption sizeOption = PublishSizeOption::web;
    QUrl link;
    PublishedGalleryKind kind = PublishedGalleryKind::webLink;
    std::optional<QString> zoneName;
    std::optional<PublishLinkAccess> linkAccess;
    std::optional<QStringList> sourcePaths;
    std::optional<QStringList> sourceAssetIDs;
    std::optional<QStringList> sourceNames;

    TWPublishedGalleryRecord::Match sourceMatch() const;

    // The object of the store's file; every key present is checked, and nothing is answered for
    // an object that breaks any rule.
    QJsonObject toJson() const;
    static std::optional<PublishedGalleryEntry> fromJson(const QJsonObject &object, QString *error = nullptr);

    bool operator==(const PublishedGalleryEntry &) const = default;
};

// The gallery title as stored: trimmed, "Untitled gallery" when nothing is left, at most 200
// user-perceived characters.
QString resolvedGalleryTitle(const QString &title);

// The web link base: the gateway's public address (a setting).
inline const QString galleryWebBaseKey = QStringLiteral("TWGalleryWebBaseURL");
inline const QString galleryWebBaseDefault = QStringLiteral("http://127.0.0.1:8470/gallery/");
QString galleryWebBase();
// The base with "g" = the record name and, in the development environment, "env=development".
QUrl galleryWebLink(const QString &recordName, const QString &base, bool production);
QUrl galleryWebLink(const QString &recordName);

// A link to this computer's own gateway (a loopback address), which opens nowhere else.
bool isThisComputerOnlyLink(const QUrl &link);
// What the program says of such a link wherever it gives one.
inline const QString thisComputerOnlyLinkNote = QStringLiteral(
    "This link opens only on this computer: the gallery gateway's address (Settings ▸ Cloud Library) is a local one.");

// A new record name or gallery id: a random UUID in upper-case canonical text.
QString newPublishRecordName();

} // namespace fq
