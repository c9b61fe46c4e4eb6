// The facet filter behind the sidebar's filter panel: eleven lists of rows (one per facet), each
// row a value found among the open folder's items with its count and selection, plus the panel's
// remembered section expansion.
#pragma once

#include "browser/FacetBuckets.h"
#include "browser/FilterRows.h"
#include "browser/ImageFile.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <atomic>
#include <memory>

namespace fq {

class Defaults;
class ImageMetadataReader;

enum class Facet {
    FileType,
    DateCreated,
    DateModified,
    Orientation,
    AspectRatio,
    ColorMode,
    ColorProfile,
    Rating,
    ColorLabel,
    FileSize,
    Resolution,
};
inline constexpr int facetCount = 11;

// What one recount tallies: per facet, value → number of items.
struct FacetCounts {
    QHash<QString, int> fileTypes;
    QHash<QString, int> dateCreated;
    QHash<QString, int> dateModified;
    QHash<QString, int> orientations;
    QHash<QString, int> aspectRatios;
    QHash<QString, int> colorModes;
    QHash<QString, int> colorProfiles;
    QHash<int, int> ratings;
    QHash<QString, int> colorLabels;
    QHash<QString, int> fileSizes;
    QHash<QString, int> resolutions;
};

// Main thread: the lists, the expansion flags and isUpdating are read and written there. Every
// assignment of a list emits changed() (also for an unchanged list), which the browsing model
// answers with a filter pass. Recounts run on the global user-initiated queue on copies of the
// items and publish on the main queue; a recount overtaken by a newer one publishes nothing.
class FilterState : public QObject
{
    Q_OBJECT
public:
    // Above this many items a recount reads only cached image metadata.
    static constexpr qsizetype cachedMetadataThreshold = 5000;

    explicit FilterState(Defaults &defaults, QObject *parent = nullptr);
    ~FilterState() override;

    const QList<FileTypeFilter> &fileTypes() const { return m_fileTypes; }
    const QList<DateFilter> &dateCreatedFilters() const { return m_dateCreated; }
    const QList<DateFilter> &dateModifiedFilters() const { return m_dateModified; }
    const QList<DateFilter> &orientationFilters() const { return m_orientations; }
    const QList<AspectRatioFilter> &aspectRatioFilters() const { return m_aspectRatios; }
    const QList<ColorModeFilter> &colorModeFilters() const { return m_colorModes; }
    const QList<ColorProfileFilter> &colorProfileFilters() const { return m_colorProfiles; }
    const QList<RatingFilter> &ratingFilters() const { return m_ratings; }
    const QList<ColorLabelFilter> &colorLabelFilters() const { return m_colorLabels; }
    const QList<FileSizeFilter> &fileSizeFilters() const { return m_fileSizes; }
    const QList<ResolutionFilter> &resolutionFilters() const { return m_resolutions; }

    void setFileTypes(const QList<FileTypeFilter> &rows);
    void setDateCreatedFilters(const QList<DateFilter> &rows);
    void setDateModifiedFilters(const QList<DateFilter> &rows);
    void setOrientationFilters(const QList<DateFilter> &rows);
    void setAspectRatioFilters(const QList<AspectRatioFilter> &rows);
    void setColorModeFilters(const QList<ColorModeFilter> &rows);
    void setColorProfileFilters(const QList<ColorProfileFilter> &rows);
    void setRatingFilters(const QList<RatingFilter> &rows);
    void setColorLabelFilters(const QList<ColorLabelFilter> &rows);
    void setFileSizeFilters(const QList<FileSizeFilter> &rows);
    void setResolutionFilters(const QList<ResolutionFilter> &rows);

    // The panel's toggle: writes isSelected of one row and re-assigns its list. Out-of-range rows
    // are ignored.
    void setRowSelected(Facet facet, qsizetype row, bool selected);
    qsizetype rowCount(Facet facet) const;

    // True while a clear or a recount is in flight; filter passes apply no selection meanwhile.
    bool isUpdating() const { return m_isUpdating; }

    bool isExpanded(Facet facet) const;
    void setExpanded(Facet facet, bool expanded);
    // The defaults key and default of a section's expansion flag.
    static QString expansionKey(Facet facet);
    static bool expansionDefault(Facet facet);

    // Deselects every row of every list (one changed() per list), keeping names, counts, ids and
    // order; isUpdating drops 0.1 s later.
    void clearAll();

    // Rebuilds the eleven lists from the items in the background and publishes them on the main
    // queue; with preserveSelection, rows whose names were selected at publication stay selected.
    void recomputeFacets(const QList<BrowserItem> &items, bool preserveSelection);

    // The tallies of a list of facts for a reference time. Pure apart from the date-range cache.
    static FacetCounts countFacets(const QList<FilterFacts> &facts, const QDateTime &reference);
    // Replaces the eleven lists from the tallies, in display order. Main thread.
    void applyFacetCounts(const FacetCounts &counts, bool preserveSelection);

    // One unselected row without icon per (name, count), for the catalog's file types.
    static QList<FileTypeFilter> catalogTypeRows(const QHash<QString, int> &counts);
    // Rows by name ascending (code-point order after canonical normalisation); stable.
    static void sortTypeRows(QList<FileTypeFilter> &rows);

    // The metadata reader the recounts ask; null (the default) is the shared one. A recount keeps
    // the reader it started with alive.
    void setMetadataReader(std::shared_ptr<ImageMetadataReader> reader) { m_reader = std::move(reader); }

Q_SIGNALS:
    // Emitted after every assignment of one of the eleven lists.
    void changed();

private:
    void scheduleUpdatingEnd();

    Defaults &m_defaults;
    QList<FileTypeFilter> m_fileTypes;
    QList<DateFilter> m_dateCreated;
    QList<DateFilter> m_dateModified;
    QList<DateFilter> m_orientations;
    QList<AspectRatioFilter> m_aspectRatios;
    QList<ColorModeFilter> m_colorModes;
    QList<ColorProfileFilter> m_colorProfiles;
    QList<RatingFilter> m_ratings;
    QList<ColorLabelFilter> m_colorLabels;
    QList<FileSizeFilter> m_fileSizes;
    QList<ResolutionFilter> m_resolutions;
    bool m_isUpdating = false;
    // Numbers the recounts so a slow earlier one that finishes last cannot overwrite a newer
    // result; shared with the background blocks, which outlive nothing but read it.
    std::shared_ptr<std::atomic<quint64>> m_recountGeneration;
    std::shared_ptr<ImageMetadataReader> m_reader;
};

} // namespace fq
