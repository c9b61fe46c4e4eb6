// The send road; see LibrarySyncSender.h.
#include "sync/LibrarySyncSender.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/files/AtomicFileCopy.h"
#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"
#include "sync/SidecarSetAside.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncLog.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <bit>

namespace fq {

using sync_detail::log;
using Pending = TWSyncStoreLite::Pending;

namespace {

QString senderShortID(const QUuid &id)
{
    // The first eight characters of the id's text, enough to tell photos apart in a log line;
    // where the whole id matters, as for a row gone from the store, the log takes the full text.
    return TWAssetID::uuidText(id).left(8);
}

// "+3", "-1", "42"; anything else (4.0, "", absent) is 0.
qint64 senderRating(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    // The pattern comes before the conversion because toLongLong() also accepts spaces around the
    // digits, which must count as no rating here. It is static so that it is compiled once.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(*text).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    // Digits that do not fit 64 bits pass the pattern but fail the conversion, and they too give
    // 0.
    return ok ? value : 0;
}

// True when a newer value of the photo was staged after the one this save carried.
bool senderSaveIsStale(const QHash<QUuid, quint64> &latest, const QUuid &assetID, quint64 generation)
{
    // With generations 7 and then 8 staged for a photo, the report for 7 is stale and the one for
    // 8 is not. A photo without an entry is not stale, as after forgetFailedAsset() or clear(), so
    // its report is still settled.
    const auto current = latest.constFind(assetID);
    return current != latest.constEnd() && *current != generation;
}

// Takes the date out as it reads it, so one staged file date is credited to one save; a second
// report finds nothing and gets no date.
std::optional<QDateTime> senderTakeDate(QHash<QUuid, QDateTime> &dates, const QUuid &assetID)
{
    const auto found = dates.find(assetID);
    if (found == dates.end())
        return std::nullopt;
    const QDateTime date = *found;
    dates.erase(found);
    return date;
}

// What an asset record carries of the staging folder.
QList<AssetRenderPipeline::Part> senderAssetRecordParts()
{
    // The proxy is left out: it travels in a record of its own, and its file is released by
    // proxySaved() or forgetFailedProxy(). Listing it here would delete it while its own save may
    // still be reading it.
    return QList<AssetRenderPipeline::Part> { AssetRenderPipeline::Part::xmp() } + AssetRenderPipeline::thumbnailParts();
}

// Rewrites the row through the change; a row gone meanwhile is left gone.
TWSyncStoreLite::Result<void> updateSentRow(
    TWSyncStoreLite &lite, const QUuid &assetID, const std::function<void(TWSyncStoreLite::AssetRow &)> &change)
{
    // upsertAsset() takes a whole row, so the change is applied to the row as stored now and not
    // to a copy read earlier; columns written in the meantime keep their values.
    auto stored = lite.asset(assetID);
    if (!stored)
        return makeUnexpected(stored.error());
    if (!*stored)
        return {};
    TWSyncStoreLite::AssetRow updated = **stored;
    change(updated);
    return lite.upsertAsset(updated);
}

// Tells a photo whose disk is not connected from one that is gone: the path names a mount point
// which is not the root of a volume at the moment. A path with no mount point counts as present,
// so its missing file is a missing file.
bool senderDiskMissing(const QString &path)
{
    const auto mount = volumes::volumeMountPath(path);
    return mount && !volumes::isVolumeRootPath(*mount);
}

} // namespace

// Tries the lower-case extension first and returns the path as spelled here, which on a file
// system that ignores case may differ from the name on disk.
std::optional<QString> AssetFileFacts::findSidecar(const QString &imagePath) const
{
    const QFileInfo image(imagePath);
    const QDir folder = image.dir();
    for (const QString &extension : { QStringLiteral(".xmp"), QStringLiteral(".XMP") }) {
        // completeBaseName() drops the last suffix alone, so "IMG.1.jpg" looks for "IMG.1.xmp" and
        // not for "IMG.xmp".
        const QString candidate = folder.filePath(image.completeBaseName() + extension);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

LibrarySyncSender::LibrarySyncSender(DispatchQueue work, SyncStore &store, SyncEngineController &engine,
    std::shared_ptr<SyncStagingTable> staging, std::shared_ptr<AssetRenderPipeline> pipeline, SyncOutboxes &outboxes)
    : m_work(std::move(work))
    , m_store(store)
    , m_engine(engine)
    , m_staging(std::move(staging))
    , m_pipeline(std::move(pipeline))
    , m_outboxes(outboxes)
{
    // The engine and this road share one table: the road puts the values in it and then queues
    // saves by id alone, so both must hold the same one before the first pump().
    m_engine.setStaging(m_staging);
}

LibrarySyncSender::~LibrarySyncSender()
{
    // Dropped before anything else: work already waiting on the queue holds a weak reference to it
    // and does nothing once it is gone.
    m_alive.reset();
    // The controller may outlive this road: its callbacks must not reach a dropped one.
    m_engine.onAssetSaved = nullptr;
    // onFolderSaved is not among these because its callback captures nothing of this road.
    m_engine.onProxySaved = nullptr;
    m_engine.onAssetSaveFailed = nullptr;
    m_engine.onProxySaveFailed = nullptr;
    m_engine.onPayloadMissing = nullptr;
    m_engine.onAssetsHandedOff = nullptr;
    m_engine.onLibraryAnswered = nullptr;
}

qint64 LibrarySyncSender::workMask() const
{
    // The two masks differ by the bit of value 4. A photo that owes nothing inside the mask is
    // dropped from the queue by pump() and not counted by checkQueueDrained().
    return switches.uploadsProxies() ? 23 : 19;
}

// The levels travelling with the photo's staged value, as a bit set built in prepareAsset();
// nothing once the save was settled or failed, or when no thumbnails were sent.
std::optional<qint64> LibrarySyncSender::sentThumbTiers(const QUuid &assetID) const
{
    const auto found = m_sentThumbTiers.constFind(assetID);
    return found == m_sentThumbTiers.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

// A failed read and an absent row both come back as nothing, so callers treat a photo the store
// cannot give as one that is gone.
std::optional<TWSyncStoreLite::AssetRow> LibrarySyncSender::row(const QUuid &assetID)
{
    const auto found = m_store.asset(assetID);
    return found ? *found : std::nullopt;
}

QString LibrarySyncSender::imagePath(const TWSyncStoreLite::AssetRow &row) const
{
    return QDir(row.rootPath).filePath(row.relativePath);
}

void LibrarySyncSender::wireEngineCallbacks()
{
    // The engine's reports do not touch the road's maps where they arrive: each body is moved to
    // the road's queue, where the rest of the work on those maps runs. The weak reference is
    // tested there, at the last moment, because the road may go between the report and its turn.
    std::weak_ptr<bool> alive = m_alive;
    const auto hop = [this, alive](std::function<void()> body) {
        m_work.async([this, alive, body = std::move(body)] {
            if (alive.lock())
                body();
        });
    };
    m_engine.onAssetSaved = [this, hop](const QUuid &asset, const std::optional<QString> &tag, quint64 generation) {
        hop([this, asset, tag, generation] { assetSaved(asset, tag, generation); });
    };
    m_engine.onProxySaved = [this, hop](const QUuid &asset, quint64 generation) {
        hop([this, asset, generation] { proxySaved(asset, generation); });
    };
    m_engine.onAssetSaveFailed = [this, hop](const QUuid &asset, const CloudError &error) {
        // The staged value goes at once, before the hop; what the road remembers of it is cleared
        // later on the queue by forgetFailedAsset().
        m_staging->removeAsset(asset);
        // The library failing on its side says nothing against the photo either: it goes again
        // once the library answers, where otherwise it would wait for the next launch (so does
        // its proxy).
        if (error.code == CloudErrorCode::InternalError || error.isTransient()) {
            hop([this, asset, error] {
                holdUntilAnswered(asset, error);
                forgetFailedAsset(asset);
            });
            return;
        }
        log(QStringLiteral("☁️ Sync: foto ") + senderShortID(asset) + QStringLiteral(" non mandata — ") + error.localizedDescription());
        // A staged file gone before the send says nothing against the photo: it is prepared
        // again, where otherwise it would wait, still owed, for the next launch.
        const bool prepareAgain = error.code == CloudErrorCode::AssetFileNotFound;
        // The photo is queued before forgetFailedAsset() because that ends with a pump(), which
        // can then take it up in the same turn.
        hop([this, asset, prepareAgain] {
            if (prepareAgain)
                m_outboxes.enqueueAsset(asset);
            forgetFailedAsset(asset);
        });
    };
    m_engine.onLibraryAnswered = [hop, this] { hop([this] { libraryAnswered(); }); };
    m_engine.onProxySaveFailed = [this, hop](const QUuid &asset, const CloudError &error) {
        m_staging->removeProxy(asset);
        if (error.code == CloudErrorCode::InternalError || error.isTransient()) {
            hop([this, asset, error] {
                // Photos and proxies share one set of held ids, so a photo whose record and proxy
                // both fail is queued once when the library answers; its pending bits then say
                // which of the two is still owed.
                holdUntilAnswered(asset, error);
                forgetFailedProxy(asset);
            });
            return;
        }
        log(QStringLiteral("☁️ Sync: proxy di ") + senderShortID(asset) + QStringLiteral(" non mandato — ") + error.localizedDescription());
        // The proxy's pending bit is left as it is, so the store goes on saying that the proxy is
        // owed.
        hop([this, asset] { forgetFailedProxy(asset); });
    };
    m_engine.onFolderSaved = [](const QUuid &folder) {
        log(QStringLiteral("☁️ Sync: cartella ") + senderShortID(folder) + QStringLiteral(" pubblicata"));
    };
    // Values built into a send stop counting as waiting, which reopens the budget pump() works
    // with. This call is what lets a queue longer than the budget go on without waiting for the
    // saves to finish.
    m_engine.onAssetsHandedOff = [this, hop] { hop([this] { pump(); }); };
    m_engine.onPayloadMissing = [this, hop](const QUuid &asset) {
        // The engine has a save queued but finds no value staged for it. The photo goes through
        // the queue again and its record is rebuilt from the store's row.
        hop([this, asset] {
            m_outboxes.enqueueAsset(asset);
            pump();
        });
    };
}

// ---- The pump

void LibrarySyncSender::pump()
{
    // While sync is off, paused or suspended the outboxes keep what they hold and nothing is
    // staged; the report still goes out so that the status follows the queue.
    if (!switches.isSyncEnabled() || switches.isPaused() || switches.isSuspended()) {
        if (reportQueue)
            reportQueue();
        return;
    }
    // Without the private engine there is nothing to queue into. The start is asked for once,
    // however many pumps come meanwhile, and enginesDidStart() clears the mark and pumps again.
    if (!m_engine.engine(CloudDatabase::Scope::Private)) {
        if (!m_startInFlight && startEngines) {
            m_startInFlight = true;
            startEngines();
        }
        return;
    }
    while (!m_outboxes.folderOutbox.isEmpty())
        m_engine.queueFolderSave(m_outboxes.folderOutbox.takeFirst());
    while (!m_outboxes.deleteOutbox.isEmpty()) {
        const auto [asset, folder] = m_outboxes.deleteOutbox.takeFirst();
        m_engine.queueAssetDeletion(asset, folder);
        // With the generation gone, a late report of an older save is not taken for stale, so that
        // path cannot queue a save for the deleted photo.
        m_assetGeneration.remove(asset);
        m_proxyGeneration.remove(asset);
    }
    while (!m_outboxes.historyOutbox.isEmpty()) {
        const QUuid asset = m_outboxes.historyOutbox.takeFirst();
        m_outboxes.historyOutboxIndex.remove(asset);
        const auto found = row(asset);
        // The row gives the folder that queueHistorySave() needs. The id has already left both the
        // list and its index, so a photo skipped here can be queued again later.
        if (!found)
            continue;
        TWAssetHistoryRecord::Versions versions = files->historyVersions(asset);
        if (versions.empty())
            continue;
        m_staging->putHistory(asset, TWAssetHistoryRecord(asset, std::move(versions), 1));
        m_engine.queueHistorySave(asset, found->folderID);
    }

    const qint64 mask = workMask();
    // Values already built into a send no longer wait: the next photos are staged while they travel.
    qint64 budget = stagedAssetBudget - m_staging->waitingAssetCount();
    qint64 madeReady = 0;
    qint64 preparing = 0;
    // The budget is counted in photos and can start at zero or below when enough values already
    // wait. If the limit were 10 with 8 waiting, two photos are taken: the first leaves a budget
    // of 1, the second finds 1 and ends the loop.
    bool exhausted = budget <= 0;
    QList<QUuid> putBack;
    while (!exhausted && !m_outboxes.outbox.isEmpty()) {
        const qint64 before = budget;
        const QUuid asset = m_outboxes.outbox.takeFirst();
        // The index mirrors the list and must lose the id with it: the photo can then be queued
        // again while this value is prepared or travels.
        m_outboxes.outboxIndex.remove(asset);
        const auto found = row(asset);
        if (!found) {
            log(QStringLiteral("☁️ Sync: ") + TWAssetID::uuidText(asset) + QStringLiteral(" esce dalla coda — non ha piu' una riga nello store"));
            continue;
        }
        // The bits are read now and not when the photo was queued; one settled by a save in
        // between drops out here without a record being built.
        const qint64 pending = found->pendingMask;
        if ((pending & mask) == 0)
            continue;
        const QString path = imagePath(*found);
        // With the disk away no thumbnail or proxy can be made, but the photo does not stop: its
        // metadata goes from the row alone, and the thumbnail bit stays for when the disk is back.
        const bool diskMissing = senderDiskMissing(path);
        const bool wantsThumbnails = !diskMissing && (pending & Pending::thumbnails);
        const bool sharedZone = TWSchema::isSharedZoneName(m_engine.zoneIDFor(found->folderID).zoneName);
        const bool proxies = switches.uploadsProxies();
        const bool wantsProxy = !diskMissing && proxies && !sharedZone && (pending & Pending::proxy);
        // A proxy that will not be sent, because proxies are off or the folder lies in a shared
        // zone, is struck from the store; otherwise the photo would stay marked for something no
        // turn of the pump makes.
        if ((pending & Pending::proxy) && (!proxies || sharedZone))
            m_store.perform([asset](TWSyncStoreLite &lite) { return lite.clearPending(Pending::proxy, asset); });
        const bool proxyTurn = m_proxyTurn.remove(asset);
        // Thumbnails go up before proxies. A photo owing both gets its thumbnails now and is noted
        // in m_thumbnailsFirst; prepareAsset() moves it to m_proxyOwed, assetSaved() to
        // m_proxyTurn, and the next pass through here stages the proxy.
        const bool stagesProxy = wantsProxy && (!wantsThumbnails || proxyTurn);
        if (wantsThumbnails || wantsProxy) {
            // Two preparations of one photo would write staged files under the same names, so the
            // second request is dropped. The running one ends in prepareAsset(), which reads the
            // row anew.
            if (m_rendering.contains(asset)) {
                log(QStringLiteral("☁️ Sync: ") + found->relativePath + QStringLiteral(" saltata — preparazione gia' in corso"));
                continue;
            }
            // No slot is free: the photo keeps its place at the head and the loop stops, since
            // those behind it may need a slot too. Each preparation that comes back to
            // prepareAsset() ends with a pump(), which tries again.
            if (!m_pipeline->reserveSlot(asset)) {
                putBack.append(asset);
                break;
            }
            m_rendering.insert(asset);
            if (wantsProxy && !stagesProxy)
                m_thumbnailsFirst.insert(asset);
            ++preparing;
            budget = before - 1;
            // The pipeline's thread touches nothing of this road: the prepared photo comes through the
            // road's queue, whose work first checks that the road still stands.
            m_pipeline->stage(asset, path, wantsThumbnails, stagesProxy,
                [this, alive = std::weak_ptr<bool>(m_alive), work = m_work](const AssetRenderPipeline::Staged &staged) {
                    work.async([this, alive, staged] {
                        if (alive.lock())
                            prepareAsset(staged);
                    });
                });
            // The photo in preparation takes its share of the budget already, although its value
            // is staged only when prepareAsset() gets it.
            if (before <= 1)
                exhausted = true;
            continue;
        }
        // Only metadata is owed, so the record is built here without the pipeline. With no levels
        // and no word on the proxy, buildAssetFields() leaves the thumbnails out and answers for
        // the proxy from the row.
        auto record = buildAssetFields(*found, {}, std::nullopt);
        if (!record)
            continue;
        // The sidecar's digest as this record saw it. assetSaved() compares it with the row's
        // digest to learn whether the sidecar changed while the value travelled.
        m_builtDigest.insert(asset, found->xmpDigest);
        m_assetGeneration.insert(asset, m_staging->putAsset(asset, std::move(*record)));
        m_engine.queueAssetSave(asset, found->folderID);
        ++madeReady;
        budget = before - 1;
        if (before < 2)
            exhausted = true;
    }
    // Walked backwards because each one is put at the front: going forwards would reverse their
    // order. One that is back in the index already is left where it is, so no photo stands in the
    // list twice.
    for (auto back = putBack.crbegin(); back != putBack.crend(); ++back) {
        if (m_outboxes.outboxIndex.contains(*back))
            continue;
        m_outboxes.outboxIndex.insert(*back);
        m_outboxes.outbox.prepend(*back);
    }
    // Search words wait until no photo is queued or being prepared and some budget is left, so a
    // large reindexing does not hold back new photos and edits.
    if (m_outboxes.outbox.isEmpty() && m_rendering.isEmpty() && !exhausted && budget > 0 && !m_outboxes.searchOutbox.isEmpty()) {
        qint64 sent = 0;
        while (sent < budget && !m_outboxes.searchOutbox.isEmpty()) {
            const QUuid asset = m_outboxes.searchOutbox.takeFirst();
            m_outboxes.searchOutboxIndex.remove(asset);
            const auto found = row(asset);
            if (!found || !(found->pendingMask & Pending::searchFields))
                continue;
            // Built without levels, so the thumbnail fields stay empty and clearsMissingThumbs
            // stays false: the words go up alone with the metadata.
            auto record = buildAssetFields(*found, {}, std::nullopt);
            if (!record)
                continue;
            m_builtDigest.insert(asset, found->xmpDigest);
            m_assetGeneration.insert(asset, m_staging->putAsset(asset, std::move(*record)));
            m_engine.queueAssetSave(asset, found->folderID);
            ++sent;
        }
        if (sent > 0) {
            log(QStringLiteral("☁️ Sync ⇧ parole di ricerca: %1 asset (%2 in attesa) — nessuna miniatura rimandata")
                    .arg(sent)
                    .arg(m_outboxes.searchOutbox.size()));
        }
    }
    if (madeReady > 0 || preparing > 0) {
        const QString line = QStringLiteral("☁️ Sync: %1 record di metadati pronti, %2 foto in preparazione (%3 in attesa)")
                                 .arg(madeReady)
                                 .arg(preparing)
                                 .arg(m_outboxes.outbox.size());
        // A photo still being prepared is counted at every turn of the pump: said once, and again
        // when the figures change.
        if (madeReady > 0 || line != m_lastPreparationLine)
            log(line);
        m_lastPreparationLine = line;
    }
    checkQueueDrained();
    if (reportQueue)
        reportQueue();
}

void LibrarySyncSender::enginesDidStart()
{
    // Cleared even if the start failed, or no later pump could ask for another. The pump itself
    // runs only with an engine in place: without one it would ask for a start again at once, and a
    // failing start would go round without a pause.
    m_startInFlight = false;
    if (m_engine.engine(CloudDatabase::Scope::Private))
        pump();
}

// ---- Record preparation

void LibrarySyncSender::prepareAsset(const AssetRenderPipeline::Staged &staged)
{
    const QUuid asset = staged.assetID;
    // Taken out before any way out of this method. An id left behind would make pump() skip the
    // photo as already in preparation at every later request.
    m_rendering.remove(asset);
    const bool thumbnailsFirst = m_thumbnailsFirst.remove(asset);
    // Read again because the preparation took time: the row may have gone, or its bits, dates or
    // digest may have changed since pump() looked.
    const auto found = row(asset);
    if (!found) {
        m_pipeline->discardStaged(asset);
        pump();
        return;
    }
    // Nothing is built from such a result; the photo goes back in the queue and is staged anew.
    if (staged.cleared) {
        m_outboxes.enqueueAsset(asset);
        pump();
        return;
    }
    // Clearing the bit keeps pump() from asking for the same proxy again at each pass. The rest of
    // the method goes on, so the metadata and thumbnails still travel.
    if (staged.proxyGaveUp) {
        m_store.perform([asset](TWSyncStoreLite &lite) { return lite.clearPending(Pending::proxy, asset); });
        log(QStringLiteral("☁️ Sync: ") + found->relativePath + QStringLiteral(" resta SENZA base neutra — bit proxy saldato per ")
            + QStringLiteral("questa build (v. quarantena); metadati e miniature proseguono"));
    }
    // The proxy is owed a turn of its own only when this value carries thumbnails, since
    // assetSaved() grants that turn when thumbnails arrive. Without any, the proxy's pending bit
    // still speaks for it.
    if (thumbnailsFirst && !staged.thumbTiers.isEmpty())
        m_proxyOwed.insert(asset);
    if (staged.deferred && staged.thumbTiers.isEmpty() && !staged.proxy) {
        // Nothing of the photo could be made while the scheduler is busy: a record now would only
        // be sent again, whole, once it is made. It waits for its level or for the scheduler.
        m_pipeline->discardStaged(asset);
        // The last argument says whether the photo waits for its 512 px level, which
        // checkScheduler() can see in the cache, or just for its proxy, which waits until the
        // scheduler is no longer busy.
        holdForScheduler(asset, imagePath(*found), (found->pendingMask & Pending::thumbnails) != 0);
        pump();
        return;
    }
    // What the photo's record will say about its proxy: true if one went up before or if one is
    // queued in this very turn.
    bool hasProxy = found->proxyUploadedForMtime.has_value();
    if (staged.proxy) {
        TWAssetProxyRecord proxy;
        proxy.assetID = asset;
        proxy.proxy = CloudAsset { *staged.proxy };
        proxy.longEdge = staged.proxyLongEdge;
        proxy.isHDR = staged.proxyIsHDR;
        m_proxyGeneration.insert(asset, m_staging->putProxy(asset, std::move(proxy)));
        m_engine.queueProxySave(asset, found->folderID);
        // The file date that becomes proxyUploadedForMtime once the proxy is saved. It is noted
        // now because the row may carry a later date by then.
        m_sentProxyMtime.insert(asset, found->fileModifiedAt);
        hasProxy = true;
    }
    auto record = buildAssetFields(*found, staged.thumbTiers, hasProxy);
    if (!record) {
        log(QStringLiteral("☁️ Sync: ") + found->relativePath + QStringLiteral(" non preparabile (file illeggibile) — resta ")
            + QStringLiteral("pendente, si riprova alla prossima visita della cartella o al prossimo avvio")
            + (staged.emptyReason ? QStringLiteral(": ") + *staged.emptyReason : QString()));
        m_pipeline->discardStaged(asset);
        m_sentProxyMtime.remove(asset);
        pump();
        return;
    }
    // This date is what lets assetSaved() settle the thumbnails bit and record the levels sent. A
    // value with levels but without staged.thumb leaves none, so the bit stays owed.
    if (staged.thumb)
        m_sentThumbMtime.insert(asset, found->fileModifiedAt);
    if (!staged.thumbTiers.isEmpty()) {
        qint64 bits = 0;
        std::array<qint64, 4> bytes {};
        for (auto tier = staged.thumbTiers.cbegin(); tier != staged.thumbTiers.cend(); ++tier) {
            const qint64 bit = AssetRenderPipeline::tierBit(tier.key());
            bits |= bit;
            // Turns a level's bit into its place in the array: 1, 2, 4 and 8 give 0, 1, 2 and 3.
            // For a bit of 0 countr_zero() gives 64, which the condition keeps away from the
            // array. Levels with bits 1 and 4 leave 5 in the set and fill places 0 and 2.
            if (const int index = std::countr_zero(quint64(bit)); bit != 0 && index < 4)
                bytes[std::size_t(index)] = QFileInfo(*tier).size();
        }
        m_sentThumbTiers.insert(asset, bits);
        m_sentThumbBytes.insert(asset, bytes);
    }
    // The record built above already says that the photo has a proxy, so proxySaved() need not
    // send the record again.
    if (staged.proxy)
        m_announcedProxy.insert(asset);
    m_builtDigest.insert(asset, found->xmpDigest);
    const quint64 generation = m_staging->putAsset(asset, std::move(*record));
    m_assetGeneration.insert(asset, generation);
    // Ties the thumbnails to this value. If it is generation 5 and a metadata-only value 6
    // overtakes it, the save of 6 does not match here, and assetSaved() keeps the thumbnails owed.
    if (staged.thumb || !staged.thumbTiers.isEmpty())
        m_thumbGeneration.insert(asset, generation);
    m_engine.queueAssetSave(asset, found->folderID);
    // Part of the photo was made and has been queued; the rest waits for the scheduler to be free,
    // without watching for the level.
    if (staged.deferred) {
        holdForScheduler(asset, imagePath(*found), false);
    } else if (staged.levelMissed) {
        // Mostly a prefetch the browser cancelled: asked again until the level comes. A file the
        // cache knows it cannot decode is never asked again (the pipeline settles its bits).
        int &retries = m_missedLevelRetries[asset];
        // The wait doubles with each miss: 1, 2, 4, 8, then 16 times the base delay, held there by
        // the cap on the shift and cut further by the longest wait where that is lower. The count
        // is raised afterwards, so the first miss waits once the delay.
        const int factor = 1 << std::min(retries, 4);
        ++retries;
        // Said at the fifth miss alone: the wait has stopped growing by then, and an equality test
        // keeps later tries quiet. A save with thumbnails resets the count in assetSaved().
        if (factor >= missedLevelLongestWaitFactor && retries == 5) {
            log(QStringLiteral("☁️ Sync: ") + found->relativePath
                + QStringLiteral(" — the 512 px level is still missing after %1 tries; still asking for it").arg(retries));
        }
        retryDeferred(asset, std::min(factor, missedLevelLongestWaitFactor));
    }
    if (!staged.thumb && !staged.proxy) {
        log(QStringLiteral("☁️ Sync: ") + found->relativePath + QStringLiteral(" — nessun byte preparato, mando i soli metadati")
            + (staged.emptyReason ? QStringLiteral(" (") + *staged.emptyReason + u')' : QStringLiteral(" (nessun byte era stato chiesto)")));
    } else if (!staged.thumb && staged.emptyReason) {
        log(QStringLiteral("☁️ Sync: ") + found->relativePath + QStringLiteral(" — still without a thumbnail (") + *staged.emptyReason + u')');
    }
    pump();
}

void LibrarySyncSender::retryDeferred(const QUuid &assetID, int waitFactor)
{
    // What is still owed is prepared again once the cache had time, not only at the next launch.
    // Its pending bits say what is still wanted; a photo waiting for the scheduler comes back then.
    std::weak_ptr<bool> alive = m_alive;
    // The switch and the hold are tested when the wait ends, not when it starts, because both can
    // change meanwhile. Pause is left to pump(), which keeps the photo in the queue.
    m_work.asyncAfter(deferredRetryDelay * waitFactor, [this, alive, assetID] {
        if (!alive.lock() || !switches.isSyncEnabled() || isHeld(assetID))
            return;
        m_outboxes.enqueueAsset(assetID);
        pump();
    });
}

bool LibrarySyncSender::isHeld(const QUuid &assetID) const
{
    return std::any_of(m_heldForScheduler.cbegin(), m_heldForScheduler.cend(), [&](const Held &held) { return held.assetID == assetID; });
}

void LibrarySyncSender::holdForScheduler(const QUuid &assetID, const QString &imagePath, bool untilLevel)
{
    // What the browsed folder's own thumbnails put off is prepared as soon as they are made, not
    // after a fixed wait; its pending bits say what is still wanted.
    if (!isHeld(assetID))
        m_heldForScheduler.append({ assetID, imagePath, untilLevel });
    // A photo already held keeps its first entry, with the reason it was first held for. The check
    // is asked for in either case, as a second request does nothing while one is due.
    scheduleSchedulerCheck();
}

void LibrarySyncSender::scheduleSchedulerCheck()
{
    // One check is under way at a time however many photos are held; checkScheduler() clears the
    // mark and asks for the next one if it is needed.
    if (m_schedulerCheckDue)
        return;
    m_schedulerCheckDue = true;
    std::weak_ptr<bool> alive = m_alive;
    m_work.asyncAfter(schedulerCheckInterval, [this, alive] {
        if (alive.lock())
            checkScheduler();
    });
}

void LibrarySyncSender::checkScheduler()
{
    // Cleared first so that the call further down can arm the next check; left set, no check would
    // come again. With sync off the held photos are let go, and their pending bits in the store
    // still say what they owe.
    m_schedulerCheckDue = false;
    if (m_heldForScheduler.isEmpty() || !switches.isSyncEnabled()) {
        m_heldForScheduler.clear();
        return;
    }
    QList<Held> released;
    if (!m_pipeline->isSchedulerBusy()) {
        // Nothing competes any more, so the whole list is released at once, whatever each photo
        // was waiting for.
        released = std::exchange(m_heldForScheduler, {});
    } else {
        // The scheduler's walk makes the browsed folder's levels: a photo whose 512 level is there
        // now goes with it. The pump stages no more than its slots at once, so no more are looked at.
        qsizetype looked = 0;
        // The iterator moves on in the branches that keep the photo, while erase() returns the
        // next one. Photos waiting just for their proxy are passed over without using up the
        // looks, since the cache has nothing to tell about them.
        for (auto held = m_heldForScheduler.begin(); held != m_heldForScheduler.end() && looked < AssetRenderPipeline::slotLimit;) {
            if (!held->untilLevel) {
                ++held;
                continue;
            }
            ++looked;
            if (m_pipeline->cachedTierMask(held->imagePath) & AssetRenderPipeline::tierBit(512)) {
                released.append(*held);
                held = m_heldForScheduler.erase(held);
            } else {
                ++held;
            }
        }
    }
    // Armed again only while someone is waiting, so the checks end by themselves with the list.
    if (!m_heldForScheduler.isEmpty())
        scheduleSchedulerCheck();
    if (released.isEmpty())
        return;
    // A photo still owing its thumbnails goes ahead of the proxies queued meanwhile, which take far
    // longer to make; one waiting only for its proxy takes its place behind them.
    for (auto held = released.crbegin(); held != released.crend(); ++held) {
        // Backwards because each is put in front of the last: with A and B held, B goes in first
        // and A before it, and they leave in the order they were held.
        if (held->untilLevel)
            m_outboxes.enqueueAssetFirst(held->assetID);
    }
    for (const Held &held : std::as_const(released)) {
        if (!held.untilLevel)
            m_outboxes.enqueueAsset(held.assetID);
    }
    pump();
}

std::optional<TWAssetRecord> LibrarySyncSender::buildAssetFields(
    const TWSyncStoreLite::AssetRow &row, const QMap<int, QString> &tiers, std::optional<bool> hasProxy)
{
    const QString path = imagePath(row);
    // A file missing from a connected disk gives no record, and its bits stay in the store. With
    // the disk away the record is built from the row, with empty properties and pixelSizeIsUnknown
    // set so that the absent size is not read as a real one.
    const bool exists = QFileInfo::exists(path);
    if (!exists && !senderDiskMissing(path))
        return std::nullopt;
    const AssetFileFacts::Properties properties = exists ? files->properties(path) : AssetFileFacts::Properties {};

    TWAssetRecord record;
    record.id = row.assetID;
    record.folderID = row.folderID;
    record.fileName = QFileInfo(path).fileName();
    record.relativePath = row.relativePath;
    record.macRootPath = row.rootPath;
    const std::optional<QString> device = deviceID ? deviceID() : std::nullopt;
    // An unknown device is written as an empty text here, while xmpWriterDevice below stays unset.
    record.deviceID = device.value_or(QString());
    record.byteSize = row.byteSize;
    record.fileModifiedAt = row.fileModifiedAt;
    record.contentFingerprint = row.fingerprint;
    record.pixelWidth = properties.pixelWidth;
    record.pixelHeight = properties.pixelHeight;
    record.captureDate = properties.captureDate;

    std::optional<QString> sidecar = files->findSidecar(path);
    // The suffix is compared in lower case, so "IMG.XMP" is accepted; a file of another type is
    // treated as no sidecar at all.
    if (sidecar && QFileInfo(*sidecar).suffix().toLower() != u"xmp")
        sidecar.reset();
    if (sidecar) {
        if (const auto text = TWXMPDocument::readText(*sidecar)) {
            const TWXMPDocument document(*text);
            record.xmpSetAside = SidecarSetAside::shared().forSidecar(row.assetID, document.digest());
            record.rating = senderRating(document.attributeValue(QStringLiteral("xmp:Rating")));
            record.label = document.attributeValue(QStringLiteral("xmp:Label"));
            // Measured in UTF-8 bytes and not in the string's length: an accented "è" counts 1 in
            // the string but 2 bytes. A sidecar of exactly the limit still goes inline.
            const qint64 size = text->toUtf8().size();
            if (size <= inlineSidecarLimit) {
                record.xmpContent = *text;
            } else if (const auto copy = m_pipeline->stageSidecar(*sidecar, row.assetID)) {
                // A longer sidecar travels as a staged copy, so later edits of the original do not
                // reach the file being sent. If the copy fails, the rating, the label and the
                // other fields still go, without the sidecar's text.
                record.xmpAsset = CloudAsset { *copy };
                log(QStringLiteral("☁️ Sync: sidecar di ") + record.fileName + QStringLiteral(" oltre il limite inline (%1 byte) — va in xmpAsset").arg(size));
            } else {
                log(QStringLiteral("☁️ Sync: sidecar di ") + record.fileName
                    + QStringLiteral(" oltre il limite inline (%1 byte) e non copiabile in staging — mando il resto").arg(size));
            }
        }
    }
    // A level that was not prepared leaves its field empty, so the record names just the files
    // that were staged this time.
    const auto tierAsset = [&](int pixels) -> std::optional<CloudAsset> {
        const auto found = tiers.constFind(pixels);
        return found == tiers.constEnd() ? std::nullopt : std::optional<CloudAsset>(CloudAsset { *found });
    };
    record.thumb = tierAsset(512);
    record.thumb256 = tierAsset(256);
    record.thumb1024 = tierAsset(1024);
    record.thumb2048 = tierAsset(2048);
    // Set when this value carries at least one level and the row has none recorded as sent. A
    // metadata-only value leaves it false, whatever the row says.
    record.clearsMissingThumbs = !tiers.isEmpty() && row.thumbTiersUploaded == 0;
    record.pixelSizeIsUnknown = !exists;
    // The caller's word wins because it knows of a proxy queued in this same turn, which the row
    // shows only after its save. Without it, a proxy uploaded before counts.
    record.hasProxy = hasProxy.value_or(row.proxyUploadedForMtime.has_value());
    record.xmpModifiedAt = row.xmpModifiedAt;
    record.xmpWriterDevice = device;
    if (auto search = files->searchFields(path)) {
        search->visionDevice = hostName ? hostName() : QString();
        record.search = std::move(search);
    }
    record.schemaVersion = 1;
    return record;
}

void LibrarySyncSender::checkQueueDrained()
{
    const auto rows = m_store.pendingAssets(500);
    QList<TWSyncStoreLite::AssetRow> kept;
    // A failed read leaves the list empty and so counts as nothing pending, with no retry armed.
    if (rows) {
        for (const auto &pending : *rows) {
            if (pending.pendingMask & workMask())
                kept.append(pending);
        }
    }
    // Retries end in a pump(), which comes back here. Comparing with the last figure stops the
    // circle: 3 photos still owed after a retry stay quiet, while a drop to 2 logs and retries
    // once more. The figure is updated even when the method returns early.
    const qint64 previous = m_durablePending;
    m_durablePending = kept.size();
    if (kept.isEmpty() || !m_outboxes.outbox.isEmpty() || m_durablePending == previous)
        return;
    QStringList names;
    for (qsizetype index = 0; index < qMin<qsizetype>(5, kept.size()); ++index)
        names.append(QFileInfo(kept.at(index).relativePath).fileName());
    log(QStringLiteral("☁️ Sync: coda di lavoro vuota ma %1 foto restano pendenti nello ").arg(kept.size())
        + QStringLiteral("store — le riprovo fra poco: ") + names.join(QStringLiteral(", "))
        + (kept.size() >= 6 ? QStringLiteral(" …") : QString()));
    // What is still owed goes again once the cache had time, not only at the next launch; a photo
    // in preparation comes back on its own.
    for (const TWSyncStoreLite::AssetRow &pending : std::as_const(kept)) {
        // Photos being prepared return through prepareAsset() and held ones through
        // checkScheduler(); a retry for them would be a second request for the same work.
        if (!m_rendering.contains(pending.assetID) && !isHeld(pending.assetID))
            retryDeferred(pending.assetID);
    }
}

// ---- Save results

void LibrarySyncSender::assetSaved(const QUuid &assetID, const std::optional<QString> &changeTag, quint64 generation)
{
    if (senderSaveIsStale(m_assetGeneration, assetID, generation)) {
        // A newer value was staged while this one travelled: its bits and files stay, and its save,
        // which the engine just settled with the older one, is queued again.
        if (const auto found = row(assetID))
            m_engine.queueAssetSave(assetID, found->folderID);
        return;
    }
    // This is the latest value, so its generation is closed. The staging table is given the
    // generation as well, to drop this value and not one put there after it.
    m_assetGeneration.remove(assetID);
    m_staging->removeAssetIf(assetID, generation);
    // Thumbnails count as sent only if this very value carried them.
    const bool carriedThumbnails = m_thumbGeneration.take(assetID) == generation;
    // Taken out even when this value did not carry them, so that no later save is credited with
    // thumbnails it did not bring. The lines below then ignore them.
    std::optional<QDateTime> thumbMtime = senderTakeDate(m_sentThumbMtime, assetID);
    qint64 tiers = m_sentThumbTiers.take(assetID);
    const std::array<qint64, 4> tierBytes = m_sentThumbBytes.take(assetID);
    if (!carriedThumbnails) {
        thumbMtime.reset();
        tiers = 0;
    }
    if (thumbMtime)
        m_missedLevelRetries.remove(assetID);
    // A sidecar realigned after this value was built and before a newer one was staged: its bits
    // stay, and the photo goes again.
    const auto current = row(assetID);
    const bool newerSidecar = current && m_builtDigest.contains(assetID) && current->xmpDigest != m_builtDigest.value(assetID);
    m_builtDigest.remove(assetID);
    // With a newer sidecar only the search words are settled; the record and sidecar bits stay, or
    // pump() would find nothing to send for the edit.
    const qint64 settled = newerSidecar ? Pending::searchFields : Pending::record | Pending::sidecar | Pending::searchFields;
    // A value without the thumbnails the photo still owes (one that overtook the value carrying
    // them) settles everything else: the photo goes again for them while its file is there, or
    // nothing would send them before the next start.
    const bool thumbnailsOwed = !thumbMtime && current && (current->pendingMask & Pending::thumbnails)
        && QFileInfo::exists(imagePath(*current));
    // The photo is only put in the queue here. It is taken up by the pump() at the end, after the
    // store has been told what this save settled.
    if (newerSidecar || thumbnailsOwed)
        m_outboxes.enqueueAsset(assetID);
    // Stops at the first failure, so thumbnails are not marked as sent over bits that could not be
    // cleared. Without a thumbnail date the work ends with the change tag, and the thumbnails bit
    // remains.
    m_store.perform([assetID, changeTag, thumbMtime, tiers, tierBytes, settled](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
        if (auto cleared = lite.clearPending(settled, assetID); !cleared)
            return cleared;
        if (auto tagged = lite.setRecordChangeTag(changeTag, assetID); !tagged)
            return tagged;
        if (!thumbMtime)
            return {};
        // Levels add up over several sends: 3 already recorded and 4 sent now give 7. Sizes are
        // replaced only for the levels this value carried, so those sent before keep theirs.
        return updateSentRow(lite, assetID, [&](TWSyncStoreLite::AssetRow &updated) {
            updated.thumbUploadedForMtime = thumbMtime;
            updated.thumbTiersUploaded |= tiers;
            updated.pendingMask &= ~Pending::thumbnails;
            for (std::size_t tier = 0; tier < 4; ++tier) {
                if (tiers & (qint64(1) << tier))
                    updated.thumbTierBytes[tier] = tierBytes[tier];
            }
        });
    });
    releaseStaged(senderAssetRecordParts(), assetID);
    // The thumbnails are up: the photo's proxy has its turn, behind the photos already queued.
    if (carriedThumbnails && m_proxyOwed.remove(assetID)) {
        // Marked before queueing: pump() consumes the mark and stages the proxy even if the row
        // should again owe thumbnails, which would otherwise go first once more.
        m_proxyTurn.insert(assetID);
        m_outboxes.enqueueAsset(assetID);
    }
    pump();
}

void LibrarySyncSender::releaseStaged(const QList<AssetRenderPipeline::Part> &parts, const QUuid &assetID)
{
    // A preparation under way (the photo asked again while this value travelled) stages its files
    // under the same names: they belong to the newer value, which removes them once it is saved.
    if (!m_rendering.contains(assetID))
        m_pipeline->removeStaged(parts, assetID);
}

void LibrarySyncSender::proxySaved(const QUuid &assetID, quint64 generation)
{
    if (senderSaveIsStale(m_proxyGeneration, assetID, generation)) {
        if (const auto found = row(assetID))
            m_engine.queueProxySave(assetID, found->folderID);
        return;
    }
    m_proxyGeneration.remove(assetID);
    m_staging->removeProxyIf(assetID, generation);
    const std::optional<QDateTime> proxyMtime = senderTakeDate(m_sentProxyMtime, assetID);
    // The bit is settled even without a noted date; the date is written only if there is one, so
    // proxyUploadedForMtime is not overwritten with nothing.
    m_store.perform([assetID, proxyMtime](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
        if (auto cleared = lite.clearPending(Pending::proxy, assetID); !cleared)
            return cleared;
        if (!proxyMtime)
            return {};
        return updateSentRow(lite, assetID, [&](TWSyncStoreLite::AssetRow &updated) { updated.proxyUploadedForMtime = proxyMtime; });
    });
    releaseStaged({ AssetRenderPipeline::Part::proxy() }, assetID);
    // The mark is missing when, for instance, the record that announced the proxy failed and
    // forgetFailedAsset() dropped it.
    if (!m_announcedProxy.remove(assetID)) {
        // The record that went up did not say it has a proxy: build it again.
        m_store.perform([assetID](TWSyncStoreLite &lite) { return lite.addPending(Pending::record, assetID); });
        m_outboxes.enqueueAsset(assetID);
    }
    pump();
}

void LibrarySyncSender::holdUntilAnswered(const QUuid &assetID, const CloudError &error)
{
    // A message is logged when the set goes from empty to its first photo, and only if it differs
    // from the last one. A library that answers and fails again in the same way is not reported
    // twice.
    const bool first = m_heldForAnswer.isEmpty();
    m_heldForAnswer.insert(assetID);
    // One line for the failure that stops the photos, not one for each photo or each try.
    const QString line = QStringLiteral("☁️ Sync: foto non mandate — ") + error.localizedDescription()
        + QStringLiteral("; ripartono da sole appena la libreria risponde");
    if (first && line != m_lastHeldLine)
        log(line);
    m_lastHeldLine = line;
}

void LibrarySyncSender::libraryAnswered()
{
    // The set is emptied before its photos are queued, so those that fail again start a new wait.
    // The pump() runs even with none held, since other work may have been waiting too.
    if (!m_heldForAnswer.isEmpty()) {
        log(QStringLiteral("☁️ Sync: la libreria risponde — %1 foto non mandate tornano in coda").arg(m_heldForAnswer.size()));
        for (const QUuid &asset : std::exchange(m_heldForAnswer, {}))
            m_outboxes.enqueueAsset(asset);
    }
    pump();
}

void LibrarySyncSender::forgetFailedAsset(const QUuid &assetID)
{
    // Forgets what was noted for the lost value so that the next one starts afresh. The pending
    // bits in the store are not touched: the photo still owes what it owed.
    m_sentThumbMtime.remove(assetID);
    m_sentThumbTiers.remove(assetID);
    m_sentThumbBytes.remove(assetID);
    m_thumbGeneration.remove(assetID);
    m_announcedProxy.remove(assetID);
    m_assetGeneration.remove(assetID);
    m_builtDigest.remove(assetID);
    m_proxyOwed.remove(assetID);
    // Files go before the pump(): it may start a new preparation that writes under the same names,
    // and removing them afterwards would take the new ones.
    releaseStaged(senderAssetRecordParts(), assetID);
    pump();
}

void LibrarySyncSender::forgetFailedProxy(const QUuid &assetID)
{
    // The announcement goes too. If a later proxy gets through without a new record, proxySaved()
    // finds no mark and sends the record again.
    m_sentProxyMtime.remove(assetID);
    m_announcedProxy.remove(assetID);
    m_proxyGeneration.remove(assetID);
    releaseStaged({ AssetRenderPipeline::Part::proxy() }, assetID);
    pump();
}

// ---- Folder mosaics

void LibrarySyncSender::noteFolderPreview(const QString &folderPath)
{
    std::weak_ptr<bool> alive = m_alive;
    m_work.async([this, alive, folderPath] {
        if (!alive.lock() || !switches.isSyncEnabled())
            return;
        // Each new call cancels the waiting one, so the mosaic is made two seconds after the last:
        // calls at 0 and 1 seconds give one mosaic at 3.
        if (const auto waiting = m_folderPreviewDebounce.constFind(folderPath); waiting != m_folderPreviewDebounce.constEnd())
            waiting->cancel();
        const DispatchWorkItem item([this, alive, folderPath] {
            if (!alive.lock())
                return;
            // The entry goes before the work, so that a later call for this folder does not find
            // and cancel an item that has already run.
            m_folderPreviewDebounce.remove(folderPath);
            queueFolderMosaic(folderPath);
        });
        m_folderPreviewDebounce.insert(folderPath, item);
        m_work.asyncAfter(std::chrono::seconds(2), item);
    });
}

void LibrarySyncSender::queueFolderMosaic(const QString &folderPath)
{
    // Both sides are standardized before comparing, since the browsed path and the stored one may
    // spell the same folder differently.
    const QString target = path::standardized(folderPath);
    const auto folders = m_store.allFolders();
    if (!folders)
        return;
    const auto found = std::find_if(folders->cbegin(), folders->cend(),
        [&](const TWSyncStoreLite::FolderRow &row) { return path::standardized(row.macPath) == target; });
    // A folder the store does not hold yet takes its mosaic when its first scan declares it.
    if (found == folders->cend())
        return;
    const auto copy = keptMosaic(*found, /*fresh=*/true);
    if (!copy)
        return;
    TWFolderRecord record = folderRecord(*found);
    // Kept aside because the record is moved into the staging table before the log line needs the
    // name.
    const QString name = record.displayName;
    record.thumbnail = CloudAsset { *copy };
    const auto counts = files->folderCounts(folderPath);
    // -1 stands for counts that could not be had, which keeps them apart from an empty folder's 0.
    record.photoCount = counts ? counts->first : -1;
    record.totalBytes = counts ? counts->second : -1;
    m_staging->putFolder(found->folderID, std::move(record));
    m_outboxes.folderOutbox.append(found->folderID);
    log(QStringLiteral("☁️ Sync: mosaico di «") + name + QStringLiteral("» in coda col suo TWFolder"));
    pump();
}

void LibrarySyncSender::declareFolder(const TWSyncStoreLite::FolderRow &folder)
{
    TWFolderRecord record = folderRecord(folder);
    // The new record takes the place of the staged one, so the counts already found by
    // queueFolderMosaic() are carried over; folderRecord() does not fill them.
    if (const auto staged = m_staging->folder(folder.folderID)) {
        record.photoCount = staged->value.photoCount;
        record.totalBytes = staged->value.totalBytes;
    }
    if (const auto copy = keptMosaic(folder, /*fresh=*/false))
        record.thumbnail = CloudAsset { *copy };
    m_staging->putFolder(folder.folderID, std::move(record));
    // Unlike queueFolderMosaic() this does not pump: the folder waits in the outbox for the next
    // turn, which sends folders ahead of photos.
    m_outboxes.folderOutbox.append(folder.folderID);
}

TWFolderRecord LibrarySyncSender::folderRecord(const TWSyncStoreLite::FolderRow &folder) const
{
    TWFolderRecord record;
    record.id = folder.folderID;
    record.displayName = path::lastComponent(folder.macPath);
    record.displayPath = folder.displayPath;
    record.macPath = folder.macPath;
    record.rootName = folder.rootName;
    record.deviceID = deviceID ? deviceID().value_or(QString()) : QString();
    record.deviceName = hostName ? hostName() : QString();
    record.schemaVersion = 1;
    return record;
}

std::optional<QString> LibrarySyncSender::keptMosaic(const TWSyncStoreLite::FolderRow &folder, bool fresh)
{
    // The copies lie next to the database and are named by the folder's id, so a folder that is
    // renamed or moved but keeps its id finds its mosaic again.
    const QDir thumbs(QDir(QFileInfo(m_store.databasePath()).path()).filePath(QStringLiteral("folder-thumbs")));
    const QString copy = thumbs.filePath(TWAssetID::uuidText(folder.folderID) + QStringLiteral(".png"));
    // A declaration is content with the copy kept earlier and makes one only if there is none; a
    // changed mosaic asks for a fresh copy and replaces it.
    if (!fresh && QFileInfo::exists(copy))
        return copy;
    const auto source = files->folderMosaic(path::standardized(folder.macPath));
    if (!source || !QFileInfo::exists(*source))
        return std::nullopt;
    // Replaced in one step: a folder record on its way up may be reading the copy it named.
    if (const auto failure = copyItemAtomically(*source, copy)) {
        log(QStringLiteral("☁️ Sync: mosaico di ") + path::lastComponent(folder.macPath) + QStringLiteral(" non messo da parte — ")
            + *failure);
        return std::nullopt;
    }
    return copy;
}

void LibrarySyncSender::clear()
{
    // Empties the queues, the staged values and the notes about them together: a note left behind
    // would be matched with a value that is no longer there. Reports of saves still travelling
    // find no generation and are not taken for stale.
    m_outboxes.clearSends();
    m_staging->clearAll();
    m_rendering.clear();
    m_sentThumbMtime.clear();
    m_sentThumbTiers.clear();
    m_sentThumbBytes.clear();
    m_thumbGeneration.clear();
    m_sentProxyMtime.clear();
    m_announcedProxy.clear();
    m_assetGeneration.clear();
    m_builtDigest.clear();
    m_proxyGeneration.clear();
    m_missedLevelRetries.clear();
    // A check already armed may still fire; it finds the list empty and does not arm another.
    m_heldForScheduler.clear();
    m_thumbnailsFirst.clear();
    m_proxyOwed.clear();
    m_proxyTurn.clear();
    m_heldForAnswer.clear();
    // Back to 0 so that the next photos left pending are seen as a change, even if there are as
    // many as before.
    m_durablePending = 0;
    m_startInFlight = false;
    // Cancelled before the table is emptied, since the table is what the road keeps to reach the
    // waiting items; afterwards they would still run and queue a mosaic.
    for (const DispatchWorkItem &waiting : std::as_const(m_folderPreviewDebounce))
        waiting.cancel();
    m_folderPreviewDebounce.clear();
}

} // namespace fq
