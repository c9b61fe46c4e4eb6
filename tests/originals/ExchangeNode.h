// One computer of the originals exchange in a test: its own home, sync store, shared-folder
// catalog, inbox and service over a container of the cloud layer, and a stand-in for library
// sync's hand-over that fetches the exchange's records and deletions and hands them in, each
// with its last writer as the program hands it.
#pragma once

#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeService.h"
#include "platform/cloud/CloudContainer.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>

namespace fq::test {

// A container whose private database can be swapped for one in front of it.
class ContainerWithDatabase : public CloudContainer
{
public:
    ContainerWithDatabase(CloudContainer &inner, CloudDatabase &privateDatabase)
        : m_inner(inner)
        , m_private(privateDatabase)
    { }
    QString containerIdentifier() const override { return m_inner.containerIdentifier(); }
    CloudUserIdentity currentUser() const override { return m_inner.currentUser(); }
    CloudDatabase &privateCloudDatabase() override { return m_private; }
    CloudDatabase &sharedCloudDatabase() override { return m_inner.sharedCloudDatabase(); }
    CloudDatabase &publicCloudDatabase() override { return m_inner.publicCloudDatabase(); }
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override { return m_inner.fetchShareMetadata(url); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override { return m_inner.acceptShare(metadata); }

private:
    CloudContainer &m_inner;
    CloudDatabase &m_private;
};

class ExchangeNode
{
public:
    explicit ExchangeNode(std::unique_ptr<CloudContainer> container);
    ~ExchangeNode();

    QString home() const { return m_home.path(); }
    QString support() const { return m_home.filePath(QStringLiteral("support")); }
    CloudContainer &container() { return *m_container; }
    TWSyncStoreLite &store() { return *m_store; }
    OriginalExchangeFolders &folders() { return *m_folders; }
    OriginalRequestInbox &inbox() { return m_inbox; }
    OriginalExchangeService &service() { return *m_service; }
    QUuid device() { return *m_store->deviceUUID(); }

    // Puts a database in front of the private one (nullptr: the container's own again).
    void routePrivateDatabase(CloudDatabase *database);
    // Takes the container away, as when the computer leaves the cloud library.
    void setSignedOut(bool signedOut) { m_signedOut = signedOut; }

    // A folder of the library in the zone, with the photo's row (its file written when bytes
    // are given); answers the photo's path.
    QString addPhoto(const QString &folder, const QString &name, const QUuid &assetID, const QString &zoneName,
        const std::optional<QByteArray> &bytes);

    // Fetches what changed in both databases since the last call, hands the exchange's records
    // and deletions to the service, and waits for the work it started (and the main queue).
    void sync();
    // Waits for the service's work and the inbox updates.
    void settle();

    QStringList logLines() const;
    bool logged(const QString &text) const;
    void clearLog();
    // What the person at this computer was told of originals they asked for: "NAME: reason".
    QStringList requestFailures() const;

    QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<QString> hostName = QStringLiteral("Studio");

private:
    void syncScope(CloudDatabase::Scope scope);

    QTemporaryDir m_home;
    std::unique_ptr<CloudContainer> m_container;
    std::unique_ptr<ContainerWithDatabase> m_routed;
    bool m_signedOut = false;
    std::unique_ptr<TWSyncStoreLite> m_store;
    std::shared_ptr<OriginalExchangeFolders> m_folders;
    OriginalRequestInbox m_inbox;
    std::unique_ptr<OriginalExchangeService> m_service;
    mutable std::mutex m_logLock;
    QStringList m_log;
    QStringList m_failures;
    std::optional<CloudServerChangeToken> m_databaseTokens[2];
    std::map<CloudRecordZoneID, CloudServerChangeToken> m_zoneTokens[2];
};

} // namespace fq::test
