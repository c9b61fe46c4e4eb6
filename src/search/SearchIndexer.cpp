// The search indexer; see SearchIndexer.h.
#include "search/SearchIndexer.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/Volumes.h"
#include "search/SearchIndex.h"
#include "search/SearchTagLocalizer.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace fq {

namespace {

constexpr qsizetype kPriorityPrefixLimit = 3;
const QString indexingKey = QStringLiteral("TWSearchIndexingEnabled");
const QString visionKey = QStringLiteral("TWSearchVisionEnabled");

bool switchOn(const QString &key)
{
    const Defaults &defaults = Defaults::shared();
    return !defaults.contains(key) || defaults.boolValue(key);
}

double secondsSince1970(const QDateTime &date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() / 1000.0 : 0;
}

} // namespace

SearchIndexer &SearchIndexer::shared()
{
    static SearchIndexer *indexer = new SearchIndexer;
    return *indexer;
}

SearchIndexer::SearchIndexer(SearchIndex *index)
    : m_index(index)
    , m_ingestQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-ingest"), QoS::Utility))
    , m_rebuildCatalog([] { FolderManager::shared().rebuildCatalog(/*force=*/true); })
{ }

SearchIndexer::~SearchIndexer()
{
    NotificationCenter::defaultCenter().removeObserver(m_languagesObserver);
    m_ingestQueue.sync([] { });
}

SearchIndex &SearchIndexer::index() const
{
    return m_index ? *m_index : SearchIndex::shared();
}

void SearchIndexer::start()
{
    if (m_started)
        return;
    m_started = true;
    BrowserHooks::ingestFolder.set(
        [this](const QString &folder, const QList<BrowserItem> &items) { ingestFolder(folder, items); });
    BrowserHooks::setVolumeAvailability.set(
        [this](const QString &mountPoint, bool available) { setVolumeAvailable(mountPoint, available); });
    BrowserHooks::reconcileCatalog.set(
        [this](const QList<ImageFile> &images, const QStringList &roots) { reconcileCatalog(images, roots); });
    // On the posting thread: the translated tag names are stale once the languages change.
    m_languagesObserver = NotificationCenter::defaultCenter().addObserver(
        QString(notification::TWSearchLanguagesChanged), nullptr, [](const Notification &) {
            SearchTagLocalizer &localizer = SearchTagLocalizer::shared();
            {
                const std::lock_guard guard(localizer.lock);
                localizer.loaded = false;
            }
            localizer.refresh(/*force=*/true);
        });
    m_ingestQueue.async([this] { publishProgress(); });
}

bool SearchIndexer::isIndexingEnabled()
{
    return switchOn(indexingKey);
}

bool SearchIndexer::isVisionEnabled()
{
    return isIndexingEnabled() && switchOn(visionKey);
}

void SearchIndexer::setIndexingEnabled(bool enabled)
{
    Defaults::shared().setValue(indexingKey, enabled);
    m_ingestQueue.async([this] { publishProgress(); });
}

void SearchIndexer::setVisionEnabled(bool enabled)
{
    Defaults::shared().setValue(visionKey, enabled);
    m_ingestQueue.async([this] { publishProgress(); });
}

void SearchIndexer::rebuildIndex()
{
    m_ingestQueue.async([this] {
        index().resetAll();
        publishProgress();
        QPointer<SearchIndexer> self(this);
        DispatchQueue::main().async([self] {
            if (self && self->m_rebuildCatalog)
                self->m_rebuildCatalog();
        });
    });
}

void SearchIndexer::rebuildVisionIndex()
{
    m_ingestQueue.async([this] {
        index().clearVisionResults();
        publishProgress();
    });
}

void SearchIndexer::publishProgress()
{
    const SearchIndex::Counts counts = index().counts();
    Progress progress { counts.total, counts.available, counts.done, counts.visionDone };
    progress.visionEnabled = isVisionEnabled();
    QPointer<SearchIndexer> self(this);
    DispatchQueue::main().async([self, progress] {
        if (!self || self->m_progress == progress)
            return;
        self->m_progress = progress;
        Q_EMIT self->progressChanged();
    });
}

void SearchIndexer::ingestFolder(const QString &folderURL, const QList<BrowserItem> &items)
{
    if (!isIndexingEnabled())
        return;
    const QString folder = path::standardized(folderURL);
    QList<SearchFileStub> stubs;
    for (const BrowserItem &item : items) {
        if (item.isFolder())
            continue;
        const ImageFile &image = item.imageFile();
        stubs.append(SearchFileStub { path::standardized(image.url), folder, secondsSince1970(image.modificationDate), 0 });
    }
    if (stubs.isEmpty())
        return; // a folder without images does not become a priority
    {
        const std::lock_guard guard(m_lock);
        m_priorityPrefixes.removeAll(folder);
        m_priorityPrefixes.prepend(folder);
        while (m_priorityPrefixes.size() > kPriorityPrefixLimit)
            m_priorityPrefixes.removeLast();
    }
    m_ingestQueue.async([this, stubs] {
        index().upsertFiles(stubs);
        publishProgress();
    });
}

void SearchIndexer::setVolumeAvailable(const QString &mountPoint, bool available)
{
    m_ingestQueue.async([this, mountPoint, available] {
        index().setVolumeAvailable(available, mountPoint);
        publishProgress();
    });
}

void SearchIndexer::reconcileCatalog(const QList<ImageFile> &images, const QStringList &roots)
{
    if (!isIndexingEnabled() || images.isEmpty())
        return;
    QStringList rootPaths;
    QSet<QString> mounted;
    for (const QString &root : roots) {
        const QString standardized = path::standardized(root);
        rootPaths.append(standardized);
        if (const auto mount = volumes::volumeMountPath(standardized); mount && volumes::isVolumeRootPath(*mount))
            mounted.insert(*mount);
    }
    m_ingestQueue.async([this, images, rootPaths, mounted] {
        QList<SearchFileStub> stubs;
        stubs.reserve(images.size());
        for (const ImageFile &image : images) {
            const QString imagePath = path::standardized(image.url);
            QString rootPath;
            for (const QString &root : rootPaths) {
                // Below the folder, not merely sharing the start of its name (/Photos2 is not in
                // /Photos).
                if (imagePath == root || imagePath.startsWith(root.endsWith(u'/') ? root : root + u'/')) {
                    rootPath = root;
                    break;
                }
            }
            stubs.append(SearchFileStub { imagePath, rootPath, secondsSince1970(image.modificationDate), 0 });
        }
        index().reconcile(stubs, mounted);
        publishProgress();
    });
}

QStringList SearchIndexer::priorityPrefixes() const
{
    const std::lock_guard guard(m_lock);
    return m_priorityPrefixes;
}

} // namespace fq
