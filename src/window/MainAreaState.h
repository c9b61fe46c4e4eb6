// The main window's decisions that need no widget: what the main area shows, why a folder cannot
// be shown, the inspector's width limits and the count of open editor windows.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

struct MainAreaInputs
{
    std::optional<QString> currentDirectory;
    bool currentDirectoryIsAvailable = true;
    bool currentItemsEmpty = true;
    bool filteredItemsEmpty = true;
    // While search results stand in for the folder: the typed text, and whether nothing was found.
    std::optional<QString> searchText;
    bool searchResultsEmpty = false;
};

enum class MainAreaState { SelectFolder, DiskNotConnected, Grid, Empty };

// The first that holds: no folder, disk gone with nothing listed, items pass the filters, else
// the empty state ("No items match the selected filters" or "This folder is empty"). Search
// results cover the whole library, so while they are shown neither the folder nor its disk counts.
MainAreaState mainAreaState(const MainAreaInputs &inputs);

struct MainAreaMessage
{
    QString symbol;
    QString text;
    bool clearFiltersButton = false;
};
// The message of a state other than Grid; `unreadableReason`, when given, says why an empty
// folder could not be listed (missing, not a folder, not readable) and replaces the empty text.
MainAreaMessage mainAreaMessage(MainAreaState state, const MainAreaInputs &inputs,
    const std::optional<QString> &unreadableReason = std::nullopt);

// Why a folder cannot be listed, told plainly; none when it can be read.
std::optional<QString> folderUnreadableReason(const QString &folder);

// The inspector pane's width limits for a window content width: maximum max(0.6 W, 360), ideal
// the remembered ideal kept within 250 … maximum, minimum 250.
struct InspectorWidth
{
    double minimum = 250;
    double ideal = 300;
    double maximum = 360;
};
InspectorWidth inspectorWidthLimits(double windowWidth, double idealWidth);
// The ideal width a new window starts with: the stored "inspectorWidth" when at least 250, else
// 300 (missing reads as 0).
double initialInspectorIdealWidth(double storedWidth);
// Whether a width the user dragged the panel to is stored (at least 250).
bool storesInspectorWidth(double width);

// Raw editor windows open over this window; the dimming layer shows while it is at least 1.
class EditorCount
{
public:
    void opened() { ++m_count; }
    // Never below zero: a close without a matching open leaves 0.
    void closed() { m_count = m_count > 0 ? m_count - 1 : 0; }
    int count() const { return m_count; }
    bool dims() const { return m_count >= 1; }

private:
    int m_count = 0;
};

} // namespace fq
