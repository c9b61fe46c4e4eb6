// The published gallery mirror; see PublishedGallerySync.h.
#include "publishing/PublishedGallerySync.h"

#include "librarykit/TWSchema.h"
#include "platform/dispatch/DispatchQueue.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

#include <array>
#include <utility>
#include <variant>

namespace fq {

namespace {

// Carries the published web galleries between the store's list and the private database. Until
// start succeeds, and again after stop, store changes are noted in m_owed and its file; while the
// sync runs, they are pushed from background work instead. start sends the owed changes first and
// only then reads the cloud's records, so that the read does not bring back a gallery just
// withdrawn. The database calls wait for their answers in the background, while m_store and m_owed
// belong to the main thread, which is why results return through DispatchQueue::main().
const QString galleryRecordPrefix = QStringLiteral("gallery-");

// Both codes mean there is nothing there to delete or read, so pushRemoval counts them as done and
// fetchAll ends without logging a failure. The zone is missing, for instance, until pushUpsert has
// created it.
bool isGoneFromCloud(const CloudError &error)
{
    return error.code == CloudErrorCode::UnknownItem || error.code == CloudErrorCode::ZoneNotFound;
}

// The request's own failure, else the first failure of one of its items.
std::optional<CloudError> modifyFailure(const CloudResult<CloudModifyRecordsResult> &result)
{
    if (!result)
        return result.error();
    // A request that succeeded as a whole can still carry failed items; without these loops such a
    // push would be taken as done and its change settled.
    for (const CloudRecordResult &one : result->saveResults) {
        if (!one.result)
            return one.result.error();
    }
    for (const CloudDeletionResult &one : result->deleteResults) {
        if (!one.result)
            return one.result.error();
    }
    return std::nullopt;
}

// How an owed change is written down: "upserted", or the name of the removal's reason.
const QString owedUpsert = QStringLiteral("upserted");
using Reason = PublishedGalleryStore::RemovalReason;
// These names are the file format of the owed changes: owedText writes them and loadOwed matches
// them back. After a rename, entries written under the old name are skipped. A reason without a
// row here would be written as "upserted" and read back as an owed upsert, so the removal would be
// lost.
constexpr std::array<std::pair<Reason, const char *>, 4> reasonNames { {
    { Reason::unpublishedFromList, "unpublishedFromList" },
    { Reason::unpublishedByToggle, "unpublishedByToggle" },
    { Reason::forgottenLocally, "forgottenLocally" },
    { Reason::republishedAsShare, "republishedAsShare" },
} };

QString owedText(const std::optional<Reason> &reason)
{
    for (const auto &[one, name] : reasonNames) {
        // An empty optional equals no Reason, so an owed upsert passes the whole table and gets
        // the upsert text below.
        if (reason == one)
            return QString::fromLatin1(name);
    }
    return owedUpsert;
}

} // namespace

PublishedGallerySync::PublishedGallerySync(PublishedGalleryStore &store, Environment environment)
    : m_store(store)
    , m_environment(std::move(environment))
{
    // The saved changes are read before the hook is set, because loadOwed writes over entries with
    // the same id; a change made in this run has to replace the saved one, not the reverse.
    loadOwed();
    oweChanges();
}

void PublishedGallerySync::oweChanges()
{
    // The store has one cloudMirror slot: this puts owe in it and start puts mirror there, so a
    // change reaches one of the two, not both. The lambda holds this, so the sync object must live
    // as long as the store can call it.
    m_store.cloudMirror = [this](const PublishedGalleryStore::Change &change) { owe(change); };
}

void PublishedGallerySync::owe(const PublishedGalleryStore::Change &change)
{
    // The map keeps one change per gallery, the latest: one published and then withdrawn while
    // stopped owes just the removal. Removals are noted for any kind of gallery, upserts only for
    // public web ones; anything else returns before the file is rewritten.
    if (change.reason && !change.removedID.isEmpty())
        m_owed.insert(change.removedID, change.reason);
    else if (change.upserted && change.upserted->kind == PublishedGalleryKind::publicWeb)
        m_owed.insert(change.upserted->id, std::nullopt);
    else
        return;
    saveOwed();
}

void PublishedGallerySync::loadOwed()
{
    QFile file(m_environment.owedFile);
    // saveOwed deletes the file when nothing is owed, so a missing file is the ordinary empty case
    // and passes without a log line.
    if (m_environment.owedFile.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // This is false for broken JSON and also for valid JSON of another shape, such as an array.
    // The second leaves error at NoError, so the log line brings its own text for it.
    if (!document.isObject()) {
        log(QStringLiteral("🔵 gallerie: le modifiche in attesa in %1 non si leggono — %2 [l'elenco delle gallerie non cambia]")
                .arg(m_environment.owedFile, error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("non e' un oggetto")));
        return;
    }
    const QJsonObject owed = document.object();
    for (auto it = owed.constBegin(); it != owed.constEnd(); ++it) {
        // A value that is not text reads as an empty string, which matches neither the upsert word
        // nor a reason's name; such an entry is skipped, and so is an unknown word.
        const QString text = it.value().toString();
        if (text == owedUpsert) {
            m_owed.insert(it.key(), std::nullopt);
            continue;
        }
        for (const auto &[reason, name] : reasonNames) {
            if (text == QLatin1String(name))
                m_owed.insert(it.key(), reason);
        }
    }
}

void PublishedGallerySync::saveOwed() const
{
    if (m_environment.owedFile.isEmpty())
        return;
    // Nothing owed is stored as no file at all. Leaving the old one in place would send changes
    // already settled again at the next launch.
    if (m_owed.isEmpty()) {
        QFile::remove(m_environment.owedFile);
        return;
    }
    QJsonObject owed;
    for (auto it = m_owed.constBegin(); it != m_owed.constEnd(); ++it)
        owed.insert(it.key(), owedText(it.value()));
    QSaveFile file(m_environment.owedFile);
    // QSaveFile replaces the target only in commit, so a failure at any of the three steps leaves
    // the earlier file whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(owed).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        log(QStringLiteral("🔵 gallerie: le modifiche in attesa non si salvano in %1 — %2").arg(m_environment.owedFile, file.errorString()));
}

// What reached the cloud is owed no more, unless the gallery changed again meanwhile.
void PublishedGallerySync::settle(const Owed &sent)
{
    bool changed = false;
    for (auto it = sent.constBegin(); it != sent.constEnd(); ++it) {
        const auto owed = m_owed.constFind(it.key());
        // The reason is compared as well as the id, since m_owed may have changed while the push
        // ran. A gallery sent as an upsert and then removed after stop now holds a reason, which
        // differs from the empty one sent, so the removal stays owed.
        if (owed != m_owed.constEnd() && *owed == it.value()) {
            m_owed.erase(owed);
            changed = true;
        }
    }
    if (changed)
        saveOwed();
}

void PublishedGallerySync::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

// Work given here waits for the database, so it gets copies of what it needs and goes back to the
// main thread before it touches m_store or m_owed.
void PublishedGallerySync::background(std::function<void()> work) const
{
    if (m_environment.background)
        m_environment.background(std::move(work));
    else
        DispatchQueue::global(QoS::Utility).async(std::move(work));
}

TWPublishedGalleryRecord PublishedGallerySync::cloudRecord(const PublishedGalleryEntry &entry, const QString &deviceID)
{
    TWPublishedGalleryRecord record;
    record.galleryID = entry.id;
    record.title = entry.title;
    record.link = entry.link.toString(QUrl::FullyEncoded);
    record.photoCount = entry.photoCount;
    record.photoRecordNames = entry.photoRecordNames;
    record.createdAt = entry.createdAt;
    record.kind = rawValue(entry.kind);
    record.sizeOption = rawValue(entry.sizeOption);
    record.zoneName = entry.zoneName;
    if (entry.linkAccess)
        record.linkAccess = rawValue(*entry.linkAccess);
    // The entry's source lists are optional but the record's are plain lists, so a missing list
    // and an empty one look alike in the cloud. Read back through entry, both are present and
    // empty.
    record.sourcePaths = entry.sourcePaths.value_or(QStringList());
    record.sourceAssetIDs = entry.sourceAssetIDs.value_or(QStringList());
    record.sourceNames = entry.sourceNames.value_or(QStringList());
    record.publisherDeviceID = deviceID;
    return record;
}

std::optional<PublishedGalleryEntry> PublishedGallerySync::entry(const TWPublishedGalleryRecord &record)
{
    const QUrl link(record.link, QUrl::StrictMode);
    // Without a usable link there is no entry, and fetchAll and applyRemoteRecords pass over the
    // record. Strict parsing turns a malformed address down where tolerant parsing would try to
    // repair it.
    if (record.link.isEmpty() || !link.isValid())
        return std::nullopt;
    PublishedGalleryEntry entry;
    entry.id = record.galleryID;
    entry.title = record.title;
    entry.link = link;
    entry.photoCount = record.photoCount;
    entry.photoRecordNames = record.photoRecordNames;
    entry.createdAt = record.createdAt;
    // A kind not named here is taken as publicWeb, so the gallery is still listed; an unknown size
    // likewise becomes web.
    entry.kind = record.kind == QLatin1String("webLink") ? PublishedGalleryKind::webLink
        : record.kind == QLatin1String("iCloudShare")    ? PublishedGalleryKind::iCloudShare
                                                         : PublishedGalleryKind::publicWeb;
    entry.sizeOption = publishSizeOption(record.sizeOption).value_or(PublishSizeOption::web);
    entry.zoneName = record.zoneName;
    entry.linkAccess = record.linkAccess ? publishLinkAccess(*record.linkAccess) : std::nullopt;
    entry.sourcePaths = record.sourcePaths;
    entry.sourceAssetIDs = record.sourceAssetIDs;
    entry.sourceNames = record.sourceNames;
    return entry;
}

void PublishedGallerySync::start()
{
    // Leaving here without a database keeps m_started false and owe in place, so changes go on
    // being noted and a later call can try again.
    if (m_started || !m_environment.privateDatabase || !m_environment.privateDatabase())
        return;
    m_started = true;
    m_store.cloudMirror = [this](const PublishedGalleryStore::Change &change) { mirror(change); };
    // Owed upserts send the gallery as it stands now; one gone from the list meanwhile owes nothing.
    QList<std::pair<QString, std::variant<Reason, PublishedGalleryEntry>>> owed;
    // entry returns a pointer, so the gallery itself is copied while still on the main thread; the
    // worker then reads no part of the store's list.
    for (auto it = m_owed.constBegin(); it != m_owed.constEnd(); ++it) {
        if (it.value())
            owed.append({ it.key(), *it.value() });
        else if (const PublishedGalleryEntry *entry = m_store.entry(it.key()); entry && entry->kind == PublishedGalleryKind::publicWeb)
            owed.append({ it.key(), *entry });
    }
    // asked is all of m_owed, while owed lacks the upserts whose gallery is gone. Say A was
    // removed, B upserted, and C upserted but since unlisted: asked has three, owed has A and B.
    // If A goes through and B fails, sent ends with A and C and stillOwed with B, so settle clears
    // two and B stays in m_owed.
    background([this, owed, asked = m_owed] {
        Owed sent;
        QSet<QString> stillOwed;
        for (const auto &[id, change] : owed) {
            const bool done = std::holds_alternative<Reason>(change) ? pushRemoval(id, std::get<Reason>(change))
                                                                     : pushUpsert(std::get<PublishedGalleryEntry>(change));
            if (done)
                sent.insert(id, asked.value(id));
            else
                stillOwed.insert(id);
        }
        // An owed upsert whose gallery left the list is owed no more either.
        for (auto it = asked.constBegin(); it != asked.constEnd(); ++it) {
            if (!it.value() && !sent.contains(it.key()) && !stillOwed.contains(it.key()))
                sent.insert(it.key(), std::nullopt);
        }
        // What this computer still owes is not taken back from the cloud's older copy.
        fetchAll(stillOwed);
        if (!sent.isEmpty())
            DispatchQueue::main().async([this, sent] { settle(sent); });
    });
}

void PublishedGallerySync::stop()
{
    if (!m_started)
        return;
    m_started = false;
    // mirror does not look at m_started, so without this swap changes made after stop would still
    // be uploaded instead of noted.
    oweChanges();
    log(QStringLiteral("🔵 gallerie: sync spenta — l'elenco delle gallerie resta su questo computer"));
}

void PublishedGallerySync::mirror(const PublishedGalleryStore::Change &change)
{
    if (!m_environment.privateDatabase || !m_environment.privateDatabase())
        return;
    if (change.reason && !change.removedID.isEmpty()) {
        // change is a reference meant for the length of this call, so the worker gets its own
        // copies.
        const QString id = change.removedID;
        const auto reason = *change.reason;
        background([this, id, reason] { pushRemoval(id, reason); });
        return;
    }
    // Only web galleries travel: shared ones live in their own zones.
    if (change.upserted && change.upserted->kind == PublishedGalleryKind::publicWeb) {
        const PublishedGalleryEntry upserted = *change.upserted;
        background([this, upserted] { pushUpsert(upserted); });
    }
}

bool PublishedGallerySync::pushUpsert(const PublishedGalleryEntry &entry)
{
    CloudDatabase *database = m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
    if (!database)
        return false;
    const TWPublishedGalleryRecord record = cloudRecord(entry, m_environment.deviceID ? m_environment.deviceID() : QString());
    const auto save = [&] {
        return modifyFailure(database->modifyRecords({ record.makeRecord(m_environment.zoneID) }, {}, CloudSavePolicy::AllKeys, true));
    };
    auto failure = save();
    if (!failure) {
        log(QStringLiteral("🔵 gallerie: “%1” (%2 foto) sincronizzata sulla cloud library").arg(record.title).arg(record.photoCount));
        return true;
    }
    // The library's zone may not exist yet. It is then created and the same record saved once
    // more; failure holds the zone's error if that could not be made, else the outcome of the
    // second save, so the log line below names the last obstacle.
    if (failure->code == CloudErrorCode::ZoneNotFound) {
        const auto zone = database->modifyRecordZones({ CloudRecordZone(m_environment.zoneID) }, {});
        failure = zone ? save() : std::optional(zone.error());
        if (!failure) {
            log(QStringLiteral("🔵 gallerie: zona della libreria creata, “%1” sincronizzata").arg(record.title));
            return true;
        }
    }
    // A failed save fails the push: the next upsert of this gallery tries again.
    log(QStringLiteral("🔵 gallerie: invio di “%1” fallito — %2").arg(record.title, failure->localizedDescription()));
    return false;
}

bool PublishedGallerySync::pushRemoval(const QString &galleryID, PublishedGalleryStore::RemovalReason reason)
{
    CloudDatabase *database = m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
    if (!database)
        return false;
    // A record is named by the prefix and the gallery's id, so id "42" is "gallery-42".
    // applyRemoteDeletions cuts the same prefix off again, so the two must stay in step.
    const CloudRecordID recordID { galleryRecordPrefix + galleryID, m_environment.zoneID };
    const auto failure = modifyFailure(database->modifyRecords({}, { recordID }, CloudSavePolicy::AllKeys, true));
    if (!failure) {
        log(QStringLiteral("🔵 gallerie: ritiro propagato (%1) — motivo: %2")
                .arg(recordID.recordName, PublishedGalleryStore::rawValue(reason)));
        return true;
    }
    if (isGoneFromCloud(*failure))
        return true;
    log(QStringLiteral("🔵 gallerie: ritiro di %1 non propagato — %2").arg(recordID.recordName, failure->localizedDescription()));
    return false;
}

void PublishedGallerySync::fetchAll(const QSet<QString> &stillOwed)
{
    CloudDatabase *database = m_environment.privateDatabase ? m_environment.privateDatabase() : nullptr;
    if (!database)
        return;
    QList<PublishedGalleryEntry> gathered;
    std::optional<CloudQueryCursor> cursor;
    do {
        const auto page = database->fetchRecordsOfType(m_environment.zoneID, TWSchema::RecordType::publishedGallery, cursor);
        // A failed page ends the whole read and drops what earlier pages gave, so the store is
        // handed the complete list or nothing.
        if (!page) {
            if (!isGoneFromCloud(page.error()))
                log(QStringLiteral("🔵 gallerie: lettura iniziale fallita — %1 [nessuna conseguenza: l'elenco locale resta quello che era]")
                        .arg(page.error().localizedDescription()));
            return;
        }
        for (const CloudRecord &record : page->records) {
            const auto stored = TWPublishedGalleryRecord::fromRecord(record);
            // Merging a gallery whose removal is still owed would put it back in the list, hence
            // the check against stillOwed.
            if (const auto found = stored ? entry(*stored) : std::nullopt; found && !stillOwed.contains(found->id))
                gathered.append(*found);
        }
        cursor = page->cursor;
    } while (cursor);
    if (gathered.isEmpty())
        return;
    DispatchQueue::main().async([this, gathered] {
        m_store.mergeFromCloud(gathered);
        log(QStringLiteral("🔵 gallerie: %1 pubblicazione/i lette dalla cloud library all'avvio").arg(gathered.size()));
    });
}

void PublishedGallerySync::applyRemoteRecords(const QList<CloudRecord> &records)
{
    QList<PublishedGalleryEntry> entries;
    for (const CloudRecord &record : records) {
        // Library sync hands in records of any type; those that give no entry are passed over, and
        // if none is left the main thread is not called.
        const auto stored = TWPublishedGalleryRecord::fromRecord(record);
        if (const auto found = stored ? entry(*stored) : std::nullopt)
            entries.append(*found);
    }
    if (entries.isEmpty())
        return;
    DispatchQueue::main().async([this, entries] {
        m_store.mergeFromCloud(entries);
        log(QStringLiteral("🔵 gallerie: %1 pubblicazione/i da un altro dispositivo").arg(entries.size()));
    });
}

void PublishedGallerySync::applyRemoteDeletions(const QList<CloudRecordID> &recordIDs)
{
    QStringList ids;
    for (const CloudRecordID &recordID : recordIDs) {
        // A deletion brings only an ID, so the name's prefix has to tell a gallery from other
        // records. The size check leaves out a bare "gallery-", which would give an empty id.
        if (recordID.recordName.startsWith(galleryRecordPrefix) && recordID.recordName.size() > galleryRecordPrefix.size())
            ids << recordID.recordName.mid(galleryRecordPrefix.size());
    }
    if (ids.isEmpty())
        return;
    DispatchQueue::main().async([this, ids] {
        m_store.removeFromCloud(ids);
        log(QStringLiteral("🔵 gallerie: %1 ritiro/i da un altro dispositivo").arg(ids.size()));
    });
}

} // namespace fq
