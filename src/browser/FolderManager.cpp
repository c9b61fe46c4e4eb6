// The folder browsing model; see FolderManager.h.
#include "browser/FolderManager.h"

#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/Log.h"
#include "utils/TWSecurityScope.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

namespace {

QList<ImageFile> listFiles(const QString &folder)
{
    QList<ImageFile> images;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    images.reserve(entries.size());
    for (const QFileInfo &entry : entries)
        images.append(ImageFile { path::appending(folder, entry.fileName()), entry.fileName() });
    return images;
}

} // namespace

FolderManager &FolderManager::shared()
{
    static FolderManager *manager = new FolderManager(Defaults::shared());
    return *manager;
}

FolderManager::FolderManager(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_scanQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.scan"), QoS::UserInitiated))
{
    loadMappedFolders();
}

FolderManager::~FolderManager()
{
    if (m_currentDirectory)
        TWSecurityScope::shared().stopAccessing(*m_currentDirectory);
}

QStringList FolderManager::mappedFolderURLs() const
{
    QStringList urls;
    urls.reserve(m_folders.size());
    for (const MappedFolder &folder : m_folders)
        urls.append(folder.url);
    return urls;
}

void FolderManager::addMappedFolder(const QString &url)
{
    const QString standardized = path::standardized(url);
    const bool listed = std::any_of(m_folders.begin(), m_folders.end(),
        [&standardized](const MappedFolder &folder) { return folder.url == standardized; });
    if (listed)
        return;
    const QFileInfo info(standardized);
    TWSecurityScope::shared().startAccessing(standardized);
    m_folders.append(
        MappedFolder { QUuid::createUuid(), standardized, info.exists() && !info.isDir(), true });
    saveMappedFolders();
    Q_EMIT foldersChanged();
}

void FolderManager::clearSearch()
{
    // No search results are presented until the search views exist.
}

void FolderManager::clearCatalogSelection()
{
    // No catalog types can be selected until the catalog exists.
}

void FolderManager::navigateTo(
    const QString &folderURL, const std::optional<QString> &folderToSelect)
{
    const QString target = path::standardized(folderURL);
    if (m_currentDirectory && *m_currentDirectory != target) {
        m_navigationHistory.append(*m_currentDirectory);
        m_navigationForward.clear();
    }
    open(target, folderToSelect);
}

void FolderManager::goToParentFolder()
{
    if (!m_currentDirectory || *m_currentDirectory == QLatin1String("/"))
        return;
    const QString current = *m_currentDirectory;
    navigateTo(path::deletingLastComponent(current), current);
}

void FolderManager::goBack()
{
    if (m_navigationHistory.isEmpty())
        return;
    const QString previous = m_navigationHistory.takeLast();
    if (m_currentDirectory)
        m_navigationForward.append(*m_currentDirectory);
    open(previous, std::nullopt);
}

void FolderManager::goForward()
{
    if (m_navigationForward.isEmpty())
        return;
    const QString next = m_navigationForward.takeLast();
    if (m_currentDirectory)
        m_navigationHistory.append(*m_currentDirectory);
    open(next, std::nullopt);
}

void FolderManager::open(const QString &folderURL, const std::optional<QString> &folderToSelect)
{
    clearSearch();
    clearCatalogSelection();
    TWSecurityScope::shared().startAccessing(folderURL);
    if (m_currentDirectory)
        TWSecurityScope::shared().stopAccessing(*m_currentDirectory);
    m_currentDirectory = folderURL;
    m_folderToSelect = folderToSelect;
    m_images.clear();
    m_defaults.setValue(lastDirectoryKey, folderURL);
    logMessage(QStringLiteral("📂 Opened folder: ") + folderURL);
    Q_EMIT currentDirectoryChanged();
    Q_EMIT imagesChanged();
    rescan();
}

void FolderManager::rescan()
{
    if (!m_currentDirectory)
        return;
    const QString folder = *m_currentDirectory;
    if (!QFileInfo(folder).isDir()) {
        logMessage(QStringLiteral("⚠️ Folder not available: ") + folder);
        return;
    }
    const quint64 scanID = ++m_scanID;
    m_scanning = true;
    QPointer<FolderManager> self(this);
    m_scanQueue.async([self, folder, scanID] {
        QList<ImageFile> images = listFiles(folder);
        DispatchQueue::main().async([self, scanID, images = std::move(images)]() mutable {
            if (!self || self->m_scanID != scanID)
                return;
            self->m_scanning = false;
            self->m_images = std::move(images);
            Q_EMIT self->imagesChanged();
        });
    });
}

void FolderManager::saveMappedFolders()
{
    QVariantList stored;
    stored.reserve(m_folders.size());
    for (const MappedFolder &folder : m_folders)
        stored.append(QVariantMap { { QStringLiteral("path"), folder.url } });
    m_defaults.setValue(userDefaultsKey, stored);
}

void FolderManager::loadMappedFolders()
{
    const QVariantList stored = m_defaults.value(userDefaultsKey).toList();
    for (const QVariant &entry : stored) {
        const QString path = entry.toMap().value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        m_folders.append(MappedFolder {
            QUuid::createUuid(), path::standardized(path), info.exists() && !info.isDir(), true });
    }
}

} // namespace fq
