#include "sync/LibrarySyncManager.h"

#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"

namespace fq {

namespace {

const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");
const QString pausedKey = QStringLiteral("TWLibrarySyncPaused");

bool liesUnder(const QString &path, const QString &folder)
{
    return path == folder
        || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

} // namespace

LibrarySyncManager &LibrarySyncManager::shared()
{
    static LibrarySyncManager *instance = [] {
        auto *manager = new LibrarySyncManager;
        manager->m_status = manager->restingStatus();
        return manager;
    }();
    return *instance;
}

bool LibrarySyncManager::isSyncEnabled()
{
    const Defaults &defaults = Defaults::shared();
    return !defaults.value(enabledKey).isValid() || defaults.boolValue(enabledKey);
}

bool LibrarySyncManager::isExcluded(const QString &folderURL)
{
    const QString folder = path::standardized(folderURL);
    for (const QString &excluded : Defaults::shared().stringList(excludedKey)) {
        if (!excluded.isEmpty() && liesUnder(folder, path::standardized(excluded)))
            return true;
    }
    return false;
}

void LibrarySyncManager::enrollFolder(const QString &folderURL, const QStringList &imageURLs)
{
    if (!isSyncEnabled()) {
        if (!m_loggedDisabled) {
            m_loggedDisabled = true;
            BufferedLogger::shared().log(QStringLiteral(
                "☁️ Sync: disattivata — le cartelle sfogliate non vengono iscritte"));
        }
        return;
    }
    if (isExcluded(folderURL)) {
        BufferedLogger::shared().log(
            QStringLiteral("☁️ Sync: cartella esclusa, non iscritta — ") + folderURL);
        return;
    }
    m_pending.push_back({ folderURL, imageURLs });
}

std::vector<LibrarySyncManager::Enrollment> LibrarySyncManager::takePendingEnrollments()
{
    return std::exchange(m_pending, {});
}

void LibrarySyncManager::activate()
{
    if (m_activated)
        return;
    m_activated = true;
    checkNow();
}

void LibrarySyncManager::checkNow()
{
    // The account state comes from the cloud layer, which does not exist yet: nothing to fetch
    // beyond the shared folders' list.
    refreshSharedFolders();
}

QStringList LibrarySyncManager::excludedFolderPaths()
{
    QStringList paths;
    for (const QString &excluded : Defaults::shared().stringList(excludedKey)) {
        if (!excluded.isEmpty())
            paths.append(path::standardized(excluded));
    }
    return paths;
}

bool LibrarySyncManager::isPaused()
{
    return Defaults::shared().boolValue(pausedKey);
}

SyncStatus LibrarySyncManager::restingStatus() const
{
    if (isPaused())
        return SyncStatus::paused();
    // Without an account nothing is uploaded; "disabled" says so without pretending to sync.
    return SyncStatus::disabled();
}

void LibrarySyncManager::pauseUploads()
{
    Defaults::shared().setValue(pausedKey, true);
    m_status = SyncStatus::paused();
    BufferedLogger::shared().log(QStringLiteral("☁️ Sync: upload sospesi dall'utente"));
    Q_EMIT changed();
}

void LibrarySyncManager::resumeUploads()
{
    Defaults::shared().setValue(pausedKey, false);
    m_status = restingStatus();
    BufferedLogger::shared().log(QStringLiteral("☁️ Sync: upload ripresi"));
    Q_EMIT changed();
}

void LibrarySyncManager::refreshSharedFolders()
{
    // The participant service lists the shared zones once the cloud layer exists; until then its
    // catalog stays as it is.
}

void LibrarySyncManager::setStateForTesting(const SyncStatus &status, CloudAccountStatus account,
    std::optional<QString> lastError, std::optional<QDateTime> lastSyncDate)
{
    m_status = status;
    m_accountStatus = account;
    m_lastError = std::move(lastError);
    m_lastSyncDate = std::move(lastSyncDate);
    Q_EMIT changed();
}

void LibrarySyncManager::resetForTesting()
{
    m_pending.clear();
    m_loggedDisabled = false;
    m_status = restingStatus();
    m_accountStatus = CloudAccountStatus::NoAccount;
    m_lastError.reset();
    m_lastSyncDate.reset();
}

} // namespace fq
