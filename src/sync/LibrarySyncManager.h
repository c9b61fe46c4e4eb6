// The library sync's front: which browsed folders are enrolled for sync. Enrolments are queued
// here for the sync core, which takes them in order.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace fq {

// Main thread only.
class LibrarySyncManager
{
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
    // Re-reads the account state and, when sync is enabled, asks for changes.
    void checkNow();

    void resetForTesting();

private:
    LibrarySyncManager() = default;

    std::vector<Enrollment> m_pending;
    bool m_loggedDisabled = false;
    bool m_activated = false;
};

} // namespace fq
