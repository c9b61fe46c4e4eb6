// The background search indexer: keeps the search database in step with the catalog of all
// favourites, the folders the user browses, the external disks that come and go and the files
// that change, and fills it in one background pump (the metadata pass, then the analysis rounds).
#pragma once

#include "browser/ImageFile.h"
#include "librarykit/TWAssetRecord.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "search/SearchIndex.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace fq {

class EquipmentNames;
class SearchImageAnalyzer;
class XMPSidecarManager;

// start() on the main thread; the feeding calls from any thread, each returning at once and doing
// its database work on the serial ingest queue "com.fenquill.search-ingest"; the pump runs on
// "com.fenquill.search-indexer" and the label-word rebuilds on "com.fenquill.search-languages".
// The progress changes on the main thread.
class SearchIndexer : public QObject
{
    Q_OBJECT
public:
    // How far indexing has come, in images.
    struct Progress {
        qint64 total = 0; // known to the index
        qint64 available = 0; // of those, on connected disks
        qint64 done = 0; // metadata read
        qint64 visionDone = 0; // analysed
        bool isVisionPass = false;
        bool visionEnabled = true;
        bool isRunning = false;
        bool operator==(const Progress &) const = default;
    };

    // What the passes ask of the rest of the program; src/app fills it at launch.
    struct Environment {
        // The thumbnail scheduler's answer: seconds to wait, and whether background work may run.
        std::function<std::pair<double, bool>()> backoff;
        // The image level cache has queued work or work in flight.
        std::function<bool()> levelCacheBusy;
        // A cached level of the image (1024, 2048, 512 or 256 pixels), never rendered for the
        // asking; null when none is cached.
        std::function<QImage(const QString &path)> visionThumbnail;
        // Library sync learns which images have new search fields (main thread).
        std::function<void(const QStringList &paths)> searchFieldsChanged;
        // Waits (the passes' pacing); replaced in tests.
        std::function<void(double seconds)> sleep;
        std::shared_ptr<SearchImageAnalyzer> analyzer;
    };

    static constexpr int kMetadataBatch = 50;
    static constexpr double kMetadataFilesPerSecond = 50.0;
    static constexpr int kFilesBeforePause = 500;
    static constexpr int kVisionBatch = 8;
    static constexpr double kVisionRetrySeconds = 600;
    static constexpr double kVisionSecondsPerImage = 0.25;
    static constexpr double kEmptyRoundSleep = 2.0;
    static constexpr int kMaximumEmptyRounds = 20;

    static SearchIndexer &shared();
    // An indexer writing into the given index (the shared one: SearchIndex::shared()) and telling
    // the grammar's camera and lens names when the index's rows change (with the shared index,
    // EquipmentNames::shared(); with another, those given, or none).
    explicit SearchIndexer(SearchIndex *index = nullptr, EquipmentNames *equipmentNames = nullptr);
    // Waits for the work queued on its queues.
    ~SearchIndexer() override;

    // Before start(); unset members keep their defaults (no back-off, an idle cache, no
    // thumbnails, real sleeps, the on-device analyser).
    void setEnvironment(Environment environment);

    // Starts the indexer once per run: the browsing model's calls reach it, changed files,
    // renames and rating or label edits reset their rows, and the pump starts.
    void start();
    bool isStarted() const;

    // Whether the analysis recognises objects and scenes: only with a classifier installed in the
    // models folder (InstalledImageClassifier.h).
    static bool recognizesObjectsAndScenes();
    // Why there are no recognised tags, for the commands that would use them.
    static QString noRecognizerReason();

    // "TWSearchIndexingEnabled", on when absent.
    static bool isIndexingEnabled();
    // "TWSearchVisionEnabled", on when absent; the analysis counts as off while indexing is.
    static bool isVisionEnabled();

    // Writes the switch, starts the pump when it turns on and publishes fresh progress. The
    // passes read the switches as they run, so turning one off only writes it.
    void setIndexingEnabled(bool enabled);
    void setVisionEnabled(bool enabled);
    // Empties the index, publishes fresh progress and has the browsing model rebuild its catalog,
    // whose images fill the index again. Returns at once.
    void rebuildIndex();
    // Forgets every analysis result, publishes fresh progress and starts the pump. Returns at once.
    void rebuildVisionIndex();
    // Rebuilds every image's searchable label words on the languages queue (new translations or
    // search languages).
    void scheduleVisionTextRegeneration(const QString &reason);

    // Main thread.
    Progress progress() const { return m_progress; }

    // A browsed folder's listing: its images are added or refreshed (the metadata read again
    // where the sidecar's time changed), rows of the folder's files the listing lacks are deleted
    // (a file renamed outside the program takes its row and results to its new name), and the
    // folder becomes the first of the (at most three) priority folders. Nothing while indexing is
    // off or for a listing without images.
    void ingestFolder(const QString &folder, const QList<BrowserItem> &items);
    // Some files of a folder, not its whole listing: added or refreshed, the folder a priority.
    void ingestFiles(const QString &folder, const QList<BrowserItem> &items);
    // The disk mounted at the path came or went: its rows become available or not. Also while
    // indexing is off, so that existing rows stay true.
    void setVolumeAvailable(const QString &mountPoint, bool available);
    // The whole catalog of all favourites: rows are added for new files and removed for vanished
    // ones; those of disks that are not mounted are kept, unavailable. Nothing while indexing is
    // off or for an empty catalog.
    void reconcileCatalog(const QList<ImageFile> &images, const QStringList &roots);

    // The directory monitor's report of a changed, new or vanished file (an image or its sidecar).
    void fileChanged(const QString &fileURL);
    // The images of the sidecar's folder that read it, by the program's sidecar lookup.
    static QStringList imagesOfSidecar(const QString &sidecarPath);
    void fileRenamed(const QString &oldPath, const QString &newPath);
    void ratingOrLabelChanged(const QString &imagePath);
    // The image level cache made a thumbnail of the image ("ThumbnailReady").
    void thumbnailReady(const QString &imagePath);

    // Starts the pump unless indexing is off; a pump that runs goes round once more before it
    // ends, so that what changed meanwhile is read.
    void kickPump();
    // A file's metadata changed (its sidecar saved, by this program or another): an analysis
    // round under way stops at its next image so that the change is read first.
    void metadataChanged();
    // Publishes the counts; unforced publications come at most every 0.5 s.
    void publishProgress(bool force);

    // Library sync: this computer's results for a cloud record, and results received from
    // another computer.
    std::optional<TWAssetSearchFields> makeAssetSearchFields(const QString &path, const QString &device) const;
    int applyRemoteVisionFields(const QList<std::pair<QString, TWAssetSearchFields>> &items) const;

    // Standardized folder paths, newest first.
    QStringList priorityPrefixes() const;
    bool isPumpRunning() const;
    // Waits for the ingest queue (tests).
    void flushForTesting() const { m_ingestQueue.sync([] { }); }
    // Waits until the pump ends (tests).
    void waitForPumpForTesting() const;
    void flushLanguagesForTesting() const { m_languageQueue.sync([] { }); }
    // What rebuildIndex asks of the browsing model (the shared one's forced catalog rebuild).
    void setCatalogRebuilder(std::function<void()> rebuild) { m_rebuildCatalog = std::move(rebuild); }

    // The pump's two passes (pump queue).
    void runMetadataPass();
    bool runVisionRound(const QStringList &prefixes, bool priorityOnly);

Q_SIGNALS:
    void progressChanged();

private:
    SearchIndex &index() const;
    // New cameras and lenses reach the grammar at its next query, not a minute later.
    void invalidateEquipmentNames() const;
    void ingest(const QString &folder, const QList<BrowserItem> &items, bool wholeListing);
    SearchImageAnalyzer &analyzer();
    void sleep(double seconds) const;
    std::pair<double, bool> backoff() const;
    bool levelCacheBusy() const;
    void regenerateVisionText(const QString &reason);
    // The metadata pass and the analysis rounds until nothing is left to do (pump queue).
    void runPassesUntilDone(XMPSidecarManager &reader, int &processed);
    // A file on an external disk that is not mounted: its disk's rows become unavailable.
    bool skipMissingDisk(const QString &path);

    SearchIndex *m_index = nullptr;
    EquipmentNames *m_equipmentNames = nullptr;
    DispatchQueue m_pumpQueue;
    DispatchQueue m_ingestQueue;
    DispatchQueue m_languageQueue;
    std::atomic<bool> m_metadataChanged = false;
    mutable std::mutex m_lock;
    // Guarded by m_lock:
    bool m_pumpRunning = false;
    bool m_pumpKickedWhileRunning = false;
    bool m_visionPassRunning = false;
    QStringList m_priorityPrefixes;
    std::optional<std::chrono::steady_clock::time_point> m_lastPublish;
    bool m_started = false;
    // Pump queue only:
    int m_emptyVisionRounds = 0;
    Environment m_environment;
    Progress m_progress; // main thread
    std::function<void()> m_rebuildCatalog;
    QList<NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
