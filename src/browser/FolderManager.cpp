// The browsing model's creation, published state and observers; see FolderManager.h. The other
// FolderManager*.cpp files hold its favourites, scans, navigation, volumes, filtering and catalog.
#include "browser/FolderManager.h"
#include "browser/BrowserHooks.h"

#include "browser/FolderManagerInternal.h"
#include "platform/defaults/Defaults.h"
#include "platform/hooks/ApplicationActivation.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/VolumeMonitor.h"
#include "platform/volumes/Volumes.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QUrl>

namespace fq {

namespace browser_detail {

// Compares text only, so both paths must be spelled alike beforehand. A folder lies under itself.
// The character after the prefix must be a slash: "/a/b" lies under "/a", while "/ab" shares the
// prefix but fails at index 2.
bool liesUnder(const QString &path, const QString &folder)
{
    // The root needs its own case because it already ends in the slash: for "/a" the general test
    // would look at index 1 and find "a".
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == folder
        || (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/');
}

bool isOnUnmountedDisk(const QString &path)
{
    // A mount path that is no longer a volume root means the disk is gone. A path without any
    // mount path gives false, so ordinary folders never count as offline.
    const std::optional<QString> mount = volumes::volumeMountPath(path);
    return mount && !volumes::isVolumeRootPath(*mount);
}

} // namespace browser_detail

FolderManager &FolderManager::shared()
{
    // The static holds a plain pointer that nothing here deletes, so the destructor does not run
    // for this instance at exit. The initialiser runs once, even if several threads arrive
    // together.
    static FolderManager *manager = [] {
        auto *created = new FolderManager(Defaults::shared());
        hookRegistry::add(created, [] {
            HookSlots list;
            for (const HookSlot &slot : BrowserHooks::hookSlots())
                list.append({ QStringLiteral("BrowserHooks::") + slot.name, slot.filled });
            return list;
        });
        // Started only after the constructor has registered the mount observers, so a change the
        // monitor reports finds the model listening.
        volumes::VolumeMonitor::shared().start();
        return created;
    }();
    return *manager;
}

FolderManager::FolderManager(Defaults &defaults, QObject *parent)
    : FolderManager(defaults, SelectionManager::shared(), GridSortStore::shared(), parent)
{ }

FolderManager::FolderManager(
    Defaults &defaults, SelectionManager &selection, GridSortStore &sortStore, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_defaults(defaults)
    , m_selection(selection)
    , m_sortStore(sortStore)
    , m_scanQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.scan"), QoS::UserInitiated))
    , m_filterQueue(
          DispatchQueue::serial(QStringLiteral("com.fenquill.filter"), QoS::UserInitiated))
    , m_xmpFillQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.xmp-fill"), QoS::Utility))
    , m_catalogQueue(
          DispatchQueue::serial(QStringLiteral("com.fenquill.catalog"), QoS::Background))
    , m_xmpManager(std::make_shared<XMPSidecarManager>())
    , m_scanID(QUuid::createUuid())
{
    // The switch, the filter state and the sort order are set before initialise(), which connects
    // to m_filterState and would otherwise be handed a null pointer.
    m_shared->includeSubfolders = defaults.boolValue(showSubfoldersKey);
    m_filterState = new FilterState(defaults, this);
    m_sortOrderSnapshot = sortStore.order();
    initialise();
}

FolderManager::~FolderManager()
{
    // Observers live in the notification center, not in this object, so each token must be given
    // back here or its handler would stay registered after the model is gone.
    stopDirectoryMonitor();
    for (const auto &token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
}

void FolderManager::initialise()
{
    // The favourites come first: restoreCatalog() builds its lookup key from m_folders, and with
    // an empty list it would ask for the wrong stored catalog.
    loadMappedFolders();
    restoreCatalog();
    m_selection.setImageSource(this, this);
    // A facet change is announced at once, while the filter pass it asks for is delayed and merged
    // with others.
    connect(m_filterState, &FilterState::changed, this, [this] {
        Q_EMIT filterStateChanged();
        scheduleFilterApplication();
    });
    connect(&m_sortStore, &GridSortStore::orderChanged, this, &FolderManager::sortOrderDidChange);
    observeNotifications();
}

void FolderManager::observeNotifications()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The handlers below use self without a test of their own. The wrapper in observe tests it
    // before each call, so a notification delivered after the model's end does nothing.
    QPointer<FolderManager> self(this);
    const auto observe = [&](const QString &name, std::function<void(const Notification &)> handler) {
        m_observers.append(center.addObserver(name, nullptr, DispatchQueue::main(),
            [self, handler](const Notification &note) {
                if (self)
                    handler(note);
            }));
    };
    observe(QString(activation::DidBecomeActive),
        [self](const Notification &) { self->rescanOnActivation(); });
    // The mount path travels as a URL or as a plain path; anything else is no volume.
    const auto volumeOf = [](const Notification &note) -> std::optional<QString> {
        // The URL wins when it names a local file. A missing or non-local one falls through to the
        // mount path key, and an empty string there counts as no volume.
        const QVariant url = note.userInfo.value(QStringLiteral("NSWorkspaceVolumeURLKey"));
        if (url.canConvert<QUrl>() && url.toUrl().isLocalFile())
            return url.toUrl().toLocalFile();
        const QVariant device = note.userInfo.value(QString(volumes::mountPathKey));
        if (device.typeId() == QMetaType::QString && !device.toString().isEmpty())
            return device.toString();
        return std::nullopt;
    };
    observe(QString(volumes::DidMount),
        [self, volumeOf](const Notification &note) { self->volumeDidMount(volumeOf(note)); });
    observe(QString(volumes::DidUnmount),
        [self, volumeOf](const Notification &note) { self->volumeDidUnmount(volumeOf(note)); });
    // The stored shadow is shown only while the open folder is unavailable and nothing is listed,
    // so it cannot replace a listing already on screen.
    observe(QString(notification::OfflineDiskShadowDidLoad), [self](const Notification &) {
        if (self->m_currentDirectory && !self->m_currentDirectoryIsAvailable
            && self->m_currentItems.isEmpty())
            self->showOfflineShadow(*self->m_currentDirectory);
    });
    observe(QString(notification::OfflineDiskShadowDidReconcile), [self](const Notification &) {
        if (self->m_currentDirectory)
            self->refreshCurrentDirectory();
    });
}

ImageMetadataReader &FolderManager::reader() const
{
    return *readerHandle();
}

std::shared_ptr<ImageMetadataReader> FolderManager::readerHandle() const
{
    // Handing out a shared pointer lets background work keep the reader alive even if
    // setMetadataReader() swaps it meanwhile.
    return m_reader ? m_reader : ImageMetadataReader::shared().shared_from_this();
}

void FolderManager::setMetadataReader(std::shared_ptr<ImageMetadataReader> reader)
{
    // Copied here first and moved on afterwards, so model and filter state read through the same
    // reader. Null is passed on too.
    m_reader = reader;
    m_filterState->setMetadataReader(std::move(reader));
}

void FolderManager::setIncludeSubfolders(bool include)
{
    m_shared->includeSubfolders = include;
    m_defaults.setValue(showSubfoldersKey, include);
    Q_EMIT includeSubfoldersChanged();
}

const QSet<QString> &FolderManager::allImageURLs() const
{
    // Built on the first call after a replacement. The returned reference is good only until the
    // next setAllImages(), which discards the set.
    if (!m_allImageURLsMemo) {
        QSet<QString> urls;
        urls.reserve(m_allImages.size());
        for (const ImageFile &image : m_allImages)
            urls.insert(image.url);
        m_allImageURLsMemo = std::move(urls);
    }
    return *m_allImageURLsMemo;
}

void FolderManager::setAllImages(QList<ImageFile> images)
{
    m_allImages = std::move(images);
    // Dropped before the signal, so a slot that asks for allImageURLs() gets the urls of the new
    // list.
    m_allImageURLsMemo.reset();
    Q_EMIT imagesChanged();
}

void FolderManager::setFilteredItems(QList<BrowserItem> items)
{
    m_filteredItems = std::move(items);
    // Called for its side effects: the image count and identity must match the new list before
    // slots read them.
    filteredItemsFingerprint();
    Q_EMIT filteredItemsChanged();
}

// The hash depends on order, so a re-sorted list gets a new identity. Images enter by id with tag
// 1, other items by url with tag 0. Two images and one folder give an image count of 2, and an
// empty list still gets a hash, with count 0.
quint64 FolderManager::filteredItemsFingerprint()
{
    // Seeded per process like the hashes it stands for: meaningful only within one run.
    size_t hash = qHash(quint64(m_filteredItems.size()), QHashSeed::globalSeed());
    int images = 0;
    for (const BrowserItem &item : m_filteredItems) {
        if (item.isImage()) {
            ++images;
            hash = qHashMulti(hash, 1, item.imageFile().id);
        } else {
            hash = qHashMulti(hash, 0, item.url());
        }
    }
    m_filteredImageCount = images;
    m_filteredItemsIdentity = quint64(hash);
    return m_filteredItemsIdentity;
}

void FolderManager::setScanning(bool scanning)
{
    m_isScanning = scanning;
    Q_EMIT scanningChanged();
}

void FolderManager::setCurrentItems(QList<BrowserItem> items)
{
    m_currentItems = std::move(items);
    // Recording the folder along with its entries is what makes listsCurrentDirectory() true again
    // after a navigation.
    m_listedDirectory = m_currentDirectory;
    Q_EMIT currentItemsChanged();
}

void FolderManager::clearListing()
{
    // Each setter emits its own signal, so a slot on currentItemsChanged still sees the old images
    // and filtered items.
    setCurrentItems({});
    setAllImages({});
    setFilteredItems({});
}

quint64 FolderManager::scanCounter() const
{
    const std::lock_guard lock(m_shared->scanStateLock);
    return m_shared->scanCounter;
}

void FolderManager::advanceNavigationGeneration()
{
    // Scans read this counter from their own queue, hence the lock around a single increment.
    const std::lock_guard lock(m_shared->scanStateLock);
    ++m_shared->navigationGeneration;
}

quint64 FolderManager::navigationGeneration() const
{
    const std::lock_guard lock(m_shared->scanStateLock);
    return m_shared->navigationGeneration;
}

} // namespace fq
