// The facet matcher; see FilterSelection.h.
#include "browser/FilterSelection.h"

#include "browser/FacetBuckets.h"
#include "browser/FileTypes.h"
#include "browser/FilterState.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPOrientationService.h"

namespace fq {

namespace {

// Narrows a list of browser entries to those that the selected facet rows admit. capture() copies
// the selected rows out of the live state, and filterItems() then runs a copy of the entries
// through one facet after another, so rows within a facet are alternatives while the facets must
// all agree. File type goes first and needs just the path; later facets ask the metadata reader,
// the sidecar orientation or the image's own XMP data about the entries still left. A facet
// without a selection is skipped, and removal keeps the order of the entries.
template <class Row> QList<Row> selectedRows(const QList<Row> &rows)
{
    QList<Row> selected;
    for (const Row &row : rows) {
        if (row.isSelected)
            selected.append(row);
    }
    return selected;
}

// Used for the facets that need nothing but a lookup by bucket name; the others keep their whole
// rows.
template <class Row> QSet<QString> selectedNameSet(const QList<Row> &rows)
{
    QSet<QString> names;
    for (const Row &row : rows) {
        if (row.isSelected)
            names.insert(row.name);
    }
    return names;
}

// The comparison is exact and case-sensitive, so values must be spelled just as the recount
// spelled the row names.
template <class Row> bool namedIn(const QList<Row> &rows, const QString &value)
{
    return std::any_of(
        rows.cbegin(), rows.cend(), [&value](const Row &row) { return row.name == value; });
}

// Keeps the items the test admits; folders pass unless `foldersTested`.
template <class Test>
void keep(QList<BrowserItem> &items, const Test &test)
{
    // The isImage() check comes first so that imageFile() is not asked of a folder, and it is also
    // what lets folders through.
    items.removeIf([&test](const BrowserItem &item) { return item.isImage() && !test(item.imageFile()); });
}

// The stored size turned as the sidecar, else the EXIF orientation says.
std::pair<qint64, qint64> orientedSize(const ImageEXIFMetadata &metadata,
    const std::optional<XMPOrientation> &sidecar)
{
    // A sidecar orientation wins outright; the two are not combined.
    const XMPOrientation orientation
        = sidecar.value_or(XMPOrientation::fromEXIFValue(metadata.orientation));
    // An odd number of quarter turns swaps the sides: 6000 x 4000 turned once becomes 4000 x 6000,
    // which orientationName() calls "Portrait".
    if (orientation.quarterTurnsCW % 2 == 1)
        return { metadata.height, metadata.width };
    return { metadata.width, metadata.height };
}

QString orientationName(qint64 width, qint64 height)
{
    // Tested before the comparisons, because 0 x 0 would otherwise count as "Square".
    if (width < 1 || height < 1)
        return QStringLiteral("Unknown");
    if (width < height)
        return QStringLiteral("Portrait");
    if (width == height)
        return QStringLiteral("Square");
    return QStringLiteral("Landscape");
}

} // namespace

bool FilterSelection::isEmpty() const
{
    // capture() stores nothing but selected rows, so an empty container means that its facet is
    // off. A new facet must be added here too, or a selection in it alone would look like no
    // filter.
    return fileTypes.isEmpty() && dateCreated.isEmpty() && dateModified.isEmpty()
        && orientations.isEmpty() && aspectRatios.isEmpty() && colorModes.isEmpty()
        && colorProfiles.isEmpty() && ratings.isEmpty() && colorLabels.isEmpty()
        && fileSizes.isEmpty() && resolutions.isEmpty();
}

FilterSelection FilterSelection::capture(const FilterState &state)
{
    // The result is a copy, so a recount that replaces the state's lists does not alter a pass
    // already under way.
    FilterSelection s;
    s.fileTypes = selectedRows(state.fileTypes());
    s.dateCreated = selectedNameSet(state.dateCreatedFilters());
    s.dateModified = selectedNameSet(state.dateModifiedFilters());
    s.orientations = selectedRows(state.orientationFilters());
    s.aspectRatios = selectedRows(state.aspectRatioFilters());
    s.colorModes = selectedRows(state.colorModeFilters());
    s.colorProfiles = selectedRows(state.colorProfileFilters());
    s.ratings = selectedRows(state.ratingFilters());
    s.colorLabels = selectedRows(state.colorLabelFilters());
    s.fileSizes = selectedNameSet(state.fileSizeFilters());
    s.resolutions = selectedNameSet(state.resolutionFilters());
    return s;
}

bool resolutionFacetMatches(
    const BrowserItem &item, ImageMetadataReader &reader, const QSet<QString> &selected)
{
    if (item.isFolder())
        return true;
    const auto metadata = reader.metadata(item.imageFile().url);
    if (!metadata)
        return false;
    // The stored sides are enough here, since a quarter turn swaps them without changing their
    // product.
    const qint64 pixels = metadata->width * metadata->height;
    // An image without a usable size fails before it can be put in a bucket.
    if (pixels <= 0)
        return false;
    return selected.contains(facets::resolutionBucket(pixels));
}

QList<BrowserItem> filterItems(
    const QList<BrowserItem> &input, const FilterSelection &s, const FilterSources &sources)
{
    ImageMetadataReader &reader = sources.reader ? *sources.reader : ImageMetadataReader::shared();
    XMPOrientationService &orientations
        = sources.orientations ? *sources.orientations : XMPOrientationService::shared();
    // Taken once for the whole pass, so the entries are all judged against the same day even if
    // midnight falls during the run.
    const DateBucketRanges ranges = DateBucketRanges::now();
    QList<BrowserItem> items = input;
    // Each active facet asks the reader again; no metadata is carried from one facet to the next
    // here.
    const auto metadataOf = [&reader](const ImageFile &image) { return reader.metadata(image.url); };

    if (!s.fileTypes.isEmpty()) {
        const bool folders = namedIn(s.fileTypes, QStringLiteral("Folder"));
        // Does not go through keep(), which would let folders stay: this is the one facet that can
        // remove them.
        items.removeIf([&](const BrowserItem &item) {
            if (item.isFolder())
                return !folders;
            return !namedIn(s.fileTypes, fileTypeNameOfPath(item.imageFile().url));
        });
    }
    // An empty selection means that the facet is off, so it must return before any entry is
    // dropped.
    const auto dateFacet = [&](const QSet<QString> &selected, bool created) {
        if (selected.isEmpty())
            return;
        keep(items, [&](const ImageFile &image) {
            const auto metadata = metadataOf(image);
            if (!metadata)
                return false;
            const auto &date = created ? metadata->dateCreated : metadata->dateModified;
            // An image that has metadata but lacks the date in question fails.
            return date && facets::dateMatches(*date, selected, ranges);
        });
    };
    dateFacet(s.dateCreated, true);
    dateFacet(s.dateModified, false);
    if (!s.orientations.isEmpty() || !s.aspectRatios.isEmpty()) {
        const auto orientedFacet = [&](const QList<NamedFilter> &rows, bool aspect) {
            if (rows.isEmpty())
                return;
            keep(items, [&](const ImageFile &image) {
                const auto metadata = metadataOf(image);
                if (!metadata)
                    return false;
                // Both facets judge the picture as displayed, so a photo stored sideways is named
                // by its turned sides.
                const auto [width, height]
                    = orientedSize(*metadata, orientations.sidecarOrientation(image.url));
                return namedIn(rows,
                    aspect ? aspectRatioName(width, height) : orientationName(width, height));
            });
        };
        orientedFacet(s.orientations, false);
        orientedFacet(s.aspectRatios, true);
    }
    if (!s.colorModes.isEmpty()) {
        keep(items, [&](const ImageFile &image) {
            // An image with metadata but no colour space still gets a name from colorModeName()
            // and can match by it; one without metadata can't.
            const auto metadata = metadataOf(image);
            return metadata && namedIn(s.colorModes, facets::colorModeName(metadata->colorSpace));
        });
    }
    if (!s.colorProfiles.isEmpty()) {
        keep(items, [&](const ImageFile &image) {
            const auto metadata = metadataOf(image);
            // A missing profile counts as "Untagged", so selecting that row finds such images,
            // provided their metadata could be read.
            return metadata
                && namedIn(s.colorProfiles,
                    metadata->colorProfile.value_or(QStringLiteral("Untagged")));
        });
    }
    if (!s.ratings.isEmpty()) {
        keep(items, [&](const ImageFile &image) {
            // Without XMP basic data the image fails, even when the row for rating 0 is selected.
            if (!image.xmpBox || !image.xmpBox->value.basic)
                return false;
            // Basic data without a rating counts as 0, so the row for rating 0 admits it.
            const qint64 rating = image.xmpBox->value.basic->rating.value_or(0);
            return std::any_of(s.ratings.cbegin(), s.ratings.cend(),
                [rating](const RatingFilter &row) { return row.rating == rating; });
        });
    }
    if (!s.colorLabels.isEmpty()) {
        keep(items, [&](const ImageFile &image) {
            if (!image.xmpBox || !image.xmpBox->value.basic || !image.xmpBox->value.basic->label)
                return false;
            // Labels match regardless of case, so a file labelled "red" is admitted by the row
            // "Red".
            const QString label = image.xmpBox->value.basic->label->toLower();
            return std::any_of(s.colorLabels.cbegin(), s.colorLabels.cend(),
                [&label](const ColorLabelFilter &row) { return row.name.toLower() == label; });
        });
    }
    if (!s.fileSizes.isEmpty()) {
        keep(items, [&](const ImageFile &image) {
            // The size already held by the entry is preferred, which avoids a metadata lookup.
            std::optional<qint64> size = image.byteSize;
            if (!size) {
                const auto metadata = metadataOf(image);
                if (!metadata)
                    return false;
                size = metadata->fileSize;
            }
            // A size below 1 byte fails whichever buckets are selected.
            return *size >= 1 && s.fileSizes.contains(facets::fileSizeBucket(*size));
        });
    }
    if (!s.resolutions.isEmpty()) {
        // resolutionFacetMatches() lets folders through itself, so keep() is not needed around it.
        items.removeIf([&](const BrowserItem &item) {
            return !resolutionFacetMatches(item, reader, s.resolutions);
        });
    }
    return items;
}

} // namespace fq
