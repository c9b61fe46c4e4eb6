// One computer of the originals exchange in a test; see ExchangeNode.h.
#include "originals/ExchangeNode.h"

#include "librarykit/TWSchema.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace fq::test {

// Runs one exchange service in a temporary home and feeds it what changed in the cloud. The
// constructor builds the store and the shared folders, then gives the service callbacks that read
// this object's state at each call, so a test can change the clock, host name, database or sign-in
// midway. A sync fetches the changes of both scopes from the kept tokens and passes on the
// exchange's records and deletions, waiting for the service and the main queue before and after.
ExchangeNode::ExchangeNode(std::unique_ptr<CloudContainer> container)
    : m_container(std::move(container))
{
    QDir().mkpath(support());
    auto store = TWSyncStoreLite::open(m_home.filePath(QStringLiteral("library.sqlite")));
    EXPECT_TRUE(store);
    m_store = std::move(*store);
    m_folders = std::make_shared<OriginalExchangeFolders>(support());
    OriginalExchangeEnvironment env;
    env.container = [this]() -> CloudContainer * {
        // Being signed out wins over a routed database.
        if (m_signedOut)
            return nullptr;
        return m_routed ? m_routed.get() : m_container.get();
    };
    env.syncStore = [this] { return m_store.get(); };
    env.folders = m_folders;
    env.hostName = [this] { return hostName; };
    env.now = [this] { return now; };
    env.log = [this](const QString &line) {
        // The lock lets the service log from another thread while a test reads the lists.
        std::lock_guard lock(m_logLock);
        m_log.append(line);
    };
    env.requestFailed = [this](const QString &fileName, const QString &reason) {
        std::lock_guard lock(m_logLock);
        m_failures.append(fileName + QStringLiteral(": ") + reason);
    };
    env.stagingFolder = m_home.filePath(QStringLiteral("cache/tw-originals"));
    env.inbox = &m_inbox;
    m_service = std::make_unique<OriginalExchangeService>(std::move(env));
}

ExchangeNode::~ExchangeNode()
{
    // The callbacks point into this object, so the service goes first; the pump then runs what is
    // already queued on the main thread while the other members still exist.
    m_service.reset();
    pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5));
}

void ExchangeNode::routePrivateDatabase(CloudDatabase *database)
{
    m_routed = database ? std::make_unique<ContainerWithDatabase>(*m_container, *database) : nullptr;
}

QString ExchangeNode::addPhoto(const QString &folder, const QString &name, const QUuid &assetID,
    const QString &zoneName, const std::optional<QByteArray> &bytes)
{
    const QString root = m_home.filePath(QStringLiteral("photos/") + folder);
    QDir().mkpath(root);
    auto existing = m_store->folderForMacPath(root);
    QUuid folderID;
    // A failed lookup and an unknown folder both lead to a new row. A known folder keeps the zone
    // it was first given; zoneName is then not used.
    if (existing && *existing) {
        folderID = (*existing)->folderID;
    } else {
        TWSyncStoreLite::FolderRow row;
        row.folderID = QUuid::createUuid();
        row.macPath = root;
        row.displayPath = folder;
        row.rootName = folder;
        row.zoneName = zoneName;
        EXPECT_TRUE(m_store->upsertFolder(row));
        EXPECT_TRUE(m_store->setFolderZone(zoneName, row.folderID));
        folderID = row.folderID;
    }
    TWSyncStoreLite::AssetRow asset;
    asset.assetID = assetID;
    asset.folderID = folderID;
    asset.relativePath = name;
    asset.rootPath = root;
    asset.fileModifiedAt = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(m_store->upsertAsset(asset));
    const QString path = root + QLatin1Char('/') + name;
    // Without bytes there is a row but no file written, as for an original this computer lacks;
    // empty bytes still create an empty file.
    if (bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
    }
    return path;
}

void ExchangeNode::settle()
{
    // Finished work can queue something on the main thread, and that can start more work, so the
    // two waits take turns. The pump's condition is never true: it ends by its 5 ms limit.
    for (int round = 0; round < 3; ++round) {
        m_service->waitUntilIdle();
        pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5));
    }
}

void ExchangeNode::sync()
{
    settle();
    syncScope(CloudDatabase::Scope::Private);
    syncScope(CloudDatabase::Scope::Shared);
    settle();
}

void ExchangeNode::syncScope(CloudDatabase::Scope scope)
{
    const int index = scope == CloudDatabase::Scope::Private ? 0 : 1;
    // Taken from m_container itself, so a database routed in front affects the service but not
    // this fetch.
    CloudDatabase &database
        = scope == CloudDatabase::Scope::Private ? m_container->privateCloudDatabase() : m_container->sharedCloudDatabase();
    QList<CloudRecordZoneID> zones;
    for (;;) {
        const auto changes = database.fetchDatabaseChanges(m_databaseTokens[index]);
        ASSERT_TRUE(changes) << changes.error().localizedDescription().toStdString();
        zones += changes->changedZones;
        // Kept for the next page and the next sync; the first fetch has no token and starts from
        // the beginning.
        m_databaseTokens[index] = changes->token;
        if (!changes->moreComing)
            break;
    }
    QList<OriginalExchangeService::Incoming> records;
    QList<CloudRecordID> deleted;
    for (const CloudRecordZoneID &zone : zones) {
        auto token = m_zoneTokens[index].count(zone) ? std::optional(m_zoneTokens[index][zone]) : std::nullopt;
        for (;;) {
            const auto changes = database.fetchZoneChanges(zone, token);
            ASSERT_TRUE(changes) << changes.error().localizedDescription().toStdString();
            for (const CloudRecordChange &change : changes->changes) {
                // Other record types are passed over, yet the zone's token moves past them too.
                if (change.recordType != TWSchema::RecordType::originalRequest
                    && change.recordType != TWSchema::RecordType::originalPayload)
                    continue;
                if (change.isDeletion())
                    deleted.append(change.recordID);
                else
                    records.append({ *change.record, change.record->lastModifiedUserRecordName().value_or(QString()) });
            }
            token = changes->token;
            if (!changes->moreComing)
                break;
        }
        m_zoneTokens[index][zone] = *token;
    }
    // Both lists span all changed zones of the scope. Records go in before deletions, so a record
    // from an early page that a later page deletes is not handed in after its deletion.
    if (!records.isEmpty())
        m_service->ingest(records, scope);
    if (!deleted.isEmpty())
        m_service->forgetDeleted(deleted);
}

QStringList ExchangeNode::logLines() const
{
    std::lock_guard lock(m_logLock);
    return m_log;
}

bool ExchangeNode::logged(const QString &text) const
{
    std::lock_guard lock(m_logLock);
    for (const QString &line : m_log) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QStringList ExchangeNode::requestFailures() const
{
    std::lock_guard lock(m_logLock);
    return m_failures;
}

void ExchangeNode::clearLog()
{
    std::lock_guard lock(m_logLock);
    // Only the log is emptied; the request failures stay.
    m_log.clear();
}

} // namespace fq::test
