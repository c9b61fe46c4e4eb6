/*
 * Keeps edit histories as folders of JSON files, one file per version, with an optional PNG of the
 * same base name beside it. A folder is keyed by the image's asset ID, or by a hash of its path
 * while no ID is known. historyFolder and recordVersion resolve the key and bring older folders
 * over to the ID on the way, so even a read may move or copy files. Recording writes the JSON,
 * then the picture, then prunes and announces the change. IDs, attempted migrations and pending
 * renders are remembered for the whole process in State.
 */
#include "develop/EditHistoryStore.h"

#include "develop/DevelopHooks.h"
#include "ofx/PresetImages.h"
#include "develop/DevelopLog.h"
#include "develop/DevelopSettingsXMP.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/paths/AppPaths.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <mutex>

namespace fq::RawEditHistory {

namespace {

const hookRegistry::Listed listedAssetIDResolver { "RawEditHistory::assetIDResolver", assetIDResolver };
const hookRegistry::Listed listedHistoryDidChange { "RawEditHistory::historyDidChange", historyDidChange };
const hookRegistry::Listed listedInvalidateCache { "DevelopCacheHooks::invalidateCache",
    DevelopCacheHooks::invalidateCache };
const hookRegistry::Listed listedRenderThumbnail { "DevelopCacheHooks::renderDevelopThumbnail",
    DevelopCacheHooks::renderDevelopThumbnail };

// Each mutex guards the member declared after it. memo maps standardized paths to asset IDs.
// migrated holds the source folders of migrateFolder as well as the "sidecar:" marks of
// adoptSidecarKeyedHistory. scheduled holds the paths whose thumbnail pass is waiting or running.
struct State {
    std::mutex memoLock;
    QHash<QString, QUuid> memo;
    std::mutex migratedLock;
    QSet<QString> migrated;
    std::mutex scheduledLock;
    QSet<QString> scheduled;
    std::mutex moveLock;
    std::function<bool(const QString &, const QString &)> moveOverride;
};

State &state()
{
    static State instance;
    return instance;
}

QString standardizedPath(const QString &url)
{
    return path::standardized(url);
}

// The file keeps whole UTC seconds: 12:30:45.678 is written as 12:30:45Z, so a version read back
// can be slightly older than the savedAt it was recorded with.
QString isoText(const QDateTime &date)
{
    const qint64 seconds = date.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

std::optional<QDateTime> parseISOText(const QString &text)
{
    static const QRegularExpression &pattern = *new QRegularExpression(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // The pattern insists on a zone and on whole seconds, which Qt's ISO parser does not. Validity
    // is checked afterwards, as a month of 13 fits the pattern. A time of 12:00:00+02:00 comes
    // back as 10:00:00 UTC.
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

bool moveEntry(const QString &from, const QString &to)
{
    {
        State &s = state();
        const std::lock_guard lock(s.moveLock);
        // The override runs with moveLock held, so it must not call setMoveEntryForTesting.
        if (s.moveOverride)
            return s.moveOverride(from, to);
    }
    return QDir().rename(from, to);
}

std::vector<std::pair<QString, StoredVersion>> readFolder(const QString &folder)
{
    std::vector<std::pair<QString, StoredVersion>> found;
    // Files that cannot be read or decoded are skipped but stay on disk, where prune still counts
    // them.
    for (const QString &file : versionFiles(folder)) {
        const auto bytes = readBoundedRegularFile(file);
        if (!bytes)
            continue;
        auto version = StoredVersion::fromJSONBytes(*bytes);
        if (!version) {
            developLog(
                QStringLiteral("⚠️ history version unreadable: ") + path::lastComponent(file));
            continue;
        }
        found.emplace_back(file, std::move(*version));
    }
    // Versions saved within the same second tie, as the file keeps no milliseconds; the stable
    // sort leaves those in file-name order.
    std::stable_sort(found.begin(), found.end(),
        [](const auto &a, const auto &b) { return a.second.savedAt > b.second.savedAt; });
    return found;
}

} // namespace

json::Value StoredVersion::toJSON() const
{
    json::Object object { { "savedAt", isoText(savedAt) }, { "payload", payload.toJSON() } };
    if (origin)
        object.emplace(QStringLiteral("origin"), *origin);
    return object;
}

std::optional<QByteArray> StoredVersion::encoded() const
{
    return json::write(toJSON(), json::Layout::Pretty);
}

std::optional<StoredVersion> StoredVersion::fromJSONBytes(const QByteArray &bytes, QString *error)
{
    auto failWith = [&](const QString &message) -> std::optional<StoredVersion> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    json::ParseError parseError;
    const auto value = json::parse(bytes, &parseError);
    if (!value)
        return failWith(parseError.message);
    const json::Value *savedAt = value->find(QStringLiteral("savedAt"));
    const json::Value *payload = value->find(QStringLiteral("payload"));
    if (!savedAt || !payload)
        return failWith(QStringLiteral("\"savedAt\" or \"payload\" is missing"));
    const auto savedText = savedAt->toString();
    const auto date = savedText ? parseISOText(*savedText) : std::nullopt;
    if (!date)
        return failWith(QStringLiteral("\"savedAt\" is not an ISO 8601 date"));
    QString payloadError;
    auto decoded = RawDevelopClipboard::Payload::fromJSON(*payload, &payloadError);
    if (!decoded)
        return failWith(payloadError);
    StoredVersion version { *date, std::move(*decoded), std::nullopt };
    // A null origin counts as none; another value that is not a string rejects the whole version.
    if (const json::Value *origin = value->find(QStringLiteral("origin"));
        origin && !origin->isNull()) {
        const auto text = origin->toString();
        if (!text)
            return failWith(QStringLiteral("\"origin\" is not a string"));
        version.origin = *text;
    }
    return version;
}

// Serial, so recordings and queued reverts run one at a time in the order they came. Renders have
// thumbnailQueue and do not hold them up.
DispatchQueue queue()
{
    static const DispatchQueue instance
        = DispatchQueue::serial(QStringLiteral("com.fenquill.editHistory"), QoS::Utility);
    return instance;
}

DispatchQueue thumbnailQueue()
{
    static const DispatchQueue instance
        = DispatchQueue::serial(QStringLiteral("com.fenquill.editHistory.thumbs"), QoS::Utility);
    return instance;
}

RawDevelopClipboard::Payload currentPayload(const QString &imageURL)
{
    XMPSidecarManager manager;
    const auto metadata = manager.readMetadata(imageURL);
    return RawDevelopClipboard::payloadFromSettings(
        metadata ? metadata->cameraRawSettings : std::nullopt);
}

std::optional<QUuid> readAssetIDFromSidecar(const QString &imageURL)
{
    XMPSidecarManager manager;
    const auto metadata = manager.readMetadata(imageURL);
    if (!metadata || !metadata->twAssetID)
        return std::nullopt;
    const QUuid uuid(metadata->twAssetID->trimmed());
    // QUuid gives the null ID for text it cannot parse.
    if (uuid.isNull())
        return std::nullopt;
    return uuid;
}

std::optional<QUuid> assetID(const QString &imageURL)
{
    const QString key = standardizedPath(imageURL);
    State &s = state();
    {
        const std::lock_guard lock(s.memoLock);
        const auto it = s.memo.constFind(key);
        if (it != s.memo.constEnd())
            return *it;
    }
    // Asked without the lock, since a resolver that came back here would block on the
    // non-recursive mutex. Two threads may therefore resolve the same image at once, and each
    // stores its answer.
    const auto *resolver = assetIDResolver.get();
    const auto found = resolver ? (*resolver)(imageURL) : readAssetIDFromSidecar(imageURL);
    if (!found) {
        // An image the library does not know (yet) keeps the key its sidecar gave it before the
        // library was asked, so that history is still found; not remembered, the library may
        // learn the image later.
        return resolver ? readAssetIDFromSidecar(imageURL) : std::nullopt;
    }
    // From here on the answer is reused without asking again, until moveHistory or resetForTesting
    // drops it.
    const std::lock_guard lock(s.memoLock);
    s.memo.insert(key, *found);
    return found;
}

QString historyRoot()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("EditHistory"));
}

QString assetFolder(const QUuid &assetID)
{
    return path::appending(historyRoot(), assetID.toString(QUuid::WithoutBraces).toUpper());
}

QString pathKeyedFolder(const QString &imageURL)
{
    // Start value, multiplier, UTF-8 bytes and the standardized path together decide the folder
    // name, so changing one of them would cut images off from folders already on disk. The
    // XOR-then-multiply steps are those of FNV-1a, and the unsigned product wraps by design.
    quint64 hash = 0x14650fb0739d0383ULL;
    for (const char byte : standardizedPath(imageURL).toUtf8()) {
        // Where char is signed, a byte such as 0xC3 would be sign-extended without the unsigned
        // char step and change the upper 56 bits too.
        hash ^= quint64(static_cast<unsigned char>(byte));
        hash *= 0x100000001b3ULL;
    }
    return path::appending(historyRoot(), QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0')));
}

QString historyFolder(const QString &imageURL)
{
    const auto id = assetID(imageURL);
    if (!id)
        return pathKeyedFolder(imageURL);
    return rekeyedAssetFolder(imageURL, *id);
}

QString rekeyedAssetFolder(const QString &imageURL, const QUuid &id)
{
    const QString folder = assetFolder(id);
    // The path-keyed folder moves first, so that on equal names its file is already in place and
    // adoptSidecarKeyedHistory skips the copy from the sidecar's folder.
    migrateFolder(pathKeyedFolder(imageURL), folder);
    adoptSidecarKeyedHistory(imageURL, id);
    return folder;
}

int adoptSidecarKeyedHistory(const QString &imageURL, const QUuid &id)
{
    // Without the library's lookup the sidecar's AssetID is the key already.
    if (!assetIDResolver.get())
        return 0;
    const QString destination = assetFolder(id);
    {
        State &s = state();
        const std::lock_guard lock(s.migratedLock);
        // The mark names image and destination, so an image that gets another ID is tried again.
        // It is set before the work: a failed attempt is not repeated in this process, and a
        // historyDidChange listener that reads this history does not start a second copy.
        const QString mark = QStringLiteral("sidecar:") + standardizedPath(imageURL) + u'>' + destination;
        if (s.migrated.contains(mark))
            return 0;
        s.migrated.insert(mark);
    }
    const auto sidecarID = readAssetIDFromSidecar(imageURL);
    if (!sidecarID || *sidecarID == id)
        return 0;
    const QString source = assetFolder(*sidecarID);
    // Written once the versions were copied, so a later run does not bring back pruned ones.
    const QString adoptedMark = path::appending(source, QStringLiteral(".adopted-") + path::lastComponent(destination));
    if (!QFileInfo(source).isDir() || QFileInfo::exists(adoptedMark))
        return 0;
    if (!QDir().mkpath(destination)) {
        developLog(QStringLiteral("⚠️ history non ri-chiavata su AssetID: cannot create ") + destination);
        return 0;
    }
    // Copied, not moved: another copy of the image may carry the same sidecar and keep reading
    // that history through it.
    int copied = 0;
    bool anyFailed = false;
    for (const QString &file : versionFiles(source)) {
        const QString name = path::lastComponent(file);
        const QString target = path::appending(destination, name);
        // The name may be taken by an earlier, partly failed run or by a version already under
        // this ID; neither is overwritten.
        if (QFileInfo::exists(target))
            continue;
        if (!QFile::copy(file, target)) {
            anyFailed = true;
            continue;
        }
        ++copied;
        const QString picture = path::deletingExtension(file) + QStringLiteral(".png");
        // A failed picture copy does not count as a failure: scheduleThumbnailRerender can draw
        // the picture again from the version.
        if (QFileInfo::exists(picture))
            (void)QFile::copy(picture, path::deletingExtension(target) + QStringLiteral(".png"));
    }
    // Left out after a failure, so a later run tries again and copies only what the destination
    // lacks.
    if (!anyFailed)
        (void)AtomicFile::write(adoptedMark, QByteArray());
    if (copied == 0)
        return 0;
    prune(destination);
    developLog(QStringLiteral("🕘 history: %1 versioni passate alla chiave AssetID (%2)")
                   .arg(copied)
                   .arg(path::lastComponent(destination)));
    if (const auto *changed = historyDidChange.get())
        (*changed)(id);
    return copied;
}

void migrateFolder(const QString &source, const QString &destination)
{
    {
        State &s = state();
        const std::lock_guard lock(s.migratedLock);
        if (s.migrated.contains(source))
            return;
        // Marked even when the source does not exist, so later lookups skip the disk; moveHistory
        // clears the mark when the folder has to move after all.
        s.migrated.insert(source);
    }
    if (standardizedPath(source) == standardizedPath(destination) || !QFileInfo::exists(source))
        return;
    if (!QDir().mkpath(destination)) {
        developLog(QStringLiteral("⚠️ history non ri-chiavata su AssetID: cannot create ")
            + destination);
        return;
    }
    const QStringList entries = QDir(source).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    int attempted = 0;
    bool anyFailed = false;
    QStringList superseded;
    for (const QString &name : entries) {
        const QString target = path::appending(destination, name);
        // exists() follows links and says no for a broken one, so the link itself is tested as
        // well; in both cases the name is taken.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            superseded.append(path::appending(source, name)); // the destination's copy wins
            continue;
        }
        ++attempted;
        if (!moveEntry(path::appending(source, name), target))
            anyFailed = true;
    }
    if (anyFailed) {
        // Keep what could not be moved; only the copies the destination already holds go.
        for (const QString &entry : superseded) {
            // A link to a folder is removed as a link; removeRecursively would empty the folder it
            // points to.
            if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
                QDir(entry).removeRecursively();
            else
                QFile::remove(entry);
        }
    } else {
        // Each listed entry has been moved or is superseded, so the source goes as a whole.
        QDir(source).removeRecursively();
    }
    if (attempted > 0) {
        developLog(QStringLiteral("🕘 history: %1 versioni passate alla chiave AssetID (%2)")
                       .arg(attempted)
                       .arg(path::lastComponent(destination)));
    }
}

QString versionFileURL(const QString &folder, const QDateTime &savedAt)
{
    // 1700000000000 ms gives 0000018bcfe56800.json, or 0000018bcfe56801.json when that name is
    // taken. The fixed width makes the order of names the order of times, which prune relies on to
    // find the oldest. A date before 1970 counts as 0.
    const qint64 milliseconds = std::max<qint64>(0, savedAt.toMSecsSinceEpoch());
    for (int step = 0; step < 64; ++step) {
        const QString name = QStringLiteral("%1").arg(
            quint64(milliseconds) + quint64(step), 16, 16, QLatin1Char('0'));
        const QString candidate = path::appending(folder, name + QStringLiteral(".json"));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return path::appending(folder,
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json"));
}

QStringList versionFiles(const QString &folder)
{
    QDir dir(folder);
    QStringList files;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (path::extension(name).toLower() == QLatin1String("json"))
            files.append(dir.filePath(name));
    }
    return files;
}

void prune(const QString &folder)
{
    const QStringList files = versionFiles(folder);
    // Signed, so a folder below the limit gives a negative excess and the loop does nothing. With
    // three files over the limit, files[0] to files[2] go, each with its picture.
    const qsizetype excess = files.size() - maxVersions;
    for (qsizetype i = 0; i < excess; ++i) {
        QFile::remove(files[i]);
        QFile::remove(path::deletingExtension(files[i]) + QStringLiteral(".png"));
    }
}

void recordVersion(const QString &imageURL, const QDateTime &savedAt,
    const RawDevelopClipboard::Payload &payload, const std::optional<QString> &origin,
    const std::optional<QImage> &picture)
{
    const QString fileName = path::lastComponent(imageURL);
    const auto id = assetID(imageURL);
    // Older folders are brought in before the new file is named, so versionFileURL sees their
    // names as taken and prune counts their versions.
    const QString folder = id ? rekeyedAssetFolder(imageURL, *id) : pathKeyedFolder(imageURL);
    if (!QDir().mkpath(folder)) {
        developLog(QStringLiteral("⚠️ history directory failed for %1: cannot create %2")
                       .arg(fileName, folder));
        return;
    }
    const QString file = versionFileURL(folder, savedAt);
    const auto bytes = StoredVersion { savedAt, payload, origin }.encoded();
    if (!bytes) {
        developLog(QStringLiteral("⚠️ history write failed for %1: %2")
                       .arg(fileName, QStringLiteral("a develop value is not a finite number")));
        return;
    }
    // The JSON comes before the picture: versionFiles lists only JSON, so neither versions nor
    // prune would find a picture on its own.
    if (auto written = AtomicFile::write(file, *bytes); !written) {
        developLog(QStringLiteral("⚠️ history write failed for %1: %2")
                       .arg(fileName, written.error().message));
        return;
    }
    if (picture) {
        if (const auto png = pngData(*picture))
            (void)AtomicFile::write(path::deletingExtension(file) + QStringLiteral(".png"), *png);
    }
    prune(folder);
    QString line = QStringLiteral("🕘 history version recorded for %1 → %2")
                       .arg(fileName, path::lastComponent(file));
    if (origin)
        line += QStringLiteral(" (di %1)").arg(*origin);
    if (picture)
        line += QStringLiteral(" (+ thumbnail)");
    developLog(line);
    // Listeners are told an asset ID, so a version under a path key is recorded without a notice.
    if (id) {
        if (const auto *changed = historyDidChange.get())
            (*changed)(*id);
    }
}

std::vector<Version> versions(const QString &imageURL)
{
    std::vector<Version> result;
    for (auto &[file, stored] : readFolder(historyFolder(imageURL))) {
        Version version { stored.savedAt, std::move(stored.payload), stored.origin, file,
            std::nullopt };
        const QString thumbnail = path::deletingExtension(file) + QStringLiteral(".png");
        if (QFileInfo::exists(thumbnail))
            version.thumbnailURL = thumbnail;
        result.push_back(std::move(version));
    }
    return result;
}

// Reads the ID's folder as it stands: without an image path, no older folder can be brought over.
std::vector<StoredVersion> storedVersions(const QUuid &assetID)
{
    std::vector<StoredVersion> result;
    for (auto &entry : readFolder(assetFolder(assetID)))
        result.push_back(std::move(entry.second));
    return result;
}

void scheduleThumbnailRerender(const QString &imageURL)
{
    const QString key = standardizedPath(imageURL);
    {
        State &s = state();
        const std::lock_guard lock(s.scheduledLock);
        // A request for an image whose pass is waiting or running is dropped; the key is removed
        // only at the end of that pass.
        if (s.scheduled.contains(key))
            return;
        s.scheduled.insert(key);
    }
    thumbnailQueue().async([imageURL, key] {
        int count = 0;
        if (QFileInfo::exists(imageURL)) {
            for (const Version &version : versions(imageURL)) {
                if (version.thumbnailURL)
                    continue;
                const auto *render = DevelopCacheHooks::renderDevelopThumbnail.get();
                // Without a renderer the pass ends here, and a later request can try again.
                if (!render)
                    break;
                const auto png = pngData((*render)(imageURL, version.payload, 320));
                if (!png)
                    continue;
                // The version may have been pruned during the render, and a picture written then
                // would belong to nothing.
                if (QFileInfo::exists(version.url)) {
                    (void)AtomicFile::write(
                        path::deletingExtension(version.url) + QStringLiteral(".png"), *png);
                    ++count;
                }
            }
        }
        if (count > 0) {
            developLog(QStringLiteral("🕘 history: %1 figurine ri-renderizzate per %2")
                           .arg(count)
                           .arg(path::lastComponent(imageURL)));
        }
        State &s = state();
        const std::lock_guard lock(s.scheduledLock);
        s.scheduled.remove(key);
    });
}

void moveHistory(const QString &oldURL, const QString &newURL)
{
    State &s = state();
    {
        const std::lock_guard lock(s.memoLock);
        // The old path may later belong to another image, which must not inherit the remembered
        // ID.
        s.memo.remove(standardizedPath(oldURL));
    }
    // A folder keyed by an asset ID does not depend on the path; only a history without one has to
    // move with the file.
    if (assetID(oldURL) || assetID(newURL))
        return;
    const QString oldFolder = pathKeyedFolder(oldURL);
    const QString newFolder = pathKeyedFolder(newURL);
    if (oldFolder == newFolder || !QFileInfo::exists(oldFolder))
        return;
    {
        const std::lock_guard lock(s.migratedLock);
        // An earlier lookup may have marked this folder as done, and migrateFolder would then
        // return without moving anything.
        s.migrated.remove(oldFolder);
    }
    migrateFolder(oldFolder, newFolder);
}

void resetForTesting()
{
    // moveOverride is not reset here; setMoveEntryForTesting with an empty function brings back
    // the real rename.
    State &s = state();
    {
        const std::lock_guard lock(s.memoLock);
        s.memo.clear();
    }
    {
        const std::lock_guard lock(s.migratedLock);
        s.migrated.clear();
    }
    {
        const std::lock_guard lock(s.scheduledLock);
        s.scheduled.clear();
    }
}

void setMoveEntryForTesting(std::function<bool(const QString &, const QString &)> move)
{
    State &s = state();
    const std::lock_guard lock(s.moveLock);
    s.moveOverride = std::move(move);
}

} // namespace fq::RawEditHistory
