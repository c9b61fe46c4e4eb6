// The folder browsing model: the favourites, the open folder with its back and forward history,
// and the open folder's listing.
#pragma once

#include "browser/ImageFile.h"
#include "browser/MappedFolder.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

class Defaults;

// Main thread: every field changes there and every operation is called there. The listing is
// read on the scan queue and published on the main queue; a listing of a folder left in the
// meantime is dropped.
class FolderManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString userDefaultsKey = QStringLiteral("com.fenquill.mappedFolders");
    static inline const QString lastDirectoryKey = QStringLiteral("com.fenquill.lastDirectory");

    static FolderManager &shared();

    // Loads the favourites stored in `defaults`.
    explicit FolderManager(Defaults &defaults, QObject *parent = nullptr);
    ~FolderManager() override;

    const QList<MappedFolder> &folders() const { return m_folders; }
    std::optional<QString> currentDirectory() const { return m_currentDirectory; }
    std::optional<QString> folderToSelect() const { return m_folderToSelect; }
    const QStringList &navigationHistory() const { return m_navigationHistory; }
    const QStringList &navigationForward() const { return m_navigationForward; }
    // The open folder's files, by name; empty until its scan has finished.
    const QList<ImageFile> &images() const { return m_images; }
    bool isScanning() const { return m_scanning; }

    QStringList mappedFolderURLs() const;
    // Adds the folder (or single photo) unless its path is already a favourite, takes access to
    // it and saves the list.
    void addMappedFolder(const QString &url);
    // Leaves search-result presentation; nothing while no search is shown.
    void clearSearch();
    // Deselects every catalog type; nothing while none is selected.
    void clearCatalogSelection();
    // Opens the folder in the browser; the folder it came from goes onto the back history.
    void navigateTo(const QString &folderURL, const std::optional<QString> &folderToSelect = {});
    // Opens the parent of the current folder and asks to select the folder just left; nothing
    // at the root or without a current folder.
    void goToParentFolder();
    void goBack();
    void goForward();

Q_SIGNALS:
    void foldersChanged();
    void currentDirectoryChanged();
    void imagesChanged();

private:
    void open(const QString &folderURL, const std::optional<QString> &folderToSelect);
    void rescan();
    void saveMappedFolders();
    void loadMappedFolders();

    Defaults &m_defaults;
    DispatchQueue m_scanQueue;
    QList<MappedFolder> m_folders;
    std::optional<QString> m_currentDirectory;
    std::optional<QString> m_folderToSelect;
    QStringList m_navigationHistory;
    QStringList m_navigationForward;
    QList<ImageFile> m_images;
    quint64 m_scanID = 0;
    bool m_scanning = false;
};

} // namespace fq
