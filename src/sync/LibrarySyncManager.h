// The library sync's front: which browsed folders are enrolled for sync. Enrolments are queued
// here for the sync core, which takes them in order.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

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

// The cloud account as the cloud layer reports it.
enum class CloudAccountStatus { CouldNotDetermine, Available, Restricted, NoAccount,
    TemporarilyUnavailable };

// Main thread only.
class LibrarySyncManager : public QObject
{
    Q_OBJECT
public:
    struct Enrollment {
        QString folderURL;
        QStringList imageURLs;
    };

    static LibrarySyncManager &shared();

    // "TWLibrarySyncEnabled": on when the key is absent.
    static bool isSyncEnabled();
    // The folder is, or lies under, one of "TWLibrarySyncExcludedFolders".
    static bool isExcluded(const QString &folderURL);

    // Queues the folder with its listed images unless sync is off (logged once) or the folder is
    // excluded (logged). Returns at once.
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

    // What the sync is doing. Until the cloud layer exists there is no account, so the state is
    // "disabled" (or "paused" while the user paused uploads).
    SyncStatus status() const { return m_status; }
    CloudAccountStatus accountStatus() const { return m_accountStatus; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<QDateTime> lastSyncDate() const { return m_lastSyncDate; }
    // "TWLibrarySyncExcludedFolders", standardized; empty when absent.
    static QStringList excludedFolderPaths();
    // "TWLibrarySyncPaused".
    static bool isPaused();
    // Sets "TWLibrarySyncPaused" and publishes "paused"; resume clears it and publishes the state
    // the (absent) cloud layer allows.
    void pauseUploads();
    void resumeUploads();
    // Asks the participant service to list the folders shared with the user again.
    void refreshSharedFolders();

    void setStateForTesting(const SyncStatus &status, CloudAccountStatus account,
        std::optional<QString> lastError, std::optional<QDateTime> lastSyncDate);


    void resetForTesting();

Q_SIGNALS:
    // Any of status, accountStatus, lastError or lastSyncDate changed.
    void changed();

private:
    LibrarySyncManager() = default;

    SyncStatus restingStatus() const;

    std::vector<Enrollment> m_pending;
    SyncStatus m_status = SyncStatus::disabled();
    CloudAccountStatus m_accountStatus = CloudAccountStatus::NoAccount;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastSyncDate;
    bool m_loggedDisabled = false;
    bool m_activated = false;
};

} // namespace fq
