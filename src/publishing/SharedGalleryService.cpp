// Received galleries; see SharedGalleryService.h.
#include "publishing/SharedGalleryService.h"

#include "platform/dispatch/DispatchQueue.h"
#include "publishing/GalleryRecords.h"
#include "publishing/PublishTypes.h"
#include "sync/CloudEnvironment.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace fq {

namespace SharedGalleryError {
// Opens galleries that were shared by link: accepts the invitation, reads the gallery's records
// from its zone and downloads single pictures into a local folder. acceptShare yields the zone and
// scope that fetchGallery needs, and downloadImage takes a photo of that gallery with the same
// scope. Each of these has a blocking form that returns a value or an error text, and a form with
// a completion that runs the blocking one on a worker queue and reports on the main thread.
// Workers share the cached download folder, which is guarded by a lock.
QString noGalleryInZone()
{
    return QStringLiteral("This gallery isn't available any more — the person who shared it may have removed it.");
}
QString noImage() { return QStringLiteral("This photo couldn't be downloaded."); }
} // namespace SharedGalleryError

namespace {

// Held inside a function so that it is built on first use, whatever the order in which the
// program's static objects are set up. It is null until setSharedEnvironment is called, and
// shared() then uses a default Environment.
std::unique_ptr<SharedGalleryService::Environment> &sharedGalleryEnvironment()
{
    static std::unique_ptr<SharedGalleryService::Environment> environment;
    return environment;
}

// Hands a result computed off the main thread back to it.
template <class Result> void receivedOffMain(std::function<Result()> work, std::function<void(Result)> completion)
{
    // Both functions are moved into the task, and completion is copied on into the main thread's
    // one, so nothing refers to the caller's stack after this returns. The work may block; the
    // completion may touch windows.
    DispatchQueue::global(QoS::UserInitiated).async([work = std::move(work), completion = std::move(completion)] {
        Result result = work();
        DispatchQueue::main().async([completion, result = std::move(result)] { completion(result); });
    });
}

QString noCloudLibrary() { return QStringLiteral("The cloud library isn't available on this computer."); }

// A plain last path component: no separators, never "." or "..", never empty.
QString plainComponent(QString text)
{
    // The check for empty, "." and ".." comes last because removing characters can produce one of
    // them: a dot followed by a null character becomes "." and then "_".
    text.replace(u'/', u'_');
    text.replace(u'\\', u'_');
    text.remove(QChar(0));
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QStringLiteral("_");
    return text;
}

std::optional<qint64> sharedInteger(const CloudRecord &record, const QString &key)
{
    const CloudValue *value = record.value(key);
    // A value of another type counts as missing, and the caller's default applies.
    return value && value->type() == CloudValue::Type::Int64 ? value->toInt64() : std::nullopt;
}

std::optional<QString> sharedAssetFile(const CloudRecord &record, const QString &key)
{
    const CloudValue *value = record.value(key);
    // A missing key, a value that is not an asset and an asset without a local file all end as
    // nullopt, so callers have one case to handle.
    const auto asset = value ? value->toAsset() : std::nullopt;
    return asset ? asset->fileURL : std::nullopt;
}

SharedPhoto sharedPhoto(const CloudRecord &record)
{
    SharedPhoto photo;
    photo.id = record.recordID();
    if (const auto thumb = sharedAssetFile(record, QStringLiteral("thumb"))) {
        QFile file(*thumb);
        // The limit is checked twice. Reading asks for one byte more than allowed, so a file that
        // grew after the first check shows itself by that extra byte and is dropped, not cut
        // short; with a limit of 100, 101 bytes come back. The photo then simply has no thumbnail
        // data.
        if (file.open(QIODevice::ReadOnly) && file.size() <= SharedGalleryService::largestThumbnailBytes) {
            QByteArray bytes = file.read(SharedGalleryService::largestThumbnailBytes + 1);
            if (bytes.size() <= SharedGalleryService::largestThumbnailBytes)
                photo.thumbnailData = std::move(bytes);
        }
    }
    const CloudValue *filename = record.value(QStringLiteral("filename"));
    const auto name = filename ? filename->toString() : std::nullopt;
    // The record's name stands in for a missing filename. Missing numbers become 0 below, so a
    // width, height or size of 0 can mean unknown, and a photo without a sortOrder sorts among the
    // zeros.
    photo.filename = name ? *name : record.recordID().recordName;
    photo.sortOrder = sharedInteger(record, QStringLiteral("sortOrder")).value_or(0);
    photo.width = sharedInteger(record, QStringLiteral("width")).value_or(0);
    photo.height = sharedInteger(record, QStringLiteral("height")).value_or(0);
    photo.byteSize = sharedInteger(record, QStringLiteral("byteSize")).value_or(0);
    if (const CloudValue *date = record.value(QStringLiteral("captureDate")))
        photo.captureDate = date->toDate();
    return photo;
}

} // namespace

SharedGalleryService::SharedGalleryService(Environment environment)
    : m_environment(std::move(environment))
{ }

SharedGalleryService &SharedGalleryService::shared()
{
    // Made on first use and never deleted, so tasks that hold this stay valid while the program
    // runs. The environment is copied at that moment: setSharedEnvironment has to come before the
    // first call, since a later one does not reach this object.
    static SharedGalleryService *service = [] {
        auto &environment = sharedGalleryEnvironment();
        return new SharedGalleryService(environment ? *environment : Environment {});
    }();
    return *service;
}

void SharedGalleryService::setSharedEnvironment(Environment environment)
{
    sharedGalleryEnvironment() = std::make_unique<Environment>(std::move(environment));
}

CloudContainer *SharedGalleryService::container() const
{
    // Null stands for no cloud library; the blocking functions test for it before they call
    // database, which needs a real container.
    return m_environment.container ? m_environment.container() : nullptr;
}

CloudDatabase &SharedGalleryService::database(CloudContainer &container, CloudDatabase::Scope scope) const
{
    switch (scope) {
    case CloudDatabase::Scope::Public:
        return container.publicCloudDatabase();
    case CloudDatabase::Scope::Private:
        return container.privateCloudDatabase();
    case CloudDatabase::Scope::Shared:
        break;
    }
    return container.sharedCloudDatabase();
}

void SharedGalleryService::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

Expected<SharedGalleryService::Opened, QString> SharedGalleryService::acceptShare(const CloudShareMetadata &metadata)
{
    // The share's own record names the zone unless its zone name is empty; then the metadata's
    // zone is taken.
    const CloudRecordZoneID zoneID = metadata.share.recordID().zoneID.zoneName.isEmpty() ? metadata.zoneID
                                                                                        : metadata.share.recordID().zoneID;
    // One's own gallery lies in the private database, so there is nothing to accept and this
    // branch makes no cloud call. Only the zone's name is passed on, which leaves the rest of the
    // zone ID at its defaults.
    if (metadata.participantRole == CloudShareParticipant::Role::Owner) {
        log(QStringLiteral("🔗 SHARE: link della MIA galleria (") + zoneID.zoneName + QStringLiteral(") — la leggo dal database privato"));
        return Opened { CloudRecordZoneID { zoneID.zoneName }, CloudDatabase::Scope::Private };
    }
    QString owner = metadata.ownerIdentityNameComponents ? metadata.ownerIdentityNameComponents->formatted() : QString();
    if (owner.isEmpty())
        owner = QStringLiteral("qualcuno");
    log(QStringLiteral("🔗 SHARE: accetto la condivisione ") + zoneID.zoneName + QStringLiteral(" di ") + owner);
    CloudContainer *cloud = container();
    if (!cloud)
        return makeUnexpected(noCloudLibrary());
    const auto accepted = cloud->acceptShare(metadata);
    if (!accepted)
        return makeUnexpected(accepted.error().localizedDescription());
    return Opened { metadata.zoneID, CloudDatabase::Scope::Shared };
}

Expected<SharedGallery, QString> SharedGalleryService::fetchGallery(const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope)
{
    CloudContainer *cloud = container();
    if (!cloud)
        return makeUnexpected(noCloudLibrary());
    CloudDatabase &source = database(*cloud, scope);
    // Every record of the zone as it stands now, in the order the feed first named it.
    QList<CloudRecord> records;
    // Index in records by record name. Slots never move, so the indexes stay good: if the feed
    // names A, B, A again and then deletes B, slot 0 holds the newer A and slot 1 a blank record.
    // The picks by record type further down rely on a blank matching neither type.
    QHash<QString, qsizetype> positions;
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        const auto page = source.fetchZoneChanges(zoneID, token);
        if (!page)
            return makeUnexpected(page.error().localizedDescription());
        for (const CloudRecordChange &change : page->changes) {
            const QString name = change.recordID.recordName;
            const auto known = positions.constFind(name);
            if (change.isDeletion()) {
                if (known != positions.constEnd())
                    records[*known] = CloudRecord();
                continue;
            }
            if (known != positions.constEnd()) {
                records[*known] = *change.record;
                continue;
            }
            positions.insert(name, records.size());
            records.append(*change.record);
        }
        // Each page continues from the token of the one before. An error on any page fails the
        // whole read, so a half-read gallery is never returned.
        token = page->token;
        if (!page->moreComing)
            break;
    }
    // The search waits for the last page because a later change can replace or delete the gallery
    // record. Photos left without one are reported as a gallery no longer available.
    const auto gallery = std::find_if(records.cbegin(), records.cend(),
        [](const CloudRecord &record) { return record.recordType() == GalleryRecords::galleryType; });
    if (gallery == records.cend())
        return makeUnexpected(SharedGalleryError::noGalleryInZone());
    SharedGallery result;
    result.zoneID = zoneID;
    result.scope = scope;
    const CloudValue *title = gallery->value(QStringLiteral("title"));
    const auto titleText = title ? title->toString() : std::nullopt;
    result.title = titleText ? *titleText : QStringLiteral("Untitled gallery");
    for (const CloudRecord &record : std::as_const(records)) {
        if (record.recordType() == GalleryRecords::photoType)
            result.photos.append(sharedPhoto(record));
    }
    // The sort is stable, so photos of equal order stay as the feed had them: 2, 0, 2 becomes 0
    // and then the two 2s in their old sequence.
    std::stable_sort(result.photos.begin(), result.photos.end(),
        [](const SharedPhoto &a, const SharedPhoto &b) { return a.sortOrder < b.sortOrder; });
    log(QStringLiteral("🔗 SHARE: galleria “%1” letta — %2 foto").arg(result.title).arg(result.photos.size()));
    return result;
}

QString SharedGalleryService::downloadFileName(const SharedPhoto &photo)
{
    // Both names come from the cloud record, so each is cut to its last path component before
    // cleaning. Record "p7" with filename "trip/IMG_1.JPG" gives "TWShared-p7-IMG_1.JPG"; the
    // record's name keeps apart photos that share a filename.
    return QStringLiteral("TWShared-") + plainComponent(QFileInfo(photo.id.recordName).fileName()) + QStringLiteral("-")
        + plainComponent(QFileInfo(photo.filename).fileName());
}

QString SharedGalleryService::receivedFileName(const QString &claimedName, const QString &path)
{
    // The kinds of picture a gallery holds, by what their bytes say, with the extensions each may
    // go by; camera raws are TIFF inside.
    static const QHash<QByteArray, QStringList> kinds {
        { "jpeg", { "jpg", "jpeg", "jpe" } },
        { "png", { "png" } },
        { "gif", { "gif" } },
        { "webp", { "webp" } },
        { "bmp", { "bmp" } },
        { "heif", { "heic", "heif" } },
        { "tiff", { "tif", "tiff", "dng", "nef", "nrw", "cr2", "arw", "srf", "sr2", "orf", "pef", "srw", "erf", "3fr", "iiq", "mef", "mos" } },
    };
    QFile file(path);
    // imageFormat goes by the content and knows only the formats Qt has image plugins for. A file
    // that cannot be opened or recognised leaves kind empty and gets ".bin".
    QByteArray kind;
    if (file.open(QIODevice::ReadOnly))
        kind = QImageReader::imageFormat(&file).toLower();
    // One format can be reported under more than one name; these lines bring the variants to the
    // keys used in kinds.
    if (kind == "jpg")
        kind = "jpeg";
    else if (kind == "tif")
        kind = "tiff";
    else if (kind == "heic")
        kind = "heif";
    const QFileInfo claimed(claimedName);
    // Only the last extension is dropped: "a.b.png" gives "a.b". A name such as ".png" has an
    // empty base, so the whole name is kept instead.
    const QString base = claimed.completeBaseName().isEmpty() ? claimed.fileName() : claimed.completeBaseName();
    const auto found = kinds.constFind(kind);
    if (found == kinds.constEnd())
        return base + QStringLiteral(".bin");
    // A fitting extension leaves the name untouched, capitals included: TIFF bytes in "IMG_1.NEF"
    // keep it. JPEG bytes in "IMG_1.HEIC" become "IMG_1.jpg", as the first extension of a row is
    // the one given out.
    if (found->contains(claimed.suffix().toLower()))
        return claimedName;
    return base + QLatin1Char('.') + found->first();
}

Expected<QString, QString> SharedGalleryService::downloadFolder()
{
    // Downloads run on worker threads, and without the lock two first ones could each make a
    // folder. The cached path is tested every time, since the folder may be deleted while the
    // program runs.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!m_downloadFolder.isEmpty() && QFileInfo(m_downloadFolder).isDir())
        return m_downloadFolder;
    QString folder = m_environment.downloadFolder;
    if (folder.isEmpty()) {
        // A folder of this process alone, so no one else's file is ever replaced or read.
        QTemporaryDir made(QDir(QDir::tempPath()).filePath(QStringLiteral("fenquill-shared-XXXXXX")));
        if (!made.isValid())
            return makeUnexpected(made.errorString());
        // QTemporaryDir deletes its folder when it goes out of scope, which here would be before
        // the first download is written.
        made.setAutoRemove(false);
        folder = made.path();
    } else if (!QDir().mkpath(folder)) {
        return makeUnexpected(QStringLiteral("Couldn't create the folder %1.").arg(folder));
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // downloadImage compares this path as text with the parent of its target, so a relative path
    // or one containing ".." would make that check fail.
    m_downloadFolder = QFileInfo(folder).canonicalFilePath();
    return m_downloadFolder;
}

Expected<QString, QString> SharedGalleryService::downloadImage(const SharedPhoto &photo, CloudDatabase::Scope scope)
{
    CloudContainer *cloud = container();
    if (!cloud)
        return makeUnexpected(noCloudLibrary());
    // sharedPhoto does not take over the full image, so the record is fetched again by its ID.
    const auto record = database(*cloud, scope).fetchRecord(photo.id);
    if (!record)
        return makeUnexpected(record.error().localizedDescription());
    const auto image = sharedAssetFile(*record, QStringLiteral("image"));
    if (!image)
        return makeUnexpected(SharedGalleryError::noImage());
    const auto folder = downloadFolder();
    if (!folder)
        return makeUnexpected(folder.error());
    const QString target = QDir(*folder).filePath(downloadFileName(photo));
    // Only a file of our own folder is replaced.
    if (QFileInfo(target).absolutePath() != *folder)
        return makeUnexpected(SharedGalleryError::noImage());
    // NewOnly below refuses an existing file, so an earlier download of the same photo has to go
    // first. It also ensures that the copy goes into a newly made file.
    QFile::remove(target);
    QFile source(*image);
    QFile copy(target);
    if (!source.open(QIODevice::ReadOnly))
        return makeUnexpected(source.errorString());
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return makeUnexpected(copy.errorString());
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Copies in pieces of 1 << 20 bytes, which is 1 MiB, so a large picture is never held in
    // memory whole. A short write, as on a full disk, removes the partial copy.
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return makeUnexpected(source.errorString());
        if (copy.write(chunk) != chunk.size()) {
            const QString error = copy.errorString();
            copy.remove();
            return makeUnexpected(error);
        }
    }
    // Bytes may still sit in QFile's buffer, so a full disk can show only here; unchecked, a
    // cut-off picture would be returned as received.
    if (!copy.flush()) {
        const QString error = copy.errorString();
        copy.remove();
        return makeUnexpected(error);
    }
    copy.close();
    // The type is read from the copy only once it is closed and complete. Just the file name is
    // passed in, so the result stays in the same folder.
    const QString received = QDir(*folder).filePath(receivedFileName(QFileInfo(target).fileName(), target));
    if (received != target) {
        // QFile::rename does not overwrite, so a file left under the corrected name by an earlier
        // download is removed first. If renaming still fails, the new copy is removed too.
        QFile::remove(received);
        if (!QFile::rename(target, received)) {
            QFile::remove(target);
            return makeUnexpected(QStringLiteral("Couldn't name the downloaded file %1.").arg(received));
        }
    }
    return received;
}

void SharedGalleryService::accept(const CloudShareMetadata &metadata, AcceptCompletion completion)
{
    // For callers that need only success or the error text; the opened zone and scope are dropped.
    acceptShare(metadata, [completion = std::move(completion)](const Expected<Opened, QString> &result) {
        if (result)
            completion({});
        else
            completion(makeUnexpected(result.error()));
    });
}

void SharedGalleryService::acceptShare(const CloudShareMetadata &metadata, std::function<void(Expected<Opened, QString>)> completion)
{
    // Result is spelled out because it cannot be deduced from a lambda. metadata is copied, as the
    // caller's object may be gone when the work runs, but this is a plain pointer, so the service
    // must outlive the task.
    receivedOffMain<Expected<Opened, QString>>([this, metadata] { return acceptShare(metadata); }, std::move(completion));
}

void SharedGalleryService::fetchGallery(const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope,
    std::function<void(Expected<SharedGallery, QString>)> completion)
{
    receivedOffMain<Expected<SharedGallery, QString>>([this, zoneID, scope] { return fetchGallery(zoneID, scope); }, std::move(completion));
}

void SharedGalleryService::downloadImage(
    const SharedPhoto &photo, CloudDatabase::Scope scope, std::function<void(Expected<QString, QString>)> completion)
{
    receivedOffMain<Expected<QString, QString>>([this, photo, scope] { return downloadImage(photo, scope); }, std::move(completion));
}

QString SharedGalleryService::describeAcceptError(const QString &error)
{
    // A production copy shows the error as it came. Elsewhere the hint is added to whatever error
    // arrived, without testing its cause, which is why it is worded as a possibility.
    if (CloudEnvironment::current().production)
        return error;
    return error
        + QStringLiteral("\n\nThis copy of Fenquill works in the development cloud library. If that invitation came from a "
                         "released copy it lives in the production cloud library, and it can't be opened from here.");
}

} // namespace fq
