// What the main window's toolbar row shows at a width, and its texts: the image counts, the
// folder statistics tooltip and the location label.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

struct ToolbarLayout
{
    bool countsShown = false;      // w >= 670
    bool compact = true;           // w < 800
    bool subfolderLabel = false;   // w >= 900
    bool sizeSliderShown = false;  // w >= 1020
    bool skippedShown = false;     // w >= 1100

    static ToolbarLayout forWidth(double width);
    friend bool operator==(const ToolbarLayout &, const ToolbarLayout &) = default;
};

struct ToolbarCounts
{
    int filteredImageCount = 0;
    int allImageCount = 0;
    int folders = 0;
    int sidecars = 0;
    int others = 0;
    bool searchShown = false;
};

struct CountsText
{
    QString first;
    bool firstOrange = false;
    QString skipped; // empty when not shown
};

// "12 images", "80 / 120 images" (orange), "5 results" (orange) and "· 3 skipped".
CountsText toolbarCountsText(const ToolbarCounts &counts, const ToolbarLayout &layout);
// The tooltip of the counts.
QString folderStatisticsText(const ToolbarCounts &counts);

struct LocationLabel
{
    enum class Kind { None, Search, Catalog, Folder };
    Kind kind = Kind::None;
    QString text;
    QString help;
    bool updating = false;        // Catalog: "Updating…" follows
    bool interpretedByModel = false; // Search: the symbol is shown
};

struct LocationInputs
{
    // A shown search.
    std::optional<QString> searchText;
    QStringList searchExplanation;
    bool interpretedByModel = false;
    QStringList selectedCatalogTypes; // non-empty: a catalog selection
    bool filteringInProgress = false;
    std::optional<QString> currentDirectory;
};
LocationLabel toolbarLocationLabel(const LocationInputs &inputs);

// "Thumbnail size: 280px (Ctrl++ / Ctrl+- o Meta++ / Meta+-)".
QString thumbnailSizeHelp(double thumbnailSize);

} // namespace fq
