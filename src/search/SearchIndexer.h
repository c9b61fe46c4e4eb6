// The background search indexer: keeps the search database in step with the catalog of all
// favourites, the folders the user browses and the external disks that come and go.
#pragma once

#include "browser/ImageFile.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <mutex>

namespace fq {

class SearchIndex;

// start() on the main thread; the three feeding calls from any thread, each returning at once
// and doing its database work on the serial ingest queue "com.fenquill.search-ingest".
class SearchIndexer
{
public:
    static SearchIndexer &shared();
    // An indexer writing into the given index (the shared one: SearchIndex::shared()).
    explicit SearchIndexer(SearchIndex *index = nullptr);
    // Waits for the work queued on the ingest queue.
    ~SearchIndexer();

    // Starts the indexer once per run and answers the browsing model's calls from it; later
    // calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

    // "TWSearchIndexingEnabled", on when absent.
    static bool isIndexingEnabled();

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

private:
    SearchIndex &index() const;

    SearchIndex *m_index = nullptr;
    DispatchQueue m_ingestQueue;
    mutable std::mutex m_lock;
    QStringList m_priorityPrefixes; // guarded by m_lock
    bool m_started = false;
};

} // namespace fq
