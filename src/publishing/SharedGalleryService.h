// The receiving side of a shared gallery: accepting a share of the program's cloud container,
// reading its gallery with every photo's thumbnail, and downloading one photo's full image into a
// private folder.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/Expected.h"
#include "platform/cloud/CloudContainer.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

struct SharedPhoto {
    CloudRecordID id;
    QString filename;
    qint64 sortOrder = 0;
    qint64 width = 0;
    qint64 height = 0;
    qint64 byteSize = 0;
    std::optional<QDateTime> captureDate;
    std::optional<QByteArray> thumbnailData;
    bool operator==(const SharedPhoto &) const = default;
};

struct SharedGallery {
    CloudRecordZoneID zoneID;
    CloudDatabase::Scope scope = CloudDatabase::Scope::Shared;
    QString title;
    QList<SharedPhoto> photos; // ascending by sortOrder, equal ones in the order they were read
};

namespace SharedGalleryError {
QString noGalleryInZone();
QString noImage();
} // namespace SharedGalleryError

// The blocking calls wait for the cloud layer: run them off the main thread (the asynchronous
// forms do). Their failures are descriptions to show.
class SharedGalleryService
{
public:
    struct Opened {
        CloudRecordZoneID zoneID;
        CloudDatabase::Scope scope = CloudDatabase::Scope::Shared;
    };
    using AcceptCompletion = std::function<void(Expected<void, QString> result)>;

    struct Environment {
        // The program's container; nullptr while no cloud library is available.
        std::function<CloudContainer *()> container;
        std::function<void(const QString &line)> log; // the default is the buffered program log
        QString downloadFolder; // empty: a private folder in the temporary directory
    };

    explicit SharedGalleryService(Environment environment);
    static SharedGalleryService &shared();
    // The environment of the shared service; set once by the program's assembly.
    static void setSharedEnvironment(Environment environment);

    Expected<Opened, QString> acceptShare(const CloudShareMetadata &metadata);
    Expected<SharedGallery, QString> fetchGallery(const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope);
    // The local copy's path: "TWShared-", the record name, "-" and the file name.
    Expected<QString, QString> downloadImage(const SharedPhoto &photo, CloudDatabase::Scope scope);

    // The same off the main thread; `completion` runs on a later main-queue turn.
    void accept(const CloudShareMetadata &metadata, AcceptCompletion completion);
    void acceptShare(const CloudShareMetadata &metadata, std::function<void(Expected<Opened, QString>)> completion);
    void fetchGallery(const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope,
        std::function<void(Expected<SharedGallery, QString>)> completion);
    void downloadImage(
        const SharedPhoto &photo, CloudDatabase::Scope scope, std::function<void(Expected<QString, QString>)> completion);

    // The error's description, followed by a hint while the development environment is used.
    static QString describeAcceptError(const QString &error);
    // The name a download of the photo gets: each part cut to a plain last component.
    static QString downloadFileName(const SharedPhoto &photo);
    // `claimedName` with the extension of what the file at `path` holds: the sender's own when it
    // names that kind of picture, else the kind's usual one, and ".bin" for what is no picture,
    // so that nothing is opened as the kind of file its sender said it was.
    static QString receivedFileName(const QString &claimedName, const QString &path);
    // Larger thumbnails are not read (a 512-pixel JPEG is far smaller).
    static constexpr qint64 largestThumbnailBytes = 4 << 20;

private:
    CloudContainer *container() const;
    CloudDatabase &database(CloudContainer &container, CloudDatabase::Scope scope) const;
    Expected<QString, QString> downloadFolder();
    void log(const QString &line) const;

    Environment m_environment;
    QString m_downloadFolder;
};

} // namespace fq
