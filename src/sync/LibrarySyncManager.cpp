#include "sync/LibrarySyncManager.h"

#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"

namespace fq {

namespace {

const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");

bool liesUnder(const QString &path, const QString &folder)
{
    return path == folder
        || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

} // namespace

LibrarySyncManager &LibrarySyncManager::shared()
{
    static LibrarySyncManager instance;
    return instance;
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
    // The account state comes from the cloud layer, which does not exist yet: nothing to fetch.
}

void LibrarySyncManager::resetForTesting()
{
    m_pending.clear();
    m_loggedDisabled = false;
}

} // namespace fq
