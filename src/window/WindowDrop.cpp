// Window drops; see WindowDrop.h.
#include "window/WindowDrop.h"

#include "platform/files/FilePath.h"
#include "sidebar/DropTarget.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>

namespace fq {

// The folder-zone test comes first and its answer is final, so over a folder cell the drag is
// never treated as an open. `zone` is written only for FolderZone.
WindowDropKind classifyWindowDrop(const QMimeData &data, const QPointF &position,
    const WindowDropActions &actions, std::optional<FolderDropZone> *zone)
{
    if (actions.gridLayout && actions.gridRect) {
        const QRectF grid = actions.gridRect();
        // The rectangle is in column coordinates, while the zones are looked up relative to the
        // grid: position (320, 90) with the grid at (200, 40) becomes (120, 50).
        if (const auto layout = actions.gridLayout(); layout && grid.contains(position)) {
            if (auto found = folderDropZoneAt(*layout, position - grid.topLeft())) {
                // A drag without URLs is refused here instead of falling through to the open test
                // below.
                if (!data.hasUrls())
                    return WindowDropKind::Refused;
                if (zone)
                    *zone = std::move(found);
                return WindowDropKind::FolderZone;
            }
        }
    }
    return canAcceptFileDrag(data, /*acceptInternalDrags=*/false) ? WindowDropKind::Open
                                                                   : WindowDropKind::Refused;
}

bool performWindowDrop(const QMimeData &data, const QPointF &position,
    const WindowDropActions &actions)
{
    std::optional<FolderDropZone> zone;
    // Passing `&zone` guarantees a filled zone in the FolderZone case, which dereferences it
    // unchecked.
    switch (classifyWindowDrop(data, position, actions, &zone)) {
    case WindowDropKind::Refused:
        return false;
    case WindowDropKind::FolderZone: {
        // Only the first dropped file is copied, whichever program the drag came from.
        const DropDecision decision = decideFileDrop(data, /*acceptInternalDrags=*/true);
        if (decision.fileURL)
            copyDroppedFile(path::standardized(*decision.fileURL), zone->folderURL,
                actions.folderDrop);
        // The drop counts as handled even when it gave no file to copy.
        return true;
    }
    case WindowDropKind::Open: {
        const DropDecision decision = decideFileDrop(data, /*acceptInternalDrags=*/false);
        if (!decision.accepted)
            return false;
        if (decision.fileURL)
            handleDroppedURL(*decision.fileURL, actions);
        return true;
    }
    }
    return false;
}

void handleDroppedURL(const QString &url, const WindowDropActions &actions)
{
    // Existence, folder test and both callbacks all use this one standardized path.
    const QString resolved = path::standardized(url);
    const QFileInfo info(resolved);
    if (!info.exists()) {
        qInfo("❌ File doesn't exist at path: %s", qUtf8Printable(resolved));
        return;
    }
    if (info.isDir()) {
        if (actions.openFolder)
            actions.openFolder(resolved);
        return;
    }
    const QString parent = path::deletingLastComponent(resolved);
    // The folder is opened before the reveal is requested, because the reveal waits for the open
    // folder to list the file.
    if (actions.openFolder)
        actions.openFolder(parent);
    if (actions.revealWhenListed)
        actions.revealWhenListed(resolved);
}

} // namespace fq
