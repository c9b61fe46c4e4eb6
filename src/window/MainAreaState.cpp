// Main area decisions; see MainAreaState.h.
#include "window/MainAreaState.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace fq {

MainAreaState mainAreaState(const MainAreaInputs &inputs)
{
    if (inputs.searchText)
        return inputs.filteredItemsEmpty ? MainAreaState::Empty : MainAreaState::Grid;
    if (!inputs.currentDirectory)
        return MainAreaState::SelectFolder;
    if (!inputs.currentDirectoryIsAvailable && inputs.currentItemsEmpty)
        return MainAreaState::DiskNotConnected;
    if (!inputs.filteredItemsEmpty)
        return MainAreaState::Grid;
    return MainAreaState::Empty;
}

MainAreaMessage mainAreaMessage(MainAreaState state, const MainAreaInputs &inputs,
    const std::optional<QString> &unreadableReason)
{
    switch (state) {
    case MainAreaState::SelectFolder:
        return {QStringLiteral("folder.badge.plus"), QStringLiteral("Select a folder to browse"),
            false};
    case MainAreaState::DiskNotConnected:
        return {QStringLiteral("externaldrive.badge.xmark"),
            QStringLiteral("Disk not connected \u2014 reconnect it and the folder comes back"),
            false};
    case MainAreaState::Grid:
        return {};
    case MainAreaState::Empty:
        // Clearing filters cannot help a search that found nothing.
        if (inputs.searchText && inputs.searchResultsEmpty)
            return {QStringLiteral("magnifyingglass"),
                QStringLiteral("No photos match the search \u201c%1\u201d").arg(*inputs.searchText),
                false};
        if (inputs.searchText || !inputs.currentItemsEmpty)
            return {QStringLiteral("line.3.horizontal.decrease.circle"),
                QStringLiteral("No items match the selected filters"), true};
        if (unreadableReason)
            return {QStringLiteral("exclamationmark.triangle"), *unreadableReason, false};
        return {QStringLiteral("line.3.horizontal.decrease.circle"),
            QStringLiteral("This folder is empty"), false};
    }
    return {};
}

std::optional<QString> folderUnreadableReason(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("This link leads nowhere (a loop or a missing target): %1").arg(folder);
    if (!info.exists())
        return QStringLiteral("This folder does not exist: %1").arg(folder);
    if (!info.isDir())
        return QStringLiteral("This is not a folder: %1").arg(folder);
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("This folder cannot be read (no permission): %1").arg(folder);
    return std::nullopt;
}

InspectorWidth inspectorWidthLimits(double windowWidth, double idealWidth)
{
    InspectorWidth width;
    width.maximum = std::max(0.6 * windowWidth, 360.0);
    const double ideal = std::isfinite(idealWidth) ? idealWidth : 300.0;
    width.ideal = std::min(std::max(ideal, 250.0), width.maximum);
    return width;
}

double initialInspectorIdealWidth(double storedWidth)
{
    return storedWidth >= 250 ? storedWidth : 300;
}

bool storesInspectorWidth(double width)
{
    return width >= 250;
}

} // namespace fq
