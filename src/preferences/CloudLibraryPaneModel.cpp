// The cloud-library pane's model; see CloudLibraryPaneModel.h.
#include "preferences/CloudLibraryPaneModel.h"

#include "browser/FileTypes.h"
#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "sync/FolderTreeEnrolment.h"
#include "sync/LibrarySyncCore.h"
#include "sync/SyncStore.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace fq {

namespace {

// Holds what the cloud-library pane shows and carries out its actions. The switch and the pause
// are read from the shared defaults, status and account come from the sync manager, and the
// excluded folders and storage estimate are kept here as copies. Changes from the defaults, the
// manager and the open folder end in one changed signal, on which the view reads everything again.
// Turning sync on takes two steps, setSyncSwitch() and then confirmEnable(), while turning it off
// writes the key directly.
const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString pausedKey = QStringLiteral("TWLibrarySyncPaused");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");

} // namespace

// The last status and account start from the manager's present state, so that managerChanged()
// reacts to real transitions and not to its first call. The shown account stays empty until
// appear().
CloudLibraryPaneModel::CloudLibraryPaneModel(
    LibrarySyncManager &manager, FolderManager &folders, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_folders(folders)
    , m_lastStatus(manager.status())
    , m_lastAccount(manager.accountStatus())
{
    connect(&m_manager, &LibrarySyncManager::changed, this, &CloudLibraryPaneModel::managerChanged);
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        // The copy is renewed before changed goes out, because listeners read excluded() while
        // handling it.
        if (key == excludedKey)
            m_excluded = LibrarySyncManager::excludedFolderPaths();
        if (key == enabledKey || key == pausedKey || key == excludedKey)
            Q_EMIT changed();
    });
    connect(
        &m_folders, &FolderManager::currentDirectoryChanged, this, &CloudLibraryPaneModel::changed);
    connect(&m_folders, &FolderManager::imagesChanged, this, &CloudLibraryPaneModel::changed);
}

bool CloudLibraryPaneModel::syncEnabled()
{
    return LibrarySyncManager::isSyncEnabled();
}

bool CloudLibraryPaneModel::paused()
{
    return Defaults::shared().boolValue(pausedKey);
}

// Answers false for a missing path and for a directory; refreshEstimate() relies on this to avoid
// measuring a library that has no database file.
bool CloudLibraryPaneModel::databaseExists()
{
    return QFileInfo(SyncStore::libraryDatabasePath()).isFile();
}

void CloudLibraryPaneModel::appear()
{
    // The account as the sync manager last evaluated it; this build has no other place to ask.
    m_account = m_manager.accountStatus();
    m_excluded = LibrarySyncManager::excludedFolderPaths();
    Q_EMIT changed();
    refreshEstimate();
}

void CloudLibraryPaneModel::managerChanged()
{
    const SyncStatus status = m_manager.status();
    const CloudAccountStatus account = m_manager.accountStatus();
    // True on the step into Idle alone, so repeated Idle reports start no new measurement. It must
    // be worked out before m_lastStatus is overwritten below.
    const bool becameIdle
        = status.kind == SyncStatus::Kind::Idle && m_lastStatus.kind != SyncStatus::Kind::Idle;
    // A change to "could not be determined" keeps the last determined answer.
    if (account != m_lastAccount && account != CloudAccountStatus::CouldNotDetermine)
        m_account = account;
    m_lastStatus = status;
    m_lastAccount = account;
    Q_EMIT changed();
    if (becameIdle)
        refreshEstimate();
}

void CloudLibraryPaneModel::setSyncSwitch(bool on)
{
    // Only turning on is barred by an unavailable sync; turning off still reaches the write at the
    // end.
    if (on && LibrarySyncManager::unavailableReason())
        return;
    if (on) {
        Q_EMIT enableRequested();
        return;
    }
    Defaults::shared().setValue(enabledKey, false);
}

void CloudLibraryPaneModel::confirmEnable()
{
    // Asked again because availability may have changed while the confirmation was open.
    if (LibrarySyncManager::unavailableReason())
        return;
    Defaults::shared().setValue(enabledKey, true);
    const std::optional<QString> folder = m_folders.currentDirectory();
    if (!folder || LibrarySyncManager::isExcluded(*folder))
        return;
    // Folder and image list are captured now, so browsing elsewhere during the half-second delay
    // does not change what is enrolled.
    QStringList images;
    for (const ImageFile &image : m_folders.allImages())
        images.append(image.url);
    // The manager may be destroyed before the delay ends; the weak pointer then reads null and the
    // enrolment is dropped.
    QPointer<LibrarySyncManager> manager(&m_manager);
    DispatchQueue::main().asyncAfter(kEnrolmentDelay, [manager, folder = *folder, images] {
        if (!manager || !LibrarySyncManager::isSyncEnabled())
            return;
        manager->enrollFolder(folder, images);
        // The sheet named the folder with its subfolders: they join now, not when each is opened.
        DispatchQueue::global(QoS::Utility).async([core = manager->core().shared_from_this(), folder] {
            // The captured shared pointer keeps the core alive during this walk, even if the
            // manager goes away meanwhile. The folders returned are merely logged here.
            for (const QString &late : folderTree::enrollUnlistedSubfolders(*core, folder, &imageFilesIn))
                BufferedLogger::shared().log(QStringLiteral("☁️ Sync: “%1” is not in the library yet — it joins when next opened")
                                                 .arg(path::lastComponent(late)));
        });
    });
}

void CloudLibraryPaneModel::setPaused(bool pause)
{
    // The pause goes through the manager instead of being written here; the pane shows it by
    // reading pausedKey back through paused().
    if (pause)
        m_manager.pauseUploads();
    else
        m_manager.resumeUploads();
}

void CloudLibraryPaneModel::refreshEstimate()
{
    if (!databaseExists() || m_estimateRefreshing)
        return;
    // Set before changed is emitted so that the view shows the running state, and so that a second
    // call returns early until the callback clears it.
    m_estimateRefreshing = true;
    Q_EMIT changed();
    QPointer<CloudLibraryPaneModel> self(this);
    m_manager.core().estimateStorage([self](const SyncStorageEstimate &estimate) {
        // The measurement can finish after the pane and its model are gone; its result is then
        // discarded.
        if (!self)
            return;
        self->m_estimate = estimate;
        self->m_estimateRefreshing = false;
        Q_EMIT self->changed();
    });
}

void CloudLibraryPaneModel::excludeFolder(const QString &folder)
{
    addExcludedFolders({ folder });
}

void CloudLibraryPaneModel::addExcludedFolders(const QStringList &folders)
{
    if (folders.isEmpty())
        return;
    for (const QString &folder : folders) {
        // Read afresh for each folder; undecodable data counts as an empty list.
        QStringList stored = LibrarySyncManager::excludedFolderPaths();
        // Each pass reads, appends and writes the whole list, so the folders keep the order in
        // which they were chosen.
        stored.append(path::standardized(folder));
        LibrarySyncManager::setExcludedFolderPaths(stored);
    }
    reloadExcluded();
}

void CloudLibraryPaneModel::stopExcluding(const QString &path)
{
    LibrarySyncManager::includeFolder(path);
    reloadExcluded();
}

void CloudLibraryPaneModel::reloadExcluded()
{
    m_excluded = LibrarySyncManager::excludedFolderPaths();
    Q_EMIT changed();
}

} // namespace fq
