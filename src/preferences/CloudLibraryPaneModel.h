// The cloud-library pane's state and actions: the switch that only the confirmation turns on, the
// account and storage figures, the pause and the excluded folders. The pane writes the switch; the
// sync manager follows the defaults by itself.
#pragma once

#include "sync/LibrarySyncManager.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

class FolderManager;

// Main thread. Made afresh each time the pane is shown.
class CloudLibraryPaneModel : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEnrolmentDelay { 500 };

    CloudLibraryPaneModel(
        LibrarySyncManager &manager, FolderManager &folders, QObject *parent = nullptr);

    LibrarySyncManager &manager() const { return m_manager; }
    FolderManager &folders() const { return m_folders; }

    // "TWLibrarySyncEnabled" while library sync is available; a missing key reads as off.
    static bool syncEnabled();
    static bool paused();
    static bool databaseExists();

    std::optional<CloudAccountStatus> account() const { return m_account; }
    std::optional<SyncStorageEstimate> estimate() const { return m_estimate; }
    bool isEstimateRefreshing() const { return m_estimateRefreshing; }
    QStringList excluded() const { return m_excluded; }

    // Once each time the pane is shown: the account, the excluded folders, a measurement.
    void appear();

    // The switch: turning it on only asks for the confirmation (enableRequested), and not at all
    // while library sync is unavailable; turning it off writes false at once.
    void setSyncSwitch(bool on);
    // The confirmation's "Turn On" (nothing while sync is unavailable): writes true, then enrols the open folder (unless none is open
    // or it is excluded) with the images listed now, 0.5 s later, if sync is still on then.
    void confirmEnable();
    void setPaused(bool paused);

    // Measures the storage unless there is no database or a measurement runs.
    void refreshEstimate();

    void excludeFolder(const QString &folder);
    // Folders chosen to exclude, added in order to the stored list.
    void addExcludedFolders(const QStringList &folders);
    void stopExcluding(const QString &path);
    void reloadExcluded();

Q_SIGNALS:
    // Anything shown changed: the switch, the pause, the status, the account, the figures, the
    // excluded folders or the open folder.
    void changed();
    void enableRequested();

private:
    void managerChanged();

    LibrarySyncManager &m_manager;
    FolderManager &m_folders;
    std::optional<CloudAccountStatus> m_account;
    std::optional<SyncStorageEstimate> m_estimate;
    bool m_estimateRefreshing = false;
    QStringList m_excluded;
    SyncStatus m_lastStatus;
    CloudAccountStatus m_lastAccount;
};

} // namespace fq
