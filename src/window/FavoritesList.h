// The sidebar's favourites block: the "Favorites" header, one row per favourite (preview, name,
// count, badges, context menu), drag reordering by "fqfolder:<n>" text, files and folders dropped
// on a row (inserted there) or on the block (appended), and the "Drag here" hint.
#pragma once

#include "browser/MappedFolder.h"
#include "platform/hooks/HookSlots.h"

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace fq {

class SidebarSectionHeader;

// What the block reads and calls. Main thread.
struct FavoritesHooks
{
    std::function<QList<MappedFolder>()> folders;
    std::function<void(const QString &url)> add;
    std::function<void(const QString &url, qsizetype index)> insert;
    std::function<void(const MappedFolder &)> remove;
    // The reordered list, to be stored in that order.
    std::function<void(const QList<MappedFolder> &)> reorder;
    std::function<void(const QString &url)> navigate;
    std::function<std::optional<QString>()> browsedFolder;
    // Whether a file (not a folder) may become a single-photo favourite.
    std::function<bool(const QString &url)> isBrowsable;
    std::function<QImage(const QString &url)> previewImage;
    std::function<std::optional<qint64>(const QString &url)> photoCount;
    std::function<std::optional<qint64>(const QString &url)> totalBytes;
    // Asks for a folder's preview, count and size to be made or brought up to date.
    std::function<void(const QString &url)> refreshPreview;
    // The count line of a favourite inside the local copies of shared or own-device trees; none
    // for any other favourite.
    std::function<std::optional<QString>(const QString &url)> sharedCopyCountText;
    std::function<void(const QString &url, bool isPhoto)> publishOnline;
    std::function<void()> clearSidebarSelection;

    // Every slot by name, filled or not.
    HookSlots hookSlots() const;
};

// Adds a dropped path as a favourite: folders and browsable files are added unless already one;
// false when nothing was added.
bool addDroppedFavorite(const QString &url, const FavoritesHooks &hooks,
    std::optional<qsizetype> index = std::nullopt);
// Applies a reorder text dropped on the row at `to`; false (and nothing stored) unless the text
// names a favourite and both positions lie in the list.
bool applyFavoriteReorder(const QString &text, qsizetype to, const FavoritesHooks &hooks);

// Main thread.
class FavoritesList : public QWidget
{
    Q_OBJECT
public:
    explicit FavoritesList(FavoritesHooks hooks, QWidget *parent = nullptr);

    void refresh();
    void setGridDragActive(bool active);
    bool isHintShown() const;
    QList<QWidget *> rows() const { return m_rows; }
    SidebarSectionHeader *header() const { return m_header; }
    const FavoritesHooks &hooks() const { return m_hooks; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeRow(const MappedFolder &folder, qsizetype index);
    void showMenu(const MappedFolder &folder, const QPoint &globalPos);
    void updateHint();
    // The row under a point of the block, if any.
    std::optional<qsizetype> rowAt(const QPoint &pos) const;

    FavoritesHooks m_hooks;
    SidebarSectionHeader *m_header = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<QWidget *> m_rows;
    QWidget *m_hint = nullptr;
    bool m_expanded = true;
    bool m_dropTargeted = false;
    bool m_gridDragActive = false;
    QPoint m_pressPos;
    std::optional<qsizetype> m_pressRow;
};

} // namespace fq
