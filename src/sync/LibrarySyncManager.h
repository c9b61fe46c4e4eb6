// The library sync's front: the switch, pause and excluded folders the user sets, which browsed
// folders are enrolled for sync, and the status the views show. Enrolments are queued here for the
// sync core, which takes them in order.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "sync/LibrarySyncCore.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace fq {

// The state of the library sync as the views show it.
struct SyncStatus {
    enum class Kind { Scanning, Uploading, Error, Disabled, Idle, Paused };
    Kind kind = Kind::Disabled;
    QString text; // Scanning: the folder's name; Error: the message
    qint64 count = 0; // Uploading: photos still waiting

    static SyncStatus scanning(const QString &folderName) { return {Kind::Scanning, folderName, 0}; }
    static SyncStatus uploading(qint64 waiting) { return {Kind::Uploading, {}, waiting}; }
    static SyncStatus error(const QString &message) { return {Kind::Error, message, 0}; }
    static SyncStatus disabled() { return {Kind::Disabled, {}, 0}; }
    static SyncStatus idle() { return {Kind::Idle, {}, 0}; }
    static SyncStatus paused() { return {Kind::Paused, {}, 0}; }
    friend bool operator==(const SyncStatus &, const SyncStatus &) = default;
};


// Main thread only. Follows "TWLibrarySyncEnabled" and "TWLibrarySyncPaused" whoever writes them:
// every change of the defaults is answered by setEnabled().
class LibrarySyncManager : public QObject
{
    Q_OBJECT
public:
    using StorageEstimate = SyncStorageEstimate;

    struct Enrollment {
        QString folderURL;
        QStringList imageURLs;
    };

    static LibrarySyncManager &shared();

    // Why sync cannot be turned on in this program, or nothing once it can: no sync engine takes
    // the enrolled folders yet, so the switch stays off whatever the defaults hold.
    static std::optional<QString> unavailableReason();
    // Lets tests reach the switch's machinery as if library sync existed.
    static void setAvailableForTesting(bool available);

    // "TWLibrarySyncEnabled", while sync is available. A missing key means off: only the
    // settings' confirmation turns sync on, so an account alone never starts uploads.
    static bool isSyncEnabled();
    // The folder lies in the local copies of shared folders, or is (or lies under) one of the
    // excluded folders.
    static bool isExcluded(const QString &folderURL);

    // Queues the folder with its listed images unless sync is off (logged once until sync is
    // next switched on) or the folder is excluded (logged); the status shows the folder being
    // scanned until the manager's state is refreshed on a later main-queue turn. Returns at once.
    void enrollFolder(const QString &folderURL, const QStringList &imageURLs);

    // The queued enrolments, oldest first, handed over to the sync core.
    std::vector<Enrollment> takePendingEnrollments();

    // First start at launch: re-sends deferred records and evaluates the cloud account (which
    // starts syncing when it is enabled); later calls do nothing. No cloud account exists on this
    // platform yet.
    void activate();
    bool isActivated() const { return m_activated; }
    // Re-reads the account state and, when sync is enabled, asks for changes; refreshes the
    // folders shared with the user.
    void checkNow();

    // What the sync is doing: "disabled" while sync is off, else "paused" or "idle" at rest.
    SyncStatus status() const { return m_status; }
    CloudAccountStatus accountStatus() const { return m_accountStatus; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    // The worker that computes the storage estimate; started while sync is on.
    LibrarySyncCore &core() const { return *m_core; }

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
    // it, publishes "idle" and restarts the core's work.
    void pauseUploads();
    void resumeUploads();
    // Matches the status to the switch: turning sync on starts the core (status idle, or paused
    // while uploads are paused); turning it off stops the core (status disabled). While on, only
    // moves between paused and idle, leaving a scan or an upload as it is.
    void setEnabled();
    // Asks the participant service to list the folders shared with the user again.
    void refreshSharedFolders();

    void setStateForTesting(const SyncStatus &status, CloudAccountStatus account,
        std::optional<QString> lastError, std::optional<QDateTime> lastSyncDate);
    void resetForTesting();

Q_SIGNALS:
    // Any of status, accountStatus, lastError or lastSyncDate changed.
    void changed();

private:
    LibrarySyncManager();

    SyncStatus restingStatus() const;
    void publish(const SyncStatus &status);

    std::shared_ptr<LibrarySyncCore> m_core;
    std::vector<Enrollment> m_pending;
    SyncStatus m_status = SyncStatus::disabled();
    CloudAccountStatus m_accountStatus = CloudAccountStatus::NoAccount;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastSyncDate;
    bool m_loggedDisabled = false;
    bool m_activated = false;
};

} // namespace fq
