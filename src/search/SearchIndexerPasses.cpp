// The indexer's pump: the metadata pass, the analysis rounds it hands over to, and the exchange
// of analysis results with library sync; see SearchIndexer.h.
#include "search/SearchIndexer.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"
#include "search/SearchImageAnalyzer.h"
#include "search/SearchMetadataReader.h"
#include "search/SearchTagLocalizer.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <algorithm>

namespace fq {

namespace {

// The passes stop only when a switch is present and off.
bool switchedOff(const char *key)
{
    const Defaults &defaults = Defaults::shared();
    const QString name = QString::fromLatin1(key);
    // An absent key counts as on, so its presence is tested before its value is read.
    return defaults.contains(name) && !defaults.boolValue(name);
}

bool underAnyPrefix(const QString &path, const QStringList &prefixes)
{
    return std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &prefix) {
        // The slash keeps the match to whole folder names: "/a/Trip" takes in "/a/Trip/x.jpg" but
        // not "/a/Trip2/x.jpg". An empty prefix list matches nothing.
        return path.startsWith(prefix.endsWith(u'/') ? prefix : prefix + u'/');
    });
}

// The mount point of a file's external disk when that disk is not mounted now.
std::optional<QString> missingDisk(const QString &path)
{
    const std::optional<QString> mount = volumes::volumeMountPath(path);
    // A path without a volume mount point counts as present; only a known mount point that is no
    // volume root now is reported.
    if (mount && !volumes::isVolumeRootPath(*mount))
        return mount;
    return std::nullopt;
}

} // namespace

// Both passes ask this before they read a file. True tells them to pass over it, and it then gets
// neither a result nor an error mark.
bool SearchIndexer::skipMissingDisk(const QString &path)
{
    const std::optional<QString> mount = missingDisk(path);
    if (!mount)
        return false;
    // Its rows wait, unavailable, until the disk returns; left available they would come back in
    // every batch and keep the pump turning without end.
    index().setVolumeAvailable(false, *mount);
    return true;
}

void SearchIndexer::runMetadataPass()
{
    XMPSidecarManager reader;
    int processed = 0;
    m_emptyVisionRounds = 0; // every start of the pump has a fresh budget of empty rounds
    for (;;) {
        runPassesUntilDone(reader, processed);
        // A change noted after the pass last looked (a sidecar another program saved) was kicked
        // in while the pump ran: the pump goes round again rather than end with it unread.
        const bool off = switchedOff("TWSearchIndexingEnabled");
        // One lock covers both the test for a kick and the clearing of m_pumpRunning. If it were
        // released in between, a kick could set its flag on a pump about to end and go unread.
        const std::lock_guard guard(m_lock);
        if (m_pumpKickedWhileRunning && !off) {
            m_pumpKickedWhileRunning = false;
            continue;
        }
        m_pumpRunning = false;
        m_visionPassRunning = false;
        break;
    }
    // Called after the loop has released m_lock, which also guards m_lastPublish and cannot be
    // locked twice. Forced, so that the 0.5 s limit does not swallow the final state.
    publishProgress(/*force=*/true);
}

// Each turn picks the most urgent work: metadata of the priority folders, their analysis, the
// remaining metadata, then the remaining analysis. It returns when indexing is switched off, or
// when no metadata is due and the analysis rounds report nothing more to do. The caller owns
// processed, so the count towards the pause carries over when the pump goes round again.
void SearchIndexer::runPassesUntilDone(XMPSidecarManager &reader, int &processed)
{
    // Seconds this pass has yielded to the level cache in a row: said once, when it grows long.
    int cacheWaitSeconds = 0;
    constexpr int longCacheWaitSeconds = 30;
    while (true) {
        if (switchedOff("TWSearchIndexingEnabled"))
            break;
        if (const auto [seconds, idle] = backoff(); !idle) {
            // Waits at most 5 s at a time, so that a long back-off of, say, 30 s still has the
            // switch and the scheduler asked again every 5 s.
            sleep(std::min(seconds, 5.0));
            continue;
        }
        if (levelCacheBusy()) {
            // Equality logs at the 30th wait and not at the 31st; the count starts afresh once the
            // cache is found idle.
            if (++cacheWaitSeconds == longCacheWaitSeconds)
                BufferedLogger::shared().log(QStringLiteral("🔎 SearchIndexer: in attesa da %1 s — la cache dei livelli lavora ancora")
                                                 .arg(longCacheWaitSeconds));
            sleep(1.0);
            continue;
        }
        cacheWaitSeconds = 0;
        // Read anew on each turn, so a folder opened meanwhile counts from the next batch.
        const QStringList prefixes = priorityPrefixes();
        const QList<SearchFileStub> batch = index().nextMetadataBatch(prefixes, kMetadataBatch, SearchStage::metadata);
        // A single file below a priority folder is enough to have the whole batch read before any
        // analysis.
        const bool priorityWork
            = std::any_of(batch.cbegin(), batch.cend(), [&](const SearchFileStub &f) { return underAnyPrefix(f.path, prefixes); });
        if (!priorityWork) {
            // The folders on screen are analysed before the rest of the catalog's metadata.
            if (!prefixes.isEmpty() && runVisionRound(prefixes, /*priorityOnly=*/true))
                continue;
            // A batch from outside the priority folders falls through and is read now. Wherever a
            // round returns true, the loop starts over and fetches a new batch, so newly changed
            // metadata goes ahead of further analysis.
            if (batch.isEmpty()) {
                if (runVisionRound(prefixes, /*priorityOnly=*/false))
                    continue;
                break;
            }
        }
        {
            // runVisionRound leaves this flag set when it returns; it is cleared once a metadata
            // batch is about to be read.
            const std::lock_guard guard(m_lock);
            m_visionPassRunning = false;
        }
        QElapsedTimer timer;
        timer.start();
        QList<std::pair<QString, SearchMetaRecord>> records;
        for (const SearchFileStub &file : batch) {
            // Leaves only the batch loop: the records read so far are still written below.
            if (switchedOff("TWSearchIndexingEnabled"))
                break;
            // The standardized path serves disk and file access, while the index is always
            // addressed by the path it handed out.
            const QString path = path::standardized(file.path);
            if (skipMissingDisk(path))
                continue;
            if (std::optional<SearchMetaRecord> record = readSearchMetadata(path, reader))
                records.append({ file.path, std::move(*record) });
            else
                index().markError(file.path, QStringLiteral("metadata unreadable"));
        }
        index().writeMetadata(records);
        processed += int(batch.size());
        // Paces the pass to 50 files a second: a batch of 50 should last 1 s, so after 0.4 s of
        // work it rests 0.6 s. A slower batch gives a negative rest, which sleep() must accept.
        const double minimum = batch.size() / kMetadataFilesPerSecond;
        sleep(minimum - timer.elapsed() / 1000.0);
        publishProgress(/*force=*/false);
        if (processed >= kFilesBeforePause) {
            invalidateEquipmentNames();
            sleep(0.5);
            processed = 0;
        }
    }
}

// True asks the caller to go round again, even if nothing was analysed; false means there is no
// more analysis to wait for here.
bool SearchIndexer::runVisionRound(const QStringList &prefixes, bool priorityOnly)
{
    if (!isIndexingEnabled() || switchedOff("TWSearchVisionEnabled"))
        return false;
    // The retry limit in epoch seconds, ten minutes ago: at 10000 it is 9400.
    const double cutoff = QDateTime::currentMSecsSinceEpoch() / 1000.0 - kVisionRetrySeconds;
    QList<SearchFileStub> candidates = index().nextVisionBatch(prefixes, kVisionBatch, kSearchVisionVersion, cutoff);
    // The batch may be filled up with images outside the priority folders; those wait for a round
    // that is not priorityOnly.
    if (priorityOnly) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                             [&](const SearchFileStub &f) { return !underAnyPrefix(f.path, prefixes); }),
            candidates.end());
    }
    if (candidates.isEmpty())
        return false;
    {
        const std::lock_guard guard(m_lock);
        m_visionPassRunning = true;
    }
    publishProgress(/*force=*/true);
    QElapsedTimer timer;
    timer.start();
    QList<std::pair<QString, SearchVisionRecord>> results;
    QStringList withoutThumbnail;
    int analysed = 0;
    bool yielded = false;
    for (const SearchFileStub &file : std::as_const(candidates)) {
        if (switchedOff("TWSearchIndexingEnabled") || switchedOff("TWSearchVisionEnabled"))
            break;
        // Results gathered before this stop are still written. If it comes at the first image, the
        // round counts as one without results.
        if (!backoff().second || levelCacheBusy())
            break;
        // An analysis takes seconds on a busy computer; a sidecar saved meanwhile is read first.
        if (m_metadataChanged.exchange(false)) {
            // The exchange has cleared the flag, so one change stops one round. The round then
            // returns true without using up the budget of empty rounds.
            yielded = true;
            break;
        }
        const QString path = path::standardized(file.path);
        if (skipMissingDisk(path))
            continue;
        const QImage thumbnail = m_environment.visionThumbnail ? m_environment.visionThumbnail(path) : QImage();
        if (thumbnail.isNull()) {
            // A missing thumbnail is noted as an attempt, not as an error, since the level cache
            // may make one later.
            withoutThumbnail.append(file.path);
            continue;
        }
        if (std::optional<SearchVisionRecord> record = analyzeThumbnail(analyzer(), thumbnail)) {
            results.append({ file.path, std::move(*record) });
            ++analysed;
        } else {
            index().markVisionError(file.path, QStringLiteral("vision failed"));
        }
    }
    // Stored before searchFieldsChanged is posted, so that its receiver finds the new results in
    // the index.
    index().writeVisionResults(results, kSearchVisionVersion);
    index().markVisionAttempt(withoutThumbnail);
    if (!results.isEmpty()) {
        QStringList paths;
        for (const auto &result : std::as_const(results))
            paths.append(result.first);
        if (m_environment.searchFieldsChanged) {
            // The callback is copied, so the block run later on the main thread does not reach
            // into the indexer.
            const auto note = m_environment.searchFieldsChanged;
            DispatchQueue::main().async([note, paths] { note(paths); });
        }
        SearchTagLocalizer::shared().refresh(/*force=*/false);
    }
    if (analysed > 0) {
        // Eight analysed images should take at least 2 s; after 1.5 s of work the round rests 0.5
        // s.
        sleep(analysed * kVisionSecondsPerImage - timer.elapsed() / 1000.0);
        publishProgress(/*force=*/false);
        m_emptyVisionRounds = 0;
        return true;
    }
    publishProgress(/*force=*/false);
    if (yielded)
        return true;
    // Returns without the pause, so that the metadata of the other folders is not held up.
    if (priorityOnly)
        return false;
    sleep(kEmptyRoundSleep);
    // Empty rounds 1 to 19 ask for another try, each after 2 s, which gives thumbnails time to
    // appear; the 20th gives up. Any analysed image restarts the count.
    if (++m_emptyVisionRounds < kMaximumEmptyRounds)
        return true;
    m_emptyVisionRounds = 0;
    return false;
}

std::optional<TWAssetSearchFields> SearchIndexer::makeAssetSearchFields(const QString &path, const QString &device) const
{
    const std::optional<SearchIndex::IndexedImage> row = index().indexedImage(path);
    // Only results made on this computer qualify: a row with a device name came from another one
    // and must not go out as this computer's own.
    if (!row || !(row->stages & SearchStage::vision) || row->visionVersion <= 0 || !row->visionDevice.isEmpty())
        return std::nullopt;
    QStringList tags;
    QList<double> scores;
    for (const SearchIndex::VisionTag &tag : index().tags(row->id)) {
        if (tag.source != u"vision")
            continue;
        // The limit of 64 counts only the tags kept, after other sources have been passed over.
        if (tags.size() == 64)
            break;
        tags.append(tag.label);
        scores.append(tag.confidence);
    }
    return TWAssetSearchFields(tags, scores, row->ocrText, row->faceCount, row->visionVersion, device);
}

int SearchIndexer::applyRemoteVisionFields(const QList<std::pair<QString, TWAssetSearchFields>> &items) const
{
    QList<RemoteVisionRecord> records;
    for (const auto &[path, fields] : items) {
        RemoteVisionRecord record;
        record.path = path;
        QStringList labels;
        // Tags and scores are paired up to the shorter list: five tags with three scores give
        // three pairs.
        for (qsizetype i = 0; i < std::min(fields.tags.size(), fields.tagScores.size()); ++i) {
            record.tags.append({ fields.tags[i], fields.tagScores[i] });
            labels.append(fields.tags[i]);
        }
        // The searchable words are built here from the labels, with this computer's translations.
        record.visionText = buildVisionText(labels, SearchTagLocalizer::shared().translationsByLabel(labels));
        record.ocrText = fields.ocrText;
        record.faceCount = int(fields.faceCount);
        record.visionVersion = int(fields.visionVersion);
        // The device is never left empty, because an empty one marks a row as this computer's own
        // in makeAssetSearchFields.
        record.device = fields.visionDevice.isEmpty()
            ? QCoreApplication::translate("SearchIndexer", "another device")
            : fields.visionDevice;
        records.append(std::move(record));
    }
    if (records.isEmpty())
        return 0;
    return index().writeRemoteVisionResults(records);
}

} // namespace fq
