/*
 * Ties a delayed command to what the browser showed when the command was made. The constructor
 * keeps the folder and whether the files may lie outside it; isCurrent() takes a fresh reading and
 * compares the two. Both readings come through currentBrowsing(), which asks the replaceable
 * provider if one is set and the folder manager otherwise. A mismatch writes one log line and
 * answers false, and the caller then has to drop the command.
 */
#include "commands/FolderCommandScope.h"

#include "browser/FolderManager.h"
#include "platform/files/FilePath.h"
#include "utils/Log.h"

#include <QtCore/QFileInfo>

namespace fq {
namespace {

// An empty std::function means the folder manager is asked.
FolderCommandScope::BrowsingProvider &provider()
{
    static FolderCommandScope::BrowsingProvider instance;
    return instance;
}

QString nameOrNone(const std::optional<QString> &folder)
{
    return folder ? path::lastComponent(*folder) : QStringLiteral("nessuna");
}

} // namespace

void FolderCommandScope::setBrowsingProviderForTesting(BrowsingProvider browsing)
{
    provider() = std::move(browsing);
}

FolderCommandScope::Browsing FolderCommandScope::currentBrowsing()
{
    if (provider())
        return provider()();
    const FolderManager &folders = FolderManager::shared();
    Browsing browsing;
    browsing.currentDirectory = folders.currentDirectory();
    browsing.includeSubfolders = folders.includeSubfolders();
    browsing.showsSearchResults = folders.searchResults().has_value();
    browsing.hasCatalogSelection = folders.hasCatalogSelection();
    return browsing;
}

FolderCommandScope::FolderCommandScope(QString action, QStringList urls)
    : m_action(std::move(action))
    , m_urls(std::move(urls))
{
    const Browsing browsing = currentBrowsing();
    m_folder = browsing.currentDirectory;
    // Any of these cases lets the listed files come from several folders, so isCurrent() then
    // skips its check of each file's parent.
    m_itemsAreFlattened = !m_folder || !QFileInfo(*m_folder).isDir() || browsing.includeSubfolders
        || browsing.hasCatalogSelection || browsing.showsSearchResults;
}

bool FolderCommandScope::isCurrent() const
{
    const std::optional<QString> now = currentBrowsing().currentDirectory;
    // No folder then and none now counts as unchanged. Paths are compared in standardized form, so
    // two spellings of one folder still match.
    const bool same = (!m_folder && !now)
        || (m_folder && now && path::standardized(*m_folder) == path::standardized(*now));
    if (!same) {
        logIgnored(QStringLiteral("la cartella e' cambiata da “%1” a “%2”")
                       .arg(nameOrNone(m_folder), nameOrNone(now)));
        return false;
    }
    if (m_itemsAreFlattened)
        return true;
    // `now` holds a value here: a list that is not flattened had a folder at the start, and the
    // comparison above found the same one.
    const QString shown = path::standardized(*now);
    for (const QString &url : m_urls) {
        const QString parent = path::standardized(path::deletingLastComponent(url));
        if (parent != shown) {
            logIgnored(QStringLiteral("“%1” non sta in “%2” ma in “%3”")
                           .arg(path::lastComponent(url), path::lastComponent(shown),
                               path::lastComponent(parent)));
            // One file outside the folder drops the whole command, not just that file.
            return false;
        }
    }
    return true;
}

void FolderCommandScope::logIgnored(const QString &reason) const
{
    BufferedLogger::shared().log(QStringLiteral("📂 comando ignorato: %1 — %2 su %3 file non eseguito")
                                     .arg(reason, m_action, QString::number(m_urls.size())));
}

} // namespace fq
