// The library sync's front: the switch, pause and excluded folders the user sets, which browsed
// folders are enrolled for sync, and the status the views show.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "sync/LibrarySyncCore.h"
#include "sync/SyncEngineController.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QtGlobal>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <functional>
#include <optional>
#include <vector>

namespace fq {

// The state of the library sync as the views show it.
struct SyncStatus {
    enum class Kind { Scanning, Uploading, Error, Disabled, Idle, Paused };
    Kind kind = Kind::Disabled;
    QString text; // Scanning: the folder's name; Error: the message
    qint64 count = 0; // Uploading: photos still waiting
    bool libraryUnreachable = false; // Error: the library does not answer

    static SyncStatus scanning(const QString &folderName) { return {Kind::Scanning, folderName, 0}; }
    static SyncStatus uploading(qint64 waiting) { return {Kind::Uploading, {}, waiting}; }
    static SyncStatus error(const QString &message) { return {Kind::Error, message, 0}; }
    static SyncStatus unreachable(const QString &message) { return {Kind::Error, message, 0, true}; }
    static SyncStatus disabled() { return {Kind::Disabled, {}, 0}; }
    static SyncStatus idle() { return {Kind::Idle, {}, 0}; }
    static SyncStatus paused() { return {Kind::Paused, {}, 0}; }
    friend bool operator==(const SyncStatus &, const SyncStatus &) = default;
};


// Main thread only. Follows "TWLibrarySyncEnabled" and "TWLibrarySyncPaused" whoever writes them:
// every change of the defaults is answered by setEnabled(). Enrolled folders go to the core's
// scanner; the core's and the engines' reports become the status.
class LibrarySyncManager : public QObject
{
    Q_OBJECT
public:
    using StorageEstimate = SyncStorageEstimate;
    using Activity = SyncEngineController::Activity;

    struct Enrollment {
        QString folderURL;
        QStringList imageURLs;
    };

    static LibrarySyncManager &shared();

    // Why sync cannot be turned on in this program, or nothing once it can.
    static std::optional<QString> unavailableReason();
    // Makes library sync unavailable (false) or available again (tests).
    static void setAvailableForTesting(bool available);

    // "TWLibrarySyncEnabled", while sync is available. A missing key means off: only the
    // settings' confirmation turns sync on, so an account alone never starts uploads.
    static bool isSyncEnabled();
    // "TWUploadsProxies", read once per process: true unless it holds false.
    static bool uploadsProxies();
    // The pending bits that still make a photo worth sending: 23 with proxies, else 19.
    static qint64 assetWorkMask();
    // The folder lies in the local copies of shared folders, or is (or lies under) one of the
    // excluded folders.
    static bool isExcluded(const QString &folderURL);

    // Hands the folder with its listed images to the core's scanner unless sync is off (logged
    // once until sync is next switched on) or the folder is excluded (logged at every visit), and
    // has its preview mosaic refreshed; the status shows the folder being scanned until the scan's
    // result is reported. Returns at once.
    void enrollFolder(const QString &folderURL, const QStringList &imageURLs);

    // What enrollFolder handed to the scanner since the last call, while recording (tests).
    void recordEnrollmentsForTesting(bool record) { m_recordEnrollments = record; }
    std::vector<Enrollment> takeEnrollmentsForTesting();

    // First start at launch: reads the cloud account and, when sync is enabled, launches the
    // engines and starts the core; later calls do nothing.
    void activate();
    bool isActivated() const { return m_activated; }
    // Refreshes the folders shared with the user and, when sync is enabled, asks for changes.
    void checkNow();
    // The cloud account changed (signed in, signed out, another server): the engines stop, the
    // container opens for the new account, the previous library's local state is emptied and the
    // folders browsed in this run are enrolled again; the status says so meanwhile. Activation
    // follows the program's account notifier with it.
    void accountChanged();
    // Search fields of these images changed (the search index); only while sync is enabled.
    void noteSearchFieldsChanged(const QStringList &paths);
    // A sidecar or photo changed: one in the local copies of shared folders goes back to its owner,
    // any other is realigned with the disk while sync is enabled.
    void noteChangedFile(const QString &fileURL);
    // A move of folders between zones: the queued changes of the zones it touches are dropped and
    // the engines stop until the outermost resume, which routes by the store's zones before sending.
    void suspendForZoneMigration(const QList<CloudRecordZoneID> &zones = {});
    void resumeAfterZoneMigration();
    // The store's folders outside the main zone, handed to the engines' zone routing (any thread).
    void refreshSharedZoneFolders();

    // What the sync is doing: "disabled" while sync is off, else "paused" or, once the engines
    // completed a round with nothing left to send, "idle"; before that round it reads as scanning
    // the cloud library.
    SyncStatus status() const { return m_status; }
    // What the status's count is made of: the core's queue and staging, the engines' pending
    // changes, the photos the store still marks and the owed edits of the copies. For the log of a
    // status that does not settle.
    QString waitingDescription() const;
    CloudAccountStatus accountStatus() const { return m_accountStatus; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    // The last records received from the library in this run that changed something here.
    std::optional<SyncReceived> lastReceived() const { return m_lastReceived; }
    LibrarySyncCore &core() const { return *m_core; }

    // The engines' activity and the core's queue report as the status shows them (main thread).
    void applyActivity(const Activity &activity);
    void applyQueueReport(qint64 count, const std::optional<QString> &failure);

    // "TWLibrarySyncExcludedFolders": the paths JSON-decoded from its data; empty when the key is
    // missing or the data does not decode.
    static QStringList excludedFolderPaths();
    // Stores the paths standardized, without duplicates, sorted, as a JSON array of strings.
    static void setExcludedFolderPaths(const QStringList &paths);
    // Removes every stored entry equal to the standardized path; entries under it stay.
    static void includeFolder(const QString &path);
    // "TWLibrarySyncPaused".
    static bool isPaused();
    // Sets "TWLibrarySyncPaused" and publishes "paused", whether sync is on or not; resume clears
    // it, publishes "idle" and restarts the core's work and the engines.
    void pauseUploads();
    void resumeUploads();
    // Matches the status to the switch: turning sync on starts the core and the engines (status
    // idle, or paused while uploads are paused); turning it off stops them (status disabled).
    // While on, only moves between paused and idle, leaving a scan or an upload as it is.
    void setEnabled();
    // Asks the participant service to list the folders shared with the user again.
    void refreshSharedFolders();

    void setStateForTesting(const SyncStatus &status, CloudAccountStatus account,
        std::optional<QString> lastError, std::optional<QDateTime> lastSyncDate);
    void resetForTesting();

Q_SIGNALS:
    // Any of status, accountStatus, lastError, lastSyncDate or lastReceived changed.
    void changed();

private:
    LibrarySyncManager();

    SyncStatus restingStatus() const;
    // With the edits of the local copies still owed to their records added to `waiting`.
    SyncStatus restingStatus(qint64 waiting) const;
    // What the core and the engines still have to send.
    qint64 coreWaiting() const;
    // The count of owed edits changed: a resting or sending status shows it.
    void noteOwedEdits();
    void publish(const SyncStatus &status);
    void evaluateAccount();
    // Once at activation: the photos sent without refused fields are marked to go again.
    void resendDeferredRecords();
    // Starts the engines off the main thread; the account status comes back here.
    void launchEngines(std::function<void()> then = {});
    // A server account the engines cannot reach: the container is opened again after a wait that
    // doubles up to a few minutes, until the server answers.
    void scheduleReconnect();
    void noteAccountStatus(CloudAccountStatus status);
    void observeSidecarChanges();
    static void routeChangedFile(const std::weak_ptr<LibrarySyncCore> &core, const QString &fileURL);
    // The core's work and the engines again, then a send (after a resume).
    void restartAndSend();

    std::shared_ptr<LibrarySyncCore> m_core;
    std::vector<Enrollment> m_enrolled;
    bool m_recordEnrollments = false;
    SyncStatus m_status = SyncStatus::disabled();
    CloudAccountStatus m_accountStatus = CloudAccountStatus::NoAccount;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastSyncDate;
    std::optional<SyncReceived> m_lastReceived;
    bool m_loggedDisabled = false;
    bool m_activated = false;
    int m_maintenanceDepth = 0;
    // The folders browsed in this run with their listed images: enrolled again into a new account.
    QHash<QString, QStringList> m_browsedFolders;
    int m_reconnectDelaySeconds = 0; // 0: no reconnection waits
    bool m_reconnectScheduled = false;
    bool m_followingAccount = false;
};

} // namespace fq
