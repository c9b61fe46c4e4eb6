// The applier's routing, batches, image lookup and conflict copies; see XMPSyncApplier.h. The
// decision lives in XMPSyncDecision.cpp, deletions, search words and history in
// XMPSyncApplierExtras.cpp.
#include "sync/XMPSyncApplier.h"

#include "platform/files/FilePath.h"

#include "librarykit/TWSafePath.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWFingerprint.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicFile.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace fq {

using sync_detail::log;

namespace {

// Carries the XMP documents of fetched cloud records to the images they belong to. apply() and
// applyServerCopy() meet in applyRecords(), which offers the records to the services, then sorts
// the rest into histories, search words and documents and queues each group on the serial work
// queue. There applyBatch() has resolveTarget() find each image and decideAndWrite() settle it on
// the store's queue, then reports the outcomes. A document whose photo has vanished from a known
// place can be kept as a conflict copy instead. Services may be unset, so the calls here test them
// first.
const QString applierPrefix = QStringLiteral("☁️ Sync ↓: ");

bool applierFileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Texts in records name places on the writer's computer: only a plain relative path below an
// absolute root, naming a regular file that is no sidecar, is taken as this computer's image.
std::optional<QString> safeRecordImagePath(const QString &macRootPath, const QString &relativePath)
{
    // A relative root would be resolved against the process's working directory, which has nothing
    // to do with the record.
    if (!QDir::isAbsolutePath(macRootPath))
        return std::nullopt;
    const auto joined = TWSafePath::join(QDir::cleanPath(macRootPath), relativePath);
    if (!joined)
        return std::nullopt;
    const QFileInfo info(*joined);
    if (!info.isFile())
        return std::nullopt;
    // A conflict copy needs the test on its name: the suffix of "IMG_1.xmp.conflict-…Z" is what
    // follows the last dot, "conflict-…Z", and not "xmp".
    const QString suffix = info.suffix().toLower();
    if (suffix == u"xmp" || suffix == u"acr" || info.fileName().contains(QStringLiteral(".xmp.conflict-")))
        return std::nullopt;
    // A link inside the root must not lead out of it.
    const QString root = QFileInfo(macRootPath).canonicalFilePath();
    // isFile() follows links, so the real places of root and file are compared. The added slash
    // keeps "/photos2/a.jpg" from passing as a file below "/photos", and an empty root means that
    // the folder could not be resolved.
    const QString target = info.canonicalFilePath();
    if (root.isEmpty() || !target.startsWith(root + u'/'))
        return std::nullopt;
    // The path is returned as joined, not as resolved, so a linked image keeps the name and folder
    // it has below the root.
    return joined;
}

QString rowImagePath(const TWSyncStoreLite::AssetRow &row)
{
    return QDir(row.rootPath).filePath(row.relativePath);
}

} // namespace

// Forwards each service to its slot in SyncApplierHooks. An empty slot makes the call do nothing,
// or answer false, 0, an empty set or nullopt, so callers need no special case for a part of the
// program that has not filled its slot.
XMPSyncApplier::Services XMPSyncApplier::launchServices()
{
    // Each call reads its slot, so a slot filled after the applier was made still counts.
    Services services;
    services.invalidateLevels = [](const QString &image) {
        if (const auto *hook = SyncApplierHooks::invalidateLevels.get())
            (*hook)(image);
    };
    services.isOpenInRawEditor = [](const QString &image) {
        const auto *hook = SyncApplierHooks::isOpenInRawEditor.get();
        return hook && (*hook)(image);
    };
    services.mergeReceivedHistory = [](const TWAssetHistoryRecord &record) {
        const auto *hook = SyncApplierHooks::mergeReceivedHistory.get();
        return hook && (*hook)(record);
    };
    services.rerenderHistoryThumbnails = [](const QString &image) {
        if (const auto *hook = SyncApplierHooks::rerenderHistoryThumbnails.get())
            (*hook)(image);
    };
    services.applyRemoteVisionFields = [](const QList<std::pair<QString, TWAssetSearchFields>> &items) -> qint64 {
        const auto *hook = SyncApplierHooks::applyRemoteVisionFields.get();
        return hook ? (*hook)(items) : 0;
    };
    services.enqueueSharedFolderRecords = [](const QList<CloudRecord> &records, CloudDatabase::Scope scope) {
        if (const auto *hook = SyncApplierHooks::enqueueSharedFolderRecords.get())
            (*hook)(records, scope);
    };
    // An empty slot answers an empty set, which applyRecords() takes to mean that no record needs
    // the other route.
    services.deviceTreeRecordIDs = [](const QList<CloudRecord> &records) -> QSet<CloudRecordID> {
        const auto *hook = SyncApplierHooks::deviceTreeRecordIDs.get();
        return hook ? (*hook)(records) : QSet<CloudRecordID> {};
    };
    services.handleSharedFolderDeletions = [](const QList<CloudRecordID> &recordIDs) {
        if (const auto *hook = SyncApplierHooks::handleSharedFolderDeletions.get())
            (*hook)(recordIDs);
    };
    services.participantName = [](const Incoming &document) -> std::optional<QString> {
        const auto *hook = SyncApplierHooks::participantName.get();
        return hook ? (*hook)(document.zoneName, document.modifiedBy) : std::nullopt;
    };
    services.keepSetAsideEdit = [](const QString &image, const QString &received, const QString &participant) {
        const auto *hook = SyncApplierHooks::keepSetAsideEdit.get();
        return hook && (*hook)(image, received, participant);
    };
    services.keepReplacedDevelop = [](const QString &image, const std::optional<QString> &local, const QString &received) {
        const auto *hook = SyncApplierHooks::keepReplacedDevelop.get();
        return hook && (*hook)(image, local, received);
    };
    // Bound straight to its function, without a slot, so it is there as soon as the services are
    // made.
    services.recordActivity = &SharedFolderActivity::recordFromAnyThread;
    services.applyGalleryRecords = [](const QList<CloudRecord> &records) {
        if (const auto *hook = SyncApplierHooks::applyGalleryRecords.get())
            (*hook)(records);
    };
    services.applyGalleryDeletions = [](const QList<CloudRecordID> &recordIDs) {
        if (const auto *hook = SyncApplierHooks::applyGalleryDeletions.get())
            (*hook)(recordIDs);
    };
    services.ingestOriginals = [](const QList<CloudRecord> &records, CloudDatabase::Scope scope) {
        if (const auto *hook = SyncApplierHooks::ingestOriginals.get())
            (*hook)(records, scope);
    };
    services.forgetDeletedOriginals = [](const QList<CloudRecordID> &recordIDs) {
        if (const auto *hook = SyncApplierHooks::forgetDeletedOriginals.get())
            (*hook)(recordIDs);
    };
    return services;
}

// The applier must be owned by a shared_ptr: applyRecords() relies on weak_from_this(), which
// would be empty otherwise, and none of the queued groups would run.
std::shared_ptr<XMPSyncApplier> XMPSyncApplier::make(SyncStore &store, Services services)
{
    return std::shared_ptr<XMPSyncApplier>(new XMPSyncApplier(store, std::move(services)));
}

// The store is held by reference and must outlive the applier. The applier's queue is separate
// from the store's, so a batch can wait for the store without blocking itself.
XMPSyncApplier::XMPSyncApplier(SyncStore &store, Services services)
    : m_store(store)
    , m_services(std::move(services))
    , m_work(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.applier"), QoS::Utility))
{
}

XMPSyncApplier::~XMPSyncApplier() = default;

void XMPSyncApplier::apply(const QList<CloudRecord> &records, CloudDatabase::Scope scope)
{
    applyRecords(records, scope, false);
}

// Takes the same road as apply(), but each document made from the record is marked as the answer
// to a refused save, and the mark travels with it to the decision.
void XMPSyncApplier::applyServerCopy(const CloudRecord &record, CloudDatabase::Scope scope)
{
    applyRecords({ record }, scope, true);
}

void XMPSyncApplier::applyRecords(const QList<CloudRecord> &records, CloudDatabase::Scope scope, bool answersRefusedSave)
{
    // Records of the shared database end here: they go to the two services and are not sorted into
    // histories, words or documents below. The originals service is called even for an empty list,
    // the queueing one is not.
    if (scope == CloudDatabase::Scope::Shared) {
        if (m_services.ingestOriginals)
            m_services.ingestOriginals(records, scope);
        if (m_services.enqueueSharedFolderRecords && !records.isEmpty())
            m_services.enqueueSharedFolderRecords(records, scope);
        return;
    }
    QList<CloudRecord> remaining = records;
    if (m_services.deviceTreeRecordIDs) {
        // Splits the batch by record ID. With five records of which two are named in the set,
        // those two go to enqueueSharedFolderRecords and three stay in `remaining`; the two then
        // reach neither the gallery nor the sorting below.
        const QSet<CloudRecordID> deviceTrees = m_services.deviceTreeRecordIDs(records);
        if (!deviceTrees.isEmpty()) {
            QList<CloudRecord> trees;
            remaining.clear();
            for (const CloudRecord &record : records)
                (deviceTrees.contains(record.recordID()) ? trees : remaining).append(record);
            if (!trees.isEmpty() && m_services.enqueueSharedFolderRecords)
                m_services.enqueueSharedFolderRecords(trees, scope);
        }
    }
    // The whole batch may have gone the other way, or have been empty from the start.
    if (remaining.isEmpty())
        return;
    if (m_services.applyGalleryRecords)
        m_services.applyGalleryRecords(remaining);
    if (m_services.ingestOriginals)
        m_services.ingestOriginals(remaining, scope);

    QList<TWAssetHistoryRecord> histories;
    QList<SearchWords> searchWords;
    QList<Incoming> documents;
    // The groups do not exclude each other: an asset record with search words and a sidecar lands
    // in both lists. A record that none of the readers accepts simply adds nothing.
    for (const CloudRecord &record : remaining) {
        if (auto history = TWAssetHistoryRecord::fromRecord(record))
            histories.append(std::move(*history));
        const auto asset = TWAssetRecord::fromRecord(record);
        if (asset && asset->search)
            searchWords.append({ asset->id, asset->macRootPath, asset->relativePath, asset->contentFingerprint, *asset->search });
        if (auto document = makeIncoming(record)) {
            document->answersRefusedSave = answersRefusedSave;
            documents.append(std::move(*document));
        }
    }
    // The blocks hold only a weak pointer, so queued work does not keep the applier alive and does
    // nothing once it is gone. They capture the lists by value because they run after this call
    // has returned. The serial queue runs them in the order queued: histories, search words,
    // documents.
    const std::weak_ptr<XMPSyncApplier> weak = weak_from_this();
    if (!histories.isEmpty()) {
        m_work.async([weak, histories] {
            if (const auto applier = weak.lock())
                applier->applyHistory(histories);
        });
    }
    if (!searchWords.isEmpty()) {
        m_work.async([weak, searchWords] {
            if (const auto applier = weak.lock())
                applier->applySearchWords(searchWords);
        });
    }
    if (!documents.isEmpty()) {
        m_work.async([weak, documents, scope] {
            if (const auto applier = weak.lock())
                applier->applyBatch(documents, scope);
        });
    }
}

std::optional<XMPSyncApplier::Incoming> XMPSyncApplier::makeIncoming(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::asset)
        return std::nullopt;
    const auto asset = TWAssetRecord::fromRecord(record);
    if (!asset)
        return std::nullopt;
    // A record without readable sidecar text still gives a document, with empty xml, and
    // resolveTarget() turns it into a logged skip instead of letting it vanish here.
    Incoming document;
    document.assetID = asset->id;
    document.macRootPath = asset->macRootPath;
    document.relativePath = asset->relativePath;
    document.fingerprint = asset->contentFingerprint;
    document.deviceID = asset->deviceID;
    document.changeTag = record.recordChangeTag();
    document.writerDevice = asset->xmpWriterDevice;
    // The zone is taken from the record's ID. resolveTarget() and formerPlace() use it to decide
    // how far the paths in the record count on this computer.
    document.zoneName = record.recordID().zoneID.zoneName;
    document.modifiedBy = record.lastModifiedUserRecordName();
    document.editedAt = asset->xmpModifiedAt;
    // The record kit reads an "xmpAsset" file only up to its cap.
    document.xml = asset->sidecarText().value_or(QString());
    document.setAside = asset->xmpSetAside;
    document.baseDigest = asset->xmpBaseDigest;
    return document;
}

// Runs on the work queue. The documents are settled one after the other, and the report, the cache
// clearing and the notifications follow once the last one is done.
void XMPSyncApplier::applyBatch(const QList<Incoming> &documents, CloudDatabase::Scope scope)
{
    qint64 wrote = 0;
    qint64 identical = 0;
    qint64 kept = 0;
    qint64 skipped = 0;
    QList<std::pair<QString, qint64>> written;
    for (const Incoming &document : documents) {
        const Outcome outcome = resolveTarget(document);
        switch (outcome.kind) {
        case Outcome::Kind::wrote: {
            ++wrote;
            written.append({ outcome.imagePath, outcome.rating });
            if (outcome.conflictCopy) {
                log(applierPrefix + QFileInfo(outcome.imagePath).fileName() + QStringLiteral(" — la versione locale divergeva, ")
                    + QStringLiteral("l'ho messa da parte come ") + QFileInfo(*outcome.conflictCopy).fileName());
            }
            // Called on the work queue in the middle of the batch, so it comes before
            // onBatchApplied.
            if (outcome.uploadAsset && onNeedsUpload)
                onNeedsUpload(*outcome.uploadAsset);
            break;
        }
        case Outcome::Kind::keptLocal:
            ++kept;
            if (outcome.conflictCopy) {
                log(applierPrefix + outcome.text + QStringLiteral(" — la copia locale e' piu' recente, tengo quella; ")
                    + QStringLiteral("il documento ricevuto e' salvo in ") + QFileInfo(*outcome.conflictCopy).fileName());
            } else {
                log(applierPrefix + outcome.text + QStringLiteral(" — tengo la copia locale"));
            }
            break;
        // Counts as kept, like keptLocal: no sidecar was replaced, and a conflict copy may hold
        // the received text.
        case Outcome::Kind::photoGone:
            ++kept;
            log(applierPrefix + outcome.text + QStringLiteral(" non c'e' piu' su questo computer (cancellata o spostata da un ")
                + QStringLiteral("altro programma) — ")
                + (outcome.conflictCopy ? QStringLiteral("il documento ricevuto e' salvo in ") + QFileInfo(*outcome.conflictCopy).fileName()
                                        : QStringLiteral("il documento ricevuto e' gia' salvo accanto a dov'era")));
            break;
        case Outcome::Kind::skipped:
            ++skipped;
            log(QStringLiteral("☁️ Sync ↓: record saltato — ") + outcome.text);
            break;
        case Outcome::Kind::failed:
            ++skipped;
            log(applierPrefix + outcome.text);
            break;
        // Counted without a log line of its own; it shows only in the total below.
        case Outcome::Kind::identical:
            ++identical;
            break;
        }
    }
    // Each case above adds to exactly one counter, and skipped and failed share one, so the four
    // figures add up to the number of documents. Ten documents with 4 written, 3 identical, 2 kept
    // and 1 failed are logged as 4, 3, 2 and 1.
    log(applierPrefix + QString::number(documents.size()) + QStringLiteral(" record dal database ")
        + (scope == CloudDatabase::Scope::Shared ? QStringLiteral("condiviso") : QStringLiteral("privato")) + QStringLiteral(" — ")
        + QString::number(wrote) + QStringLiteral(" sidecar aggiornati, ") + QString::number(identical)
        + QStringLiteral(" gia' allineati, ") + QString::number(kept) + QStringLiteral(" tenuti locali, ")
        + QString::number(skipped) + QStringLiteral(" saltati"));
    if (onBatchApplied) {
        BatchReport report { wrote, kept, {} };
        for (const auto &one : written)
            report.writtenImages.append(one.first);
        onBatchApplied(report);
    }
    // The remembered sidecar data is dropped before the notification is posted, so that a listener
    // reading the image again does not get the old values. The post goes to the main queue with
    // its own copies of path and rating, and needs no applier by then.
    for (const auto &[image, rating] : written) {
        XMPSidecarManager::invalidateMemo(image);
        if (m_services.invalidateLevels)
            m_services.invalidateLevels(image);
        DispatchQueue::main().async([image, rating] { postRatingChanged(image, rating); });
    }
}

// Tries to place the document, reads the folder again when the photo has gone from a known place,
// and only then decides. Failures become outcomes with a text, so one bad record does not stop the
// batch.
XMPSyncApplier::Outcome XMPSyncApplier::resolveTarget(const Incoming &document)
{
    if (document.xml.isEmpty())
        return Outcome::skipped(document.relativePath + QStringLiteral(": il record non porta nessun documento XMP"));
    // A shared folder's records name places on other people's computers.
    const bool recordPathIsOurs = !TWSchema::isSharedZoneName(document.zoneName);
    auto target = locateLocal(
        document.assetID, document.macRootPath, document.relativePath, document.fingerprint, recordPathIsOurs);
    std::optional<QString> former;
    if (!target) {
        // Another program renamed or deleted the photo since its folder was last read: read it
        // again, so that the row follows a renamed photo (by its tw:AssetID or its content).
        former = formerPlace(document);
        // The second search happens only when the folder was read again with success. Without the
        // callback, or when it answers false, the rows are as they were and a new search would
        // find nothing more.
        if (former && readFolderAgain && readFolderAgain(path::deletingLastComponent(*former))) {
            target = locateLocal(
                document.assetID, document.macRootPath, document.relativePath, document.fingerprint, recordPathIsOurs);
        }
    }
    // A former place means that the photo did live here, so the received edit is worth keeping.
    // Without one, the record is about a photo this computer does not have and is skipped.
    if (!target && former)
        return keepForGonePhoto(document, *former);
    if (!target)
        return Outcome::skipped(document.relativePath + QStringLiteral(" non e' su questo computer"));
    // Decision and write share one block on the store's serial queue, so no other withLite() body
    // can change the row between the two.
    const auto outcome = m_store.withLite<Outcome>([&](TWSyncStoreLite &lite) { return decideAndWrite(document, *target, lite); });
    if (!outcome)
        return Outcome::failed(document.relativePath + QStringLiteral(": ") + outcome.error().description());
    return *outcome;
}

// Tries three clues in order: the row with the asset's ID, the place the record names, then any
// row with the same fingerprint. A clue whose file is missing or is another photo falls through to
// the next.
std::optional<XMPSyncApplier::Target> XMPSyncApplier::locateLocal(const QUuid &assetID, const QString &macRootPath,
    const QString &relativePath, const QString &fingerprint, bool allowRecordPath)
{
    // Card paths repeat ("DCIM/100CANON/IMG_0001.CR3"): a place whose file is known to be another
    // photo is no match, and the fingerprint search decides.
    const auto otherPhoto = [&](const std::optional<TWSyncStoreLite::AssetRow> &row, const QString &path) {
        // Answers true only on proof. Without a fingerprint in the record nothing can be proved,
        // so the place is accepted.
        if (fingerprint.isEmpty())
            return false;
        // The stored fingerprint is enough when there is one: record "A" against row "B" is
        // another photo. The file itself is read only for a row without a fingerprint or a file
        // without a row, and a file that gives none is not ruled out.
        if (row && !row->fingerprint.isEmpty())
            return row->fingerprint != fingerprint;
        const auto actual = TWFingerprint::ofFile(path);
        return actual && *actual != fingerprint;
    };

    if (const auto byID = m_store.asset(assetID); byID && *byID) {
        const QString path = rowImagePath(**byID);
        if (applierFileExists(path) && !otherPhoto(*byID, path))
            return Target { path, *byID };
    }
    if (allowRecordPath && !macRootPath.isEmpty() && !relativePath.isEmpty()) {
        // Only beside an image the store knows, or in a folder of the library the user browses:
        // a file under any other place a record names (a text, a settings file) gets no sidecar.
        if (const auto path = safeRecordImagePath(macRootPath, relativePath)) {
            const auto row = rowForFile(*path);
            // The target's row may be empty here: a photo in a library folder that has no row yet
            // is still accepted.
            if ((row || isLibraryFolder(path::deletingLastComponent(*path))) && !otherPhoto(row, *path))
                return Target { *path, row };
        }
    }
    if (!fingerprint.isEmpty()) {
        const auto rows = m_store.withLite<QList<TWSyncStoreLite::AssetRow>>(
            [&](TWSyncStoreLite &lite) { return lite.assetsWithFingerprint(fingerprint); });
        if (rows) {
            // Copies of one photo share a fingerprint. The first row in the list whose file still
            // exists is taken, and the others are left alone.
            for (const TWSyncStoreLite::AssetRow &row : *rows) {
                const QString path = rowImagePath(row);
                if (applierFileExists(path))
                    return Target { path, row };
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> XMPSyncApplier::formerPlace(const Incoming &document)
{
    QString image;
    // The row comes first because it holds this computer's own knowledge of the place; the
    // record's path is looked at only when there is no row.
    if (const auto byID = m_store.asset(document.assetID); byID && *byID) {
        // Below a subfolder of its row's folder, a photo is read with that tree, not alone.
        if ((*byID)->relativePath.contains(u'/'))
            return std::nullopt;
        image = rowImagePath(**byID);
    } else if (QDir::isAbsolutePath(document.macRootPath) && isThisComputer(document.deviceID)) {
        // Its row forgotten: the record's place, only in a folder of the library that lives in
        // the record's zone, so that a participant names no place outside what she shares.
        const auto joined = TWSafePath::join(QDir::cleanPath(document.macRootPath), document.relativePath);
        if (!joined)
            return std::nullopt;
        // The store must know the photo's immediate folder; a match on some folder higher up is
        // not enough.
        const auto folder = m_store.folderForMacPath(path::deletingLastComponent(*joined));
        if (!folder || !*folder || (*folder)->zoneName != document.zoneName)
            return std::nullopt;
        image = *joined;
    } else {
        return std::nullopt;
    }
    // A file still present also ends the search: locateLocal() turned it down for another reason,
    // for instance because it is a different photo, so nothing was renamed or deleted here.
    const QFileInfo info(image);
    // A folder that is away (an unmounted disk) says nothing of its photos.
    if (info.exists() || !QFileInfo(info.absolutePath()).isDir())
        return std::nullopt;
    return image;
}

XMPSyncApplier::Outcome XMPSyncApplier::keepForGonePhoto(const Incoming &document, const QString &formerImagePath)
{
    const QString name = QFileInfo(formerImagePath).fileName();
    const TWXMPDocument received(document.xml);
    // The row already records this very document by its digest, so it was settled before the photo
    // went, and no copy is needed.
    if (const auto row = m_store.asset(document.assetID); row && *row && (*row)->xmpDigest == received.digest())
        return Outcome::identical();
    // This computer's own save coming back holds nothing new.
    if (document.writerDevice && isThisComputer(*document.writerDevice))
        return Outcome::identical();
    const std::optional<QString> copy = writeConflictCopy(document.xml, formerImagePath);
    // Told once for each edit kept: the same text again finds its copy already there.
    if (copy && m_services.recordActivity) {
        SharedFolderActivity::Event event;
        event.kind = SharedFolderActivity::Kind::PhotoGone;
        event.fileName = name;
        event.person = m_services.participantName ? m_services.participantName(document) : std::nullopt;
        // The folder's own name, without its path: "/photos/Rome/IMG_1.CR3" gives "Rome".
        event.folderName = QFileInfo(QFileInfo(formerImagePath).absolutePath()).fileName();
        event.revealURL = *copy;
        m_services.recordActivity(event);
    }
    return Outcome::photoGone(name, copy);
}

bool XMPSyncApplier::isThisComputer(const QString &deviceID)
{
    const auto device = m_store.deviceUUID();
    // The ID is compared without braces and without regard to case. An empty ID, or a device UUID
    // that cannot be read, answers false, so in doubt the record counts as coming from another
    // computer.
    return device && !deviceID.isEmpty() && deviceID.compare(device->toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0;
}

bool XMPSyncApplier::isLibraryFolder(const QString &folder)
{
    QString canonical = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a folder that does not exist; the cleaned text is then the
    // best key left for the lookup.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(folder);
    const auto row = m_store.folderForMacPath(canonical);
    // A store error reads as "not a library folder", so in doubt locateLocal() does not accept the
    // place.
    return row && *row;
}

std::optional<TWSyncStoreLite::AssetRow> XMPSyncApplier::rowForFile(const QString &imagePath)
{
    const QFileInfo info(imagePath);
    // Only the folder is resolved through links. The file keeps its own name, so a linked image is
    // looked up under the name it has in that folder.
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absolutePath());
    const auto row = m_store.withLite<std::optional<TWSyncStoreLite::AssetRow>>(
        [&](TWSyncStoreLite &lite) { return lite.assetAtPath(folder, info.fileName()); });
    // A store error looks the same as a missing row.
    return row ? *row : std::nullopt;
}

std::optional<QString> XMPSyncApplier::writeConflictCopy(const QString &text, const QString &imagePath)
{
    const QFileInfo image(imagePath);
    // Only the last suffix is dropped: "IMG_0001.CR3" gives "IMG_0001.xmp.conflict-". Images that
    // differ only in their suffix therefore share the prefix, and the copies of one are also
    // compared for the other.
    const QString prefix = image.completeBaseName() + QStringLiteral(".xmp.conflict-");
    const QString digest = TWXMPDocument(text).digest();
    const QDir folder = image.dir();
    const QStringList existing = folder.entryList({ prefix + u'*' }, QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : existing) {
        // Copies are compared by the digest of the document, not by name or time, so a text
        // received again makes no second file. A copy that cannot be read does not count as a
        // match.
        const auto kept = TWXMPDocument::readText(folder.filePath(name));
        if (kept && TWXMPDocument(*kept).digest() == digest)
            return std::nullopt;
    }
    // Two copies within one second must not share a name.
    const QString stamp = internetDateTime(Clock::wallNow()).replace(u':', u'-');
    // Colons are not allowed in Windows file names, hence the hyphens in the stamp. A first copy
    // ends in "T10-15-30Z", a second one in the same second in "T10-15-30Z-2".
    QString path = folder.filePath(prefix + stamp);
    for (int suffix = 2; QFileInfo::exists(path); ++suffix)
        path = folder.filePath(prefix + stamp + u'-' + QString::number(suffix));
    // A failed write is logged here and answers nullopt, the same as a text that already has its
    // copy, so callers cannot tell the two apart by the result.
    if (const auto written = AtomicFile::write(path, text.toUtf8()); !written) {
        log(QStringLiteral("☁️ Sync ↓: copia di conflitto non salvata per ") + image.fileName() + QStringLiteral(" — ")
            + written.error().message);
        return std::nullopt;
    }
    return path;
}

QString XMPSyncApplier::internetDateTime(const QDateTime &date)
{
    // The date is turned into UTC before the literal Z is added. Fractions of a second are
    // dropped, which is why two copies can get the same stamp.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

void XMPSyncApplier::postRatingChanged(const QString &imagePath, qint64 rating)
{
    NotificationCenter::defaultCenter().post(
        notification::XMPRatingChanged, nullptr, { { userInfoKey::imageURL, imagePath }, { userInfoKey::rating, rating } });
}

qint64 XMPSyncApplier::ratingOf(const QString &text)
{
    const auto value = TWXMPDocument(text).attributeValue(QStringLiteral("xmp:Rating"));
    if (!value)
        return 0;
    // Spaces around the value and one leading plus sign are accepted: " +3 " becomes "3".
    QString trimmed = value->trimmed();
    if (trimmed.startsWith(u'+'))
        trimmed.remove(0, 1);
    // The first character must now be a digit or a minus. toLongLong() accepts a plus sign itself,
    // so without this test "++3" would pass as 3.
    if (trimmed.isEmpty() || !(trimmed.front().isDigit() || trimmed.front() == u'-'))
        return 0;
    bool ok = false;
    const qint64 rating = trimmed.toLongLong(&ok, 10);
    // Text that is not a whole number, such as "4.5", fails the conversion and counts as 0, the
    // same as a missing rating. Negative values pass through, and no upper limit is applied here.
    return ok ? rating : 0;
}

} // namespace fq
