// The published gallery list; see PublishedGalleryStore.h.
#include "publishing/PublishedGalleryStore.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <cstdio>

namespace fq {

namespace {

// One serial queue for all stores, created on first use. Writes run one at a time in the order
// they were queued, so the newest list is the last to reach the file.
DispatchQueue &publishStoreQueue()
{
    static DispatchQueue queue = DispatchQueue::serial(QStringLiteral("fenquill.publish.store"), QoS::Utility);
    return queue;
}

void printStoreLine(const QString &line)
{
    std::fprintf(stdout, "[PublishedGalleryStore] %s\n", line.toUtf8().constData());
    // Flushed at once, since stdout may be buffered when it goes to a pipe or a file.
    std::fflush(stdout);
}

// Sorted keys at every level, pretty-printed.
QByteArray sortedPrettyJson(const QList<PublishedGalleryEntry> &entries)
{
    QJsonArray array;
    for (const PublishedGalleryEntry &entry : entries)
        array.append(entry.toJson()); // QJsonObject keeps its keys sorted
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// The one rule for "this photo is in this gallery", shared by the three searches at the end so
// that they agree.
bool storeMatches(const PublishedGalleryEntry &entry, const PublishedGalleryStore::PhotoIdentity &photo)
{
    return entry.sourceMatch().matches(photo.path, photo.assetID, photo.name);
}

} // namespace

QString PublishedGalleryStore::rawValue(RemovalReason reason)
{
    switch (reason) {
    case RemovalReason::unpublishedFromList:
        return QStringLiteral("Unpublish dal pannello");
    case RemovalReason::unpublishedByToggle:
        return QStringLiteral("Ctrl+J");
    case RemovalReason::forgottenLocally:
        return QStringLiteral("tolta solo dall'elenco");
    case RemovalReason::republishedAsShare:
        return QStringLiteral("rifatta come share della libreria cloud");
    }
    return {};
}

PublishedGalleryStore::PublishedGalleryStore(const QString &filePath)
    : m_filePath(filePath)
{
    load();
}

// Waits for queued writes, so a store opened afterwards on the same path reads the finished file.
PublishedGalleryStore::~PublishedGalleryStore() { flush(); }

PublishedGalleryStore &PublishedGalleryStore::shared()
{
    // Created on the first call and never deleted, so the destructor's flush doesn't run for it;
    // call flush() where the last write must be on disk.
    static PublishedGalleryStore *store = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // With an empty path the store lives in memory only: load and save both return early.
        if (folder.isEmpty())
            return new PublishedGalleryStore(QString());
        // The folder must exist before the first save, because QSaveFile doesn't create one.
        QDir().mkpath(folder);
        return new PublishedGalleryStore(folder + QLatin1Char('/') + fileName);
    }();
    return *store;
}

QByteArray PublishedGalleryStore::encode(const QList<PublishedGalleryEntry> &entries) { return sortedPrettyJson(entries); }

// All or nothing: one bad entry refuses the whole list. A partial list would look like a good
// load, and the next save would overwrite the file without the entries that were dropped.
std::optional<QList<PublishedGalleryEntry>> PublishedGalleryStore::decode(const QByteArray &bytes, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isArray()) {
        if (error)
            *error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("the top level is no array");
        return std::nullopt;
    }
    QList<PublishedGalleryEntry> entries;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject()) {
            if (error)
                *error = QStringLiteral("an entry is no object");
            return std::nullopt;
        }
        auto entry = PublishedGalleryEntry::fromJson(value.toObject(), error);
        if (!entry)
            return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}

void PublishedGalleryStore::load()
{
    // No file is the normal first start: the list stays empty and nothing is printed.
    if (m_filePath.isEmpty() || !QFile::exists(m_filePath))
        return;
    QFile file(m_filePath);
    QString error;
    std::optional<QList<PublishedGalleryEntry>> entries;
    if (file.open(QIODevice::ReadOnly))
        entries = decode(file.readAll(), &error);
    else
        error = file.errorString();
    // Closed before the rename below, which Windows refuses for a file that is still open.
    file.close();
    if (entries) {
        // Assigned without entriesChanged, since load runs in the constructor, before anyone can
        // connect to the signal.
        m_entries = *entries;
        return;
    }
    printStoreLine(QStringLiteral("published-galleries.json illeggibile (%1); messo da parte come .bad").arg(error));
    const QString bad = m_filePath + QStringLiteral(".bad");
    // QFile::rename doesn't overwrite, so an earlier .bad goes first and only the latest is kept.
    // The store then starts empty, and the next save creates a new file at the original path.
    QFile::remove(bad);
    QFile::rename(m_filePath, bad);
}

// The list is replaced before the signal goes out, so a listener that reads the store sees the new
// state. Pointers obtained from entry() must not be used after this.
void PublishedGalleryStore::setEntries(QList<PublishedGalleryEntry> entries)
{
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

// The pointer leads into the store's own list and holds only until the list next changes; copy the
// entry to keep it. An unknown id gives null.
const PublishedGalleryEntry *PublishedGalleryStore::entry(const QString &id) const
{
    for (const PublishedGalleryEntry &one : m_entries) {
        if (one.id == id)
            return &one;
    }
    return nullptr;
}

void PublishedGalleryStore::save()
{
    if (m_filePath.isEmpty())
        return;
    // Encoded here, on the caller's thread. The queued job owns its bytes and path and never
    // touches the store, so later edits can't alter a write already waiting.
    const QByteArray bytes = encode(m_entries);
    publishStoreQueue().async([bytes, path = m_filePath] {
        // QSaveFile writes to a temporary file and replaces the real one only on commit, so a
        // write that breaks off leaves the previous list intact. A failure is only printed; the
        // change stays in memory, and the next save writes the whole list again.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            printStoreLine(QStringLiteral("scrittura fallita (%1): %2").arg(path, file.errorString()));
    });
}

void PublishedGalleryStore::flush()
{
    // The empty job runs after everything queued before it, so returning from it means those
    // writes have finished.
    publishStoreQueue().sync([] { });
}

// Puts the entry first and drops any older one with its id: B saved into [A, B, C] gives [B, A,
// C]. Use replaceInPlace to keep the position.
void PublishedGalleryStore::upsert(const PublishedGalleryEntry &entry)
{
    QList<PublishedGalleryEntry> list;
    list.append(entry);
    for (const PublishedGalleryEntry &one : std::as_const(m_entries)) {
        if (one.id != entry.id)
            list.append(one);
    }
    setEntries(std::move(list));
    save();
    // Only edits made here are mirrored, and only after the list and the queued save already hold
    // them. The mirror is optional.
    if (cloudMirror)
        cloudMirror(Change { entry, {}, std::nullopt });
}

// Keeps the entry's place in the list. For an unknown id it returns false, with no signal, no save
// and no mirror call.
bool PublishedGalleryStore::replaceInPlace(const PublishedGalleryEntry &entry)
{
    QList<PublishedGalleryEntry> list = m_entries;
    const auto found = std::find_if(list.begin(), list.end(), [&entry](const PublishedGalleryEntry &one) { return one.id == entry.id; });
    if (found == list.end())
        return false;
    *found = entry;
    setEntries(std::move(list));
    save();
    if (cloudMirror)
        cloudMirror(Change { entry, {}, std::nullopt });
    return true;
}

void PublishedGalleryStore::remove(const QString &id, RemovalReason reason)
{
    QList<PublishedGalleryEntry> list = m_entries;
    // Nothing removed means nothing changed, so a second removal of the same id isn't saved or
    // mirrored again.
    if (list.removeIf([&id](const PublishedGalleryEntry &one) { return one.id == id; }) == 0)
        return;
    setEntries(std::move(list));
    save();
    if (cloudMirror)
        cloudMirror(Change { std::nullopt, id, reason });
}

// Takes the cloud's version of each entry but keeps local lists the cloud left empty. It never
// calls cloudMirror, which would send back what has just arrived.
void PublishedGalleryStore::mergeFromCloud(const QList<PublishedGalleryEntry> &incoming)
{
    if (incoming.isEmpty())
        return;
    QList<PublishedGalleryEntry> list = m_entries;
    bool changed = false;
    for (const PublishedGalleryEntry &entry : incoming) {
        const auto found = std::find_if(list.begin(), list.end(), [&entry](const auto &one) { return one.id == entry.id; });
        if (found == list.end()) {
            // New entries go to the front one by one, so X then Y merged into [A] gives [Y, X, A].
            list.prepend(entry);
            changed = true;
            continue;
        }
        PublishedGalleryEntry merged = entry;
        // An empty or absent list from the cloud is taken as "not supplied", not as "cleared".
        // Losing the source lists would stop sourceMatch from recognising the gallery's photos.
        // All other fields take the incoming value.
        if (merged.photoRecordNames.isEmpty())
            merged.photoRecordNames = found->photoRecordNames;
        if (!merged.sourcePaths || merged.sourcePaths->isEmpty())
            merged.sourcePaths = found->sourcePaths;
        if (!merged.sourceAssetIDs || merged.sourceAssetIDs->isEmpty())
            merged.sourceAssetIDs = found->sourceAssetIDs;
        if (!merged.sourceNames || merged.sourceNames->isEmpty())
            merged.sourceNames = found->sourceNames;
        // Entries that bring nothing new don't count as a change, so receiving the same ones again
        // causes neither a signal nor a write.
        if (merged != *found) {
            *found = merged;
            changed = true;
        }
    }
    if (!changed)
        return;
    setEntries(std::move(list));
    save();
}

// The counterpart for deletions: ids not in the list are ignored, and the mirror isn't called
// because the cloud already knows.
void PublishedGalleryStore::removeFromCloud(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    const QSet<QString> gone(ids.begin(), ids.end());
    QList<PublishedGalleryEntry> list = m_entries;
    if (list.removeIf([&gone](const PublishedGalleryEntry &one) { return gone.contains(one.id); }) == 0)
        return;
    setEntries(std::move(list));
    save();
}

// Unites the identities of the public web galleries only, so a photo published just as a share is
// not counted.
TWPublishedGalleryRecord::Match PublishedGalleryStore::webPublishedIdentities() const
{
    TWPublishedGalleryRecord::Match match;
    for (const PublishedGalleryEntry &entry : m_entries) {
        if (entry.kind == PublishedGalleryKind::publicWeb)
            match.formUnion(entry.sourceMatch());
    }
    return match;
}

QList<PublishedGalleryEntry> PublishedGalleryStore::webGalleriesContainingAny(const QList<PhotoIdentity> &photos) const
{
    QList<PublishedGalleryEntry> result;
    for (const PublishedGalleryEntry &entry : m_entries) {
        if (entry.kind != PublishedGalleryKind::publicWeb)
            continue;
        // any_of is false for an empty range, so asking about no photos finds no gallery.
        if (std::any_of(photos.begin(), photos.end(), [&entry](const PhotoIdentity &photo) { return storeMatches(entry, photo); }))
            result.append(entry);
    }
    return result;
}

std::optional<PublishedGalleryEntry> PublishedGalleryStore::webGalleryContainingAll(const QList<PhotoIdentity> &photos) const
{
    // all_of is true for an empty range; without this check, asking about no photos would return
    // the first public web gallery.
    if (photos.isEmpty())
        return std::nullopt;
    // The first match in list order wins. The gallery may hold more photos than those asked about.
    for (const PublishedGalleryEntry &entry : m_entries) {
        if (entry.kind == PublishedGalleryKind::publicWeb
            && std::all_of(photos.begin(), photos.end(), [&entry](const PhotoIdentity &photo) { return storeMatches(entry, photo); }))
            return entry;
    }
    return std::nullopt;
}

std::optional<QUrl> PublishedGalleryStore::singlePhotoWebLink(const PhotoIdentity &photo) const
{
    for (const PublishedGalleryEntry &entry : m_entries) {
        // A count of 1 ensures that the link shows this photo alone; a larger gallery containing
        // it is passed over.
        if (entry.kind == PublishedGalleryKind::publicWeb && entry.photoCount == 1 && storeMatches(entry, photo))
            return entry.link;
    }
    return std::nullopt;
}

} // namespace fq
