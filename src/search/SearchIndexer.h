// The background search indexer: keeps the search database in step with the catalog of all
// favourites, the folders the user browses and the external disks that come and go.
#pragma once

#include "browser/ImageFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <mutex>

namespace fq {

class SearchIndex;

// start() on the main thread; the three feeding calls from any thread, each returning at once
// and doing its database work on the serial ingest queue "com.fenquill.search-ingest". The
// progress changes on the main thread.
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
        bool visionEnabled = false;
        bool isRunning = false;
        bool operator==(const Progress &) const = default;
    };

    static SearchIndexer &shared();
    // An indexer writing into the given index (the shared one: SearchIndex::shared()).
    explicit SearchIndexer(SearchIndex *index = nullptr);
    // Waits for the work queued on the ingest queue.
    ~SearchIndexer() override;

    // Starts the indexer once per run and answers the browsing model's calls from it; later
    // calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

    // "TWSearchIndexingEnabled", on when absent.
    static bool isIndexingEnabled();
    // "TWSearchVisionEnabled", on when absent; the analysis counts as off while indexing is.
    static bool isVisionEnabled();

    // Writes the switch and publishes fresh progress. The passes read the switch as they run,
    // so turning indexing off only writes it.
    void setIndexingEnabled(bool enabled);
    void setVisionEnabled(bool enabled);
    // Empties the index, publishes fresh progress and has the browsing model rebuild its catalog,
    // whose images fill the index again. Returns at once.
    void rebuildIndex();
    // Forgets every analysis result and publishes fresh progress. Returns at once.
    void rebuildVisionIndex();

    // Main thread.
    Progress progress() const { return m_progress; }

    // A browsed folder's listing: its images are added or refreshed and the folder becomes the
    // first of the (at most three) priority folders. Nothing while indexing is off.
    void ingestFolder(const QString &folder, const QList<BrowserItem> &items);
    // The disk mounted at the path came or went: its rows become available or not. Also while
    // indexing is off, so that existing rows stay true.
    void setVolumeAvailable(const QString &mountPoint, bool available);
    // The whole catalog of all favourites: rows are added for new files and removed for vanished
    // ones; those of disks that are not mounted are kept, unavailable. Nothing while indexing is
    // off or for an empty catalog.
    void reconcileCatalog(const QList<ImageFile> &images, const QStringList &roots);

    // Standardized folder paths, newest first.
    QStringList priorityPrefixes() const;
    // Waits for the ingest queue (tests).
    void flushForTesting() const { m_ingestQueue.sync([] { }); }
    // What rebuildIndex asks of the browsing model (the shared one's forced catalog rebuild).
    void setCatalogRebuilder(std::function<void()> rebuild) { m_rebuildCatalog = std::move(rebuild); }

Q_SIGNALS:
    void progressChanged();

private:
    SearchIndex &index() const;
    // On the ingest queue: reads the counts and publishes them on the main queue.
    void publishProgress();

    SearchIndex *m_index = nullptr;
    DispatchQueue m_ingestQueue;
    mutable std::mutex m_lock;
    QStringList m_priorityPrefixes; // guarded by m_lock
    bool m_started = false;
    Progress m_progress; // main thread
    std::function<void()> m_rebuildCatalog;
    NotificationCenter::ObserverToken m_languagesObserver;
};

} // namespace fq
