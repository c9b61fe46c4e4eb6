// The originals exchange's assembly; see OriginalsWiring.h.
#include "app/OriginalsWiring.h"

#include "app/SyncWiring.h"
#include "grid/GridRepresentable.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeService.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncStore.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>

#include <mutex>
#include <utility>

namespace fq {

namespace {

// The sync store is opened once, when the exchange first needs it and library sync made it.
struct LibraryHandles {
    std::mutex lock;
    std::unique_ptr<TWSyncStoreLite> store;
};

LibraryHandles &handles()
{
    static auto *library = new LibraryHandles;
    return *library;
}

TWSyncStoreLite *syncStore()
{
    LibraryHandles &library = handles();
    std::lock_guard lock(library.lock);
    if (!library.store && QFileInfo(SyncStore::libraryDatabasePath()).isFile()) {
        if (auto opened = TWSyncStoreLite::open(SyncStore::libraryDatabasePath()))
            library.store = std::move(*opened);
    }
    return library.store.get();
}

// The container library sync works with, so that requests and answers go where the other
// computers' engines fetch them.
CloudContainer *libraryContainer()
{
    if (!LibrarySyncManager::isSyncEnabled() || !syncStore())
        return nullptr;
    return libraryCloudContainer();
}

// The exchange asks the shared-folder service's catalog which copy holds a photo.
OriginalExchangeFolder exchangeFolder(const SharedFolderEntry &entry)
{
    OriginalExchangeFolder folder;
    folder.zoneName = entry.zoneName;
    folder.ownerName = entry.ownerName;
    folder.directoryName = entry.directoryName;
    folder.displayName = entry.displayName;
    folder.devicePath = entry.devicePath;
    folder.deviceID = entry.deviceID;
    folder.deviceDirectory = entry.deviceDirectory;
    for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it)
        folder.assets.insert(it.key(), { it->fileName, it->localName });
    return folder;
}

class SharedFolderExchangeCatalog : public OriginalExchangeFolders
{
public:
    explicit SharedFolderExchangeCatalog(SharedFolderParticipantService &service)
        : OriginalExchangeFolders(service.base())
        , m_service(service)
    { }

    std::optional<OriginalExchangeFolder> entryContaining(const QString &path) const override
    {
        const auto entry = m_service.entryContaining(path);
        return entry ? std::optional(exchangeFolder(*entry)) : std::nullopt;
    }
    std::optional<QUuid> assetIDForLocalFile(const QString &path) const override
    {
        return m_service.assetIDForLocalFile(path);
    }
    std::optional<OriginalExchangeFolder> entryForAssetID(const QUuid &assetID) const override
    {
        const auto entry = m_service.entryForAssetID(assetID);
        return entry ? std::optional(exchangeFolder(*entry)) : std::nullopt;
    }
    std::optional<QString> displayNameForZone(const QString &zoneName) const override
    {
        return m_service.entryForZoneName(zoneName);
    }

private:
    SharedFolderParticipantService &m_service;
};

std::shared_ptr<OriginalExchangeFolders> &exchangeFolders()
{
    static auto *folders = new std::shared_ptr<OriginalExchangeFolders>(
        std::make_shared<SharedFolderExchangeCatalog>(SharedFolderParticipantService::shared()));
    return *folders;
}

// Records of the exchange with the user the server says saved them last.
QList<OriginalExchangeService::Incoming> incomingRecords(const QList<CloudRecord> &records)
{
    QList<OriginalExchangeService::Incoming> incoming;
    incoming.reserve(records.size());
    for (const CloudRecord &record : records)
        incoming.append({ record, record.lastModifiedUserRecordName().value_or(QString()) });
    return incoming;
}

// An original this computer asked for will not come: the person who asked is told on screen.
void showRequestFailed(const QString &fileName, const QString &reason)
{
    DispatchQueue::main().async([fileName, reason] {
        AlertRequest alert;
        alert.style = AlertRequest::Style::Warning;
        alert.messageText = QStringLiteral("The original of “%1” did not arrive").arg(fileName);
        alert.informativeText = reason;
        // A program without windows (a headless run) has no one to tell but its log.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            BufferedLogger::shared().log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" — ") + reason);
            return;
        }
        UiServices::shared().showAlert(alert, QApplication::activeWindow(), [](const AlertAnswer &) {});
    });
}

// The name this computer's records carry: one name wherever the program names it.
std::optional<QString> hostName()
{
    return LibrarySyncCore::deviceName();
}

} // namespace

OriginalExchangeService &originalExchange()
{
    static auto *service = [] {
        OriginalExchangeEnvironment env;
        env.container = &libraryContainer;
        env.syncStore = &syncStore;
        env.folders = exchangeFolders();
        env.hostName = &hostName;
        env.now = [] { return Clock::wallNow().toUTC(); };
        env.log = [](const QString &line) { BufferedLogger::shared().log(line); };
        env.stagingFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')
            + OriginalExchangeService::stagingFolderName;
        env.requestFailed = &showRequestFailed;
        return new OriginalExchangeService(std::move(env));
    }();
    return *service;
}

std::shared_ptr<OriginalExchangeFolders> originalExchangeFolders()
{
    return exchangeFolders();
}

void installOriginalsWiring()
{
    SyncApplierHooks::ingestOriginals.set([](const QList<CloudRecord> &records, CloudDatabase::Scope scope) {
        originalExchange().ingest(incomingRecords(records), scope);
    });
    SyncApplierHooks::forgetDeletedOriginals.set(
        [](const QList<CloudRecordID> &recordIDs) { originalExchange().forgetDeleted(recordIDs); });
}

void expireOriginalsOnSyncActivation()
{
    // Each time sync turns on, payloads this computer uploaded more than seven days ago go. The
    // expiry asks for the container itself, off the main thread. One follower for the process.
    static bool following = false;
    if (std::exchange(following, true))
        return;
    followLibrarySyncActivity([](bool on) {
        if (on)
            originalExchange().startExpiry();
    });
}

void fillOriginalsServices(GridNeighbourServices &services)
{
    services.isOriginalMissing = [](const QString &url) { return originalExchange().canRequestOriginal(url); };
    services.requestOriginals = [](const QStringList &urls) { originalExchange().requestOriginals(urls); };
    services.isInSharedZone = [](const QString &url) { return originalExchange().isInSharedFolder({ url }); };
    services.sendOriginalsToShare = [](const QStringList &urls) { originalExchange().sendOriginalsToSharedFolder(urls); };
}

} // namespace fq
