// The sidebar's three sharing sections under the favourites: "Shared with me" grouped by person,
// "Shared by me", and "From my devices" grouped by device. Each shows nothing at all while its list
// is empty; rows select their sidebar node and open the folder's local copy.
#pragma once

#include "sidebar/SharedFolderCountText.h"

#include "sidebar/SidebarNode.h"

#include <QtWidgets/QWidget>

class QVBoxLayout;

namespace fq {

class FolderShareBadges;
class FolderThumbMirror;
class SharedFoldersViewModel;

struct SharingSectionsHooks
{
    // Opens a folder in the browser (no folder to select).
    std::function<void(const QString &folderURL)> navigate;
    // The folder the browser shows, or none.
    std::function<std::optional<QString>()> browsedFolder;
    std::function<SidebarRemoveContext()> removeContext;
    // A shared folder's preview, photo count and size, as its favourite row would show them, and
    // the request to make or update them.
    std::function<QImage(const QString &folderURL)> previewImage;
    std::function<std::optional<qint64>(const QString &folderURL)> photoCount;
    std::function<std::optional<qint64>(const QString &folderURL)> totalBytes;
    std::function<void(const QString &folderURL)> refreshPreview;
};

// The subtitle of a folder this user shares: its photo count, and its size when it has photos;
// none before the count is known.
std::optional<QString> sharedByMeSubtitle(std::optional<qint64> photoCount, std::optional<qint64> totalBytes);

// The subtitle and tooltip texts of the tree rows; `entry` stands for its tree, whose folders
// together hold `count`.
QString sharedFolderSubtitle(const SharedFolderEntry &entry, const TreePhotoCount &count, bool showsOwner);
QString deviceFolderSubtitle(const SharedFolderEntry &entry, const TreePhotoCount &count);
QString sharedFolderTooltip(const SharedFolderEntry &entry);

// Main thread.
class SharingSections : public QWidget
{
    Q_OBJECT
public:
    // The tree rows show the mosaics `mirror` holds.
    SharingSections(SharedFoldersViewModel &model, FolderShareBadges &badges, FolderThumbMirror &mirror,
        SidebarNodeSelection &selection, SharingSectionsHooks hooks, QWidget *parent = nullptr);

    // Rebuilds the rows (the browsed folder changed).
    void refresh();

private:
    // The section's divider and header; whether the rows follow (the section is expanded).
    bool addHeader(const QString &symbol, const QString &title, qsizetype count, bool &expanded);
    void addSharedWithMe();
    void addSharedByMe();
    void addFromMyDevices();
    QWidget *treeRow(const SharedFolderEntry &entry, bool device, bool showsOwner, int inset);

    SharedFoldersViewModel &m_model;
    FolderShareBadges &m_badges;
    FolderThumbMirror &m_mirror;
    SidebarNodeSelection &m_selection;
    SharingSectionsHooks m_hooks;
    QVBoxLayout *m_layout = nullptr;
    bool m_sharedExpanded = true;
    bool m_byMeExpanded = true;
    bool m_devicesExpanded = true;
};

} // namespace fq
