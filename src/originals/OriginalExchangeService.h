// The originals exchange: a computer that shows a photo without its original asks for it with a
// request record; the computer that holds it answers at once for the user's own computers, or
// after the user's approval for a participant of a shared folder, by uploading a payload record;
// the requester puts the file beside its copy, never over a file, and closes the request, which
// releases the payload. Every record is written with direct calls on the library's container.
#pragma once

#include "librarykit/TWOriginalRecords.h"
#include "originals/OriginalExchangeFolders.h"
#include "originals/OriginalRequestInbox.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace fq {

class TWSyncStoreLite;

// What the service works with: the program's assembly makes it, tests make their own.
struct OriginalExchangeEnvironment {
    // The library's container while this computer takes part in the cloud library; nothing
    // otherwise, and then the exchange does nothing.
    std::function<CloudContainer *()> container;
    // The sync store with the library's folders and photos and this installation's identity.
    std::function<TWSyncStoreLite *()> syncStore;
    std::shared_ptr<OriginalExchangeFolders> folders;
    // This computer's name as requests carry it; nothing when the system gives none.
    std::function<std::optional<QString>()> hostName;
    std::function<QDateTime()> now;
    std::function<void(const QString &line)> log;
    // The private folder ("tw-originals") where received files wait until they are placed.
    QString stagingFolder;
    // Tells the person at this computer that an original they asked for will not come, and why
    // (a sentence for the screen); any thread.
    std::function<void(const QString &fileName, const QString &reason)> requestFailed;
    // The shared inbox unless a test gives its own.
    OriginalRequestInbox *inbox = nullptr;
};

// Any thread, unless an operation says otherwise.
class OriginalExchangeService
{
public:
    // What the service was built with (the assembly's checks).
    const OriginalExchangeEnvironment &environment() const { return m_env; }

    struct Target {
        QUuid assetID;
        QString fileName;
        CloudRecordZoneID zoneID;
        CloudDatabase::Scope database = CloudDatabase::Scope::Private;
        QString destination;
        bool isShared = false;
    };

    // A fetched record and the user the server says saved it last.
    struct Incoming {
        CloudRecord record;
        QString modifiedBy;
    };

    static inline const QString stagingFolderName = QStringLiteral("tw-originals");
    static inline const QString workQueueLabel = QStringLiteral("com.tarnwick.sync.originals");

    // Removes files a previous run left in the staging folder.
    explicit OriginalExchangeService(OriginalExchangeEnvironment environment);
    // Waits for the work already started.
    ~OriginalExchangeService();
    OriginalExchangeService(const OriginalExchangeService &) = delete;
    OriginalExchangeService &operator=(const OriginalExchangeService &) = delete;

    // Requesting side.
    std::optional<Target> resolveTarget(const QString &path);
    bool canRequestOriginal(const QString &path);
    void requestOriginals(const QStringList &paths);

    // Records fetched by library sync, with the database they came from; deletions it heard of.
    void ingest(const QList<Incoming> &records, CloudDatabase::Scope scope);
    void forgetDeleted(const QList<CloudRecordID> &recordIDs);

    // The holder's decisions (the inspector's cloud tab). deny on the main thread.
    void approve(QList<PendingOriginalRequest> requests);
    void approveAll();
    void deny(const PendingOriginalRequest &request);
    QList<PendingOriginalRequest> awaitingApproval() const;

    // Pushing originals into the share of a folder the user shares.
    bool isInSharedFolder(const QStringList &paths);
    void sendOriginalsToSharedFolder(const QStringList &paths);

    // Deletes the payloads this installation uploaded more than seven days ago; blocks.
    void expireOldPayloads();
    // Runs the expiry in the background.
    void startExpiry();

    // Waits until everything started so far (queued work, transfers, record calls) has ended.
    void waitUntilIdle();

private:
    struct StagedPayload {
        TWOriginalPayloadRecord payload;
        CloudRecordZoneID zoneID;
        QString modifiedBy;
        QString stagedPath;
    };
    struct RequestEntry {
        TWOriginalRequestRecord request;
        CloudRecordID recordID;
    };
    struct LocalOriginal {
        QString path;
        QString zoneName;
    };

    void async(const DispatchQueue &queue, std::function<void()> block);
    void log(const QString &line) const;
    std::optional<QUuid> deviceUUID() const;
    CloudDatabase *database(CloudDatabase::Scope scope) const;
    void refreshInbox();
    void onMain(std::function<void(OriginalRequestInbox &)> change);

    // Record operations: failures end in a log line and a false answer. A save into a zone that
    // does not exist yet makes the zone and tries once more.
    CloudResult<void> saveCreatingZone(CloudDatabase &database, const CloudRecord &record, bool *zoneCreated);
    bool saveRecord(const CloudRecord &record, CloudDatabase &database, const QString &label);
    bool deleteRecords(const QList<CloudRecordID> &recordIDs, CloudDatabase &database, const QString &label);
    CloudResult<QList<CloudRecord>> queryRecords(
        CloudDatabase &database, const CloudRecordZoneID &zoneID, const QString &recordType);

    std::optional<StagedPayload> stageIncomingPayload(const Incoming &incoming);
    void placeDownloadedOriginal(const QList<StagedPayload> &staged, CloudDatabase::Scope scope);
    void handleIncomingRequests(const QList<RequestEntry> &entries, CloudDatabase::Scope scope);
    void downloadOriginal(const TWOriginalRequestRecord &request, const CloudRecordZoneID &zoneID,
        CloudDatabase::Scope scope);
    std::optional<QString> destinationForOriginal(const QUuid &assetID, const QString &fileName);
    void closeRequest(const TWOriginalRequestRecord &request, const CloudRecordZoneID &zoneID, CloudDatabase &database);
    std::optional<LocalOriginal> localOriginal(const QUuid &assetID);
    QString folderNameForZone(const QString &zoneName);
    // Whether the user the server names as the last writer owns the zone; where the zone is
    // shared with people only its owner may answer for its photos. Either name may be the
    // server's word for the user of this computer.
    bool savedByZoneOwner(const QString &modifiedBy, const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope) const;
    // Once for each answer of a request (`answer`: its record's name and time of decision), since
    // an answered record arrives again with every full read of its zone; always when empty.
    void tellRequestFailed(const QString &answer, const QString &fileName, const QString &reason);

    void fulfil(const TWOriginalRequestRecord &request, const CloudRecordID &recordID, const QString &localPath,
        CloudDatabase::Scope scope);
    // `requester`: the device whose request the payload answers, none for an original sent to
    // everyone in the share.
    bool uploadOriginal(const QString &path, const QUuid &assetID, const QString &fileName,
        const CloudRecordZoneID &zoneID, CloudDatabase &database, const QUuid &device,
        const std::optional<QUuid> &requester);
    void releaseDeliveredPayload(const QUuid &assetID, const CloudRecordZoneID &zoneID);

    // What a zone's records of one type were when last read, and where the read ended: the next
    // read asks only for what changed since.
    struct ZoneRead {
        std::optional<CloudServerChangeToken> token;
        std::map<CloudRecordID, std::pair<qint64, CloudRecord>> records; // with their order of change
        qint64 nextOrder = 0;
    };

    OriginalExchangeEnvironment m_env;
    std::mutex m_readsLock;
    std::map<std::tuple<int, QString, QString, QString>, ZoneRead> m_zoneReads; // guarded by m_readsLock
    DispatchQueue m_work;
    DispatchQueue m_tasks;
    DispatchQueue m_uploads[2];
    int m_nextUpload = 0; // guarded by m_lock
    DispatchGroup m_group;
    mutable std::mutex m_lock;
    QHash<QString, PendingOriginalRequest> m_awaitingApproval; // guarded by m_lock
    QSet<QString> m_failuresTold; // guarded by m_lock
};

} // namespace fq
