// Drops on the main window's centre column: over a folder cell of the grid a drop copies the file
// into that folder; anywhere else a file or folder from outside opens its place in the browser
// (a folder is opened, a file's folder is opened and the file selected once listed). The
// program's own drags are refused outside folder cells.
#pragma once

#include "sidebar/FolderDropZones.h"

#include <QtCore/QPointF>

#include <functional>
#include <optional>

class QMimeData;

namespace fq {

// What the drops act on. Main thread.
struct WindowDropActions
{
    // Leaves a search, deselects the catalog types and opens the folder.
    std::function<void(const QString &folderURL)> openFolder;
    // Selects the file as soon as the open folder lists it (a newer reveal supersedes it).
    std::function<void(const QString &fileURL)> revealWhenListed;
    // The grid's layout, for folder zones; none when no grid is shown.
    std::function<std::optional<DropZoneLayout>()> gridLayout;
    // Where the grid lies in the column's coordinates.
    std::function<QRectF()> gridRect;
    FolderDropActions folderDrop;
};

enum class WindowDropKind { Refused, FolderZone, Open };

// Decides a drag over the column at `position` (column coordinates).
WindowDropKind classifyWindowDrop(const QMimeData &data, const QPointF &position,
    const WindowDropActions &actions, std::optional<FolderDropZone> *zone = nullptr);
// Performs a drop; false when it was refused.
bool performWindowDrop(const QMimeData &data, const QPointF &position,
    const WindowDropActions &actions);
// Opens a dropped path (no-op with a log line when nothing exists there).
void handleDroppedURL(const QString &url, const WindowDropActions &actions);

} // namespace fq
