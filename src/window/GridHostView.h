// The grid as the main window embeds it: the thumbnail grid view with its bridge coordinator,
// behind the window's BrowserGrid interface. It follows the browser's selection by itself.
#pragma once

#include "grid/GridRepresentable.h"
#include "window/BrowserGrid.h"

#include <QtCore/QPointer>

#include <memory>

namespace fq {

class FolderManager;
class SelectionManager;

// Main thread.
class GridHostView final : public BrowserGrid
{
public:
    // `levels` answers the thumbnail requests (the shared level cache when null).
    GridHostView(QWidget *parent, GridNeighbourServices services,
        std::shared_ptr<GridLevelProvider> levels = nullptr);
    GridHostView(QWidget *parent, GridNeighbourServices services,
        std::shared_ptr<GridLevelProvider> levels, FolderManager &folders,
        SelectionManager &selection);
    ~GridHostView() override;

    QWidget *widget() override;
    void setCallbacks(Callbacks callbacks) override;
    void setItems(const QList<GridEntry> &items, quint64 identity) override;
    void setScrollOffset(double offset) override;
    void setDisableAutoScroll(bool disable) override;
    void setFolderToSelect(const std::optional<QString> &folderURL) override;
    void setThumbnailSize(double size) override;
    void focusGrid() override;
    void revealSelection() override;
    void setDropTargetFolder(const std::optional<QString> &folderURL) override;

    FQGridView *gridView() const { return m_view; }
    GridRepresentable::Coordinator &coordinator() { return *m_coordinator; }
    const GridRepresentable::Coordinator &coordinator() const { return *m_coordinator; }
    // Runs the update pass with the current inputs.
    void update();

private:
    GridRepresentable representable();
    QList<BrowserItem> resolve(const QList<GridEntry> &entries, quint64 identity) const;

    FolderManager &m_folders;
    SelectionManager &m_selection;
    QPointer<FQGridView> m_view;
    std::unique_ptr<GridRepresentable::Coordinator> m_coordinator;
    Callbacks m_callbacks;
    QList<BrowserItem> m_items;
    quint64 m_identity = 0;
    double m_scrollOffset = 0;
    bool m_disableAutoScroll = false;
    std::optional<QString> m_folderToSelect;
    double m_thumbnailSize = 280;
};

} // namespace fq
