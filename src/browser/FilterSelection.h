// The snapshot of the selected facet rows that one filter pass applies, and the matcher that keeps
// the entries every facet with a selection admits.
#pragma once

#include "browser/FilterRows.h"
#include "browser/ImageFile.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace fq {

class FilterState;
class ImageMetadataReader;
class XMPOrientationService;

struct FilterSelection {
    QList<FileTypeFilter> fileTypes;
    QSet<QString> dateCreated;
    QSet<QString> dateModified;
    QList<DateFilter> orientations;
    QList<AspectRatioFilter> aspectRatios;
    QList<ColorModeFilter> colorModes;
    QList<ColorProfileFilter> colorProfiles;
    QList<RatingFilter> ratings;
    QList<ColorLabelFilter> colorLabels;
    QSet<QString> fileSizes;
    QSet<QString> resolutions;

    // No facet has a selected row.
    bool isEmpty() const;
    // The selected rows of the state's eleven lists. Main thread.
    static FilterSelection capture(const FilterState &state);
};

// Where the matcher reads image facts: the metadata reader and the sidecar orientation.
struct FilterSources {
    ImageMetadataReader *reader = nullptr; // nullptr: the shared reader
    XMPOrientationService *orientations = nullptr; // nullptr: the shared service
};

// The entries every facet with a selection admits, in their order. Folders pass every facet but
// the file type, where only a selected "Folder" row admits them; an image lacking what a facet
// needs fails it. Runs on the filter queue.
QList<BrowserItem> filterItems(const QList<BrowserItem> &items, const FilterSelection &selection,
    const FilterSources &sources = {});

// The resolution facet: folders pass; an image passes when its metadata's pixel count is above 0
// and its bucket name is selected.
bool resolutionFacetMatches(
    const BrowserItem &item, ImageMetadataReader &reader, const QSet<QString> &selected);

} // namespace fq
