// What the main window needs of the thumbnail grid, so that the window takes the grid through
// this interface (the application hands in a factory; tests a raster stand-in).
#pragma once

#include "sidebar/FolderDropZones.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace fq {

// One grid entry: a subfolder or an image.
using GridEntry = DropZoneItem;

class BrowserGrid
{
public:
    struct Callbacks
    {
        // An image cell was opened (double click), with the keyboard modifiers of the event.
        std::function<void(const QString &imageURL, Qt::KeyboardModifiers)> onDoubleClick;
        std::function<void(const QString &folderURL)> onFolderClick;
        std::function<void()> onSpacePressed;
        std::function<void()> onGoToParent;
        // The user scrolled (points from the top).
        std::function<void(double offset)> onScrollOffsetChanged;
        std::function<void(double contentHeight, double viewHeight, int columns)> onLayoutChanged;
    };

    virtual ~BrowserGrid() = default;

    virtual QWidget *widget() = 0;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // A new list; `identity` tells an unchanged list from a changed one.
    virtual void setItems(const QList<GridEntry> &items, quint64 identity) = 0;
    // Applies an offset from outside (the grid clamps it).
    virtual void setScrollOffset(double offset) = 0;
    virtual void setDisableAutoScroll(bool disable) = 0;
    virtual void setFolderToSelect(const std::optional<QString> &folderURL) = 0;
    virtual void setThumbnailSize(double size) = 0;
    virtual void focusGrid() = 0;
    // Scrolls the selected cell into sight when it is out of it.
    virtual void revealSelection() = 0;
    // Outlines the folder cell a drag of files hovers over; none clears it.
    virtual void setDropTargetFolder(const std::optional<QString> &folderURL) = 0;
};

using BrowserGridFactory = std::function<std::unique_ptr<BrowserGrid>(QWidget *parent)>;

} // namespace fq
