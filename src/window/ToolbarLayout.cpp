// Toolbar layout and texts; see ToolbarLayout.h.
#include "window/ToolbarLayout.h"

#include "platform/files/FilePath.h"
#include "sidebar/ChromeText.h"

#include <cmath>

namespace fq {

// Decides from plain values what the toolbar shows and says; nothing here touches a widget or
// keeps state. The width picks a ToolbarLayout, whose limits are inclusive: 800 is no longer
// compact, and 950 has the subfolder label but not yet the size slider. That layout then goes into
// toolbarCountsText(), while the tooltip and location texts depend on their inputs alone.
ToolbarLayout ToolbarLayout::forWidth(double width)
{
    ToolbarLayout layout;
    layout.countsShown = width >= 670;
    layout.compact = width < 800;
    layout.subfolderLabel = width >= 900;
    layout.sizeSliderShown = width >= 1020;
    layout.skippedShown = width >= 1100;
    return layout;
}

namespace {

// "1 image", "2 images": the noun follows the number it counts.
QString counted(qint64 count, const char *one, const char *many)
{
    // Only exactly 1 takes the singular, so zero reads "0 images".
    return countText(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

} // namespace

// A search takes precedence over a filter, and the total appears only when the filter leaves out
// at least one image. The layout's countsShown is not looked at here; the caller has to hide the
// texts itself.
CountsText toolbarCountsText(const ToolbarCounts &counts, const ToolbarLayout &layout)
{
    CountsText text;
    const QString f = countText(counts.filteredImageCount);
    if (counts.searchShown) {
        text.first = counted(counts.filteredImageCount, "result", "results");
        text.firstOrange = true;
    } else if (counts.filteredImageCount < counts.allImageCount) {
        // The noun agrees with the total, not with the filtered number: "0 / 1 image".
        text.first = f + QStringLiteral(" / ") + counted(counts.allImageCount, "image", "images");
        text.firstOrange = true;
    } else {
        text.first = counted(counts.allImageCount, "image", "images");
    }
    if (layout.skippedShown && counts.others > 0)
        text.skipped = QStringLiteral("· ") + countText(counts.others) + QStringLiteral(" skipped");
    return text;
}

// The image count is always given, the other parts only when above zero: 120 images, 2 folders and
// no other files give "120 images shown · 2 folders (not counted)", followed by the note on a line
// of its own.
QString folderStatisticsText(const ToolbarCounts &counts)
{
    QStringList parts{counted(counts.allImageCount, "image shown", "images shown")};
    if (counts.folders > 0)
        parts.append(counted(counts.folders, "folder (not counted)", "folders (not counted)"));
    if (counts.sidecars > 0)
        parts.append(counted(counts.sidecars, "XMP/ACR sidecar", "XMP/ACR sidecars"));
    if (counts.others > 0)
        parts.append(counted(counts.others, "file that is not an image", "files that are not images"));
    return parts.join(QStringLiteral(" · ")) + QLatin1Char('\n')
        + QStringLiteral("The sidebar counts PHOTOS instead \u2014 page documents (PDF, SVG, AI, "
                         "EPS) excluded, subfolders included \u2014 so its number is a different "
                         "number on purpose.");
}

// The first match wins: search, then catalog types, then the folder. With none of them the label
// keeps Kind::None and empty texts.
LocationLabel toolbarLocationLabel(const LocationInputs &inputs)
{
    LocationLabel label;
    // Tests whether a search is set, not whether its text is empty; an empty string still counts
    // as a search.
    if (inputs.searchText) {
        label.kind = LocationLabel::Kind::Search;
        label.text = QStringLiteral("Search: ") + *inputs.searchText;
        label.interpretedByModel = inputs.interpretedByModel;
        if (!inputs.searchExplanation.isEmpty())
            label.help = (inputs.interpretedByModel ? QStringLiteral("Language model understood: ")
                                                    : QStringLiteral("Understood: "))
                + inputs.searchExplanation.join(QStringLiteral(" · "));
        else
            label.help = QStringLiteral("Search results");
        return label;
    }
    if (!inputs.selectedCatalogTypes.isEmpty()) {
        label.kind = LocationLabel::Kind::Catalog;
        label.text =
            QStringLiteral("Catalog: ") + inputs.selectedCatalogTypes.join(QStringLiteral(" · "));
        label.updating = inputs.filteringInProgress;
        label.help = QStringLiteral("Every file of these types in the project");
        return label;
    }
    if (inputs.currentDirectory) {
        label.kind = LocationLabel::Kind::Folder;
        label.text = path::lastComponent(*inputs.currentDirectory);
        label.help = *inputs.currentDirectory;
    }
    return label;
}

QString thumbnailSizeHelp(double thumbnailSize)
{
    // Infinity and NaN become 0 first, since converting them to an integer is undefined. The
    // fraction is cut, not rounded: 285.7 reads 285.
    const double whole = std::isfinite(thumbnailSize) ? std::trunc(thumbnailSize) : 0;
    return QStringLiteral("Thumbnail size: %1px (Ctrl++ / Ctrl+- o Meta++ / Meta+-)")
        .arg(countText(qint64(whole)));
}

} // namespace fq
