#include "sync/LibrarySyncManager.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedRoots.h"
#include "sync/SyncLog.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>

namespace fq {

using sync_detail::log;

namespace {

const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");
const QString pausedKey = QStringLiteral("TWLibrarySyncPaused");

bool liesUnder(const QString &path, const QString &folder)
{
    return path == folder
        || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}


} // namespace

LibrarySyncManager::LibrarySyncManager()
    : m_core(LibrarySyncCore::make())
{ }

LibrarySyncManager &LibrarySyncManager::shared()
{
    static LibrarySyncManager *instance = [] {
        auto *manager = new LibrarySyncManager;
        // Changes made on other threads arrive queued on the main thread, where the manager lives.
        QObject::connect(&Defaults::shared(), &Defaults::changed, manager,
            [manager](const QString &) { manager->setEnabled(); });
        manager->m_status = manager->restingStatus();
        if (isSyncEnabled())
            manager->m_core->start();
        return manager;
    }();
    return *instance;
}

namespace {

std::atomic<bool> g_availableForTesting { false };

} // namespace

std::optional<QString> LibrarySyncManager::unavailableReason()
{
    if (g_availableForTesting.load())
        return std::nullopt;
    return QStringLiteral("Library sync is not part of this version of Fenquill: the switch stays off and "
                          "nothing is sent to the cloud library.");
}

void LibrarySyncManager::setAvailableForTesting(bool available)
{
    g_availableForTesting.store(available);
}

bool LibrarySyncManager::isSyncEnabled()
{
    return !unavailableReason() && Defaults::shared().boolValue(enabledKey);
}

bool LibrarySyncManager::isExcluded(const QString &folderURL)
{
    if (isInsideSharedRoots(folderURL))
        return true;
    const QString folder = path::standardized(folderURL);
    const QStringList excluded = excludedFolderPaths();
    return std::any_of(excluded.cbegin(), excluded.cend(), [&](const QString &entry) {
        return !entry.isEmpty() && liesUnder(folder, entry);
    });
}

void LibrarySyncManager::enrollFolder(const QString &folderURL, const QStringList &imageURLs)
{
    if (!isSyncEnabled()) {
        if (!m_loggedDisabled) {
            m_loggedDisabled = true;
            log(QStringLiteral("☁️ Sync: disattivata — le cartelle sfogliate non vengono iscritte"));
        }
        return;
    }
    if (isExcluded(folderURL)) {
        log(QStringLiteral("☁️ Sync: cartella esclusa, non iscritta — ") + folderURL);
        return;
    }
    switch (m_status.kind) {
    case SyncStatus::Kind::Error:
    case SyncStatus::Kind::Disabled:
    case SyncStatus::Kind::Idle:
    case SyncStatus::Kind::Paused:
        publish(SyncStatus::scanning(path::lastComponent(path::standardized(folderURL))));
        break;
    case SyncStatus::Kind::Scanning:
    case SyncStatus::Kind::Uploading:
        break;
    }
    m_pending.push_back({ folderURL, imageURLs });
    // No sync store compares the folder in this build: the state comes to rest on the next turn.
    QPointer<LibrarySyncManager> self(this);
    DispatchQueue::main().async([self] {
        if (self && self->m_status.kind == SyncStatus::Kind::Scanning)
            self->publish(self->restingStatus());
    });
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
    const QJsonDocument document = QJsonDocument::fromJson(Defaults::shared().data(excludedKey));
    QStringList paths;
    if (!document.isArray())
        return paths;
    for (const QJsonValue &entry : document.array()) {
        if (!entry.isString())
            return {};
        paths.append(entry.toString());
    }
    return paths;
}

void LibrarySyncManager::setExcludedFolderPaths(const QStringList &paths)
{
    QStringList standardized;
    for (const QString &entry : paths)
        standardized.append(path::standardized(entry));
    standardized.removeDuplicates();
    std::sort(standardized.begin(), standardized.end());
    Defaults::shared().setValue(excludedKey,
        QJsonDocument(QJsonArray::fromStringList(standardized)).toJson(QJsonDocument::Compact));
}

void LibrarySyncManager::includeFolder(const QString &folderPath)
{
    const QString standardized = path::standardized(folderPath);
    QStringList remaining = excludedFolderPaths();
    remaining.removeAll(standardized);
    setExcludedFolderPaths(remaining);
}

bool LibrarySyncManager::isPaused()
{
    return Defaults::shared().boolValue(pausedKey);
}

SyncStatus LibrarySyncManager::restingStatus() const
{
    if (!isSyncEnabled())
        return SyncStatus::disabled();
    return isPaused() ? SyncStatus::paused() : SyncStatus::idle();
}

void LibrarySyncManager::publish(const SyncStatus &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void LibrarySyncManager::pauseUploads()
{
    Defaults::shared().setValue(pausedKey, true);
    publish(SyncStatus::paused());
    log(QStringLiteral("☁️ Sync: invii sospesi"));
}

void LibrarySyncManager::resumeUploads()
{
    Defaults::shared().setValue(pausedKey, false);
    publish(SyncStatus::idle());
    log(QStringLiteral("☁️ Sync: invii ripresi"));
    if (isSyncEnabled())
        m_core->start();
    QPointer<LibrarySyncManager> self(this);
    DispatchQueue::main().async([self] {
        if (self && self->m_status.kind == SyncStatus::Kind::Idle)
            self->publish(self->restingStatus());
    });
}

void LibrarySyncManager::setEnabled()
{
    const bool enabled = isSyncEnabled();
    if (enabled && m_status.kind == SyncStatus::Kind::Disabled) {
        log(QStringLiteral("☁️ Sync: accesa dalle preferenze"));
        m_loggedDisabled = false;
        publish(isPaused() ? SyncStatus::paused() : SyncStatus::idle());
        m_core->start();
        return;
    }
    if (enabled) {
        if (m_status.kind == SyncStatus::Kind::Paused && !isPaused())
            publish(SyncStatus::idle());
        else if (m_status.kind == SyncStatus::Kind::Idle && isPaused())
            publish(SyncStatus::paused());
        return;
    }
    if (m_status.kind != SyncStatus::Kind::Disabled) {
        log(QStringLiteral("☁️ Sync: spenta dalle preferenze — motore fermo, niente traffico"));
        m_core->stop();
        publish(SyncStatus::disabled());
    }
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
    if (isSyncEnabled())
        m_core->start();
    else
        m_core->stop();
}

} // namespace fq
