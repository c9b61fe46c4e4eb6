// The originals exchange's assembly; see OriginalsWiring.h.
#include "app/OriginalsWiring.h"

#include "grid/GridRepresentable.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeService.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/files/FilePath.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>

#include <mutex>

namespace fq {

namespace {

// The container and the sync store are opened once, when the exchange first needs them and
// library sync is on.
struct LibraryHandles {
    std::mutex lock;
    std::unique_ptr<CloudContainer> container;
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

CloudContainer *libraryContainer()
{
    if (!LibrarySyncManager::isSyncEnabled() || !syncStore())
        return nullptr;
    LibraryHandles &library = handles();
    std::lock_guard lock(library.lock);
    if (!library.container)
        library.container = openLibraryContainer(libraryCloudFolder(), libraryContainerIdentifier);
    return library.container.get();
}

std::optional<QString> hostName()
{
    QDBusInterface hostname1(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.hostname1"), QDBusConnection::systemBus());
    if (!hostname1.isValid())
        return std::nullopt;
    for (const char *property : { "PrettyHostname", "Hostname" }) {
        const QString name = hostname1.property(property).toString().trimmed();
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

} // namespace

OriginalExchangeService &originalExchange()
{
    static auto *service = [] {
        OriginalExchangeEnvironment env;
        env.container = &libraryContainer;
        env.syncStore = &syncStore;
        env.folders = std::make_shared<OriginalExchangeFolders>(path::deletingLastComponent(SyncStore::syncDirectoryURL()));
        env.hostName = &hostName;
        env.now = [] { return QDateTime::currentDateTimeUtc(); };
        env.log = [](const QString &line) { BufferedLogger::shared().log(line); };
        env.stagingFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')
            + OriginalExchangeService::stagingFolderName;
        return new OriginalExchangeService(std::move(env));
    }();
    return *service;
}

void fillOriginalsServices(GridNeighbourServices &services)
{
    services.isOriginalMissing = [](const QString &url) { return originalExchange().canRequestOriginal(url); };
    services.requestOriginals = [](const QStringList &urls) { originalExchange().requestOriginals(urls); };
    services.isInSharedZone = [](const QString &url) { return originalExchange().isInSharedFolder({ url }); };
    services.sendOriginalsToShare = [](const QStringList &urls) { originalExchange().sendOriginalsToSharedFolder(urls); };
}

} // namespace fq
