// The facet filter model and its recount; see FilterState.h.
#include "browser/FilterState.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "utils/metadata/ImageMetadataReader.h"

#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

namespace {

// Holds the rows of the eleven facet lists and rebuilds them from the listed entries.
// recomputeFacets() numbers each request, gathers facts and tallies them on a background queue,
// and returns to the main queue, where the new rows are applied if no later request has been made.
// Ids are renewed on a rebuild, so selections are carried over by name, or by number for ratings.
// Lists are replaced one at a time, each with its own changed() signal, and the updating flag is
// set before such a run and cleared a short while after it.
constexpr std::chrono::milliseconds kUpdatingTail { 100 };

// Code-point order after canonical normalisation, so "Folder" sorts among the type names and upper
// case before lower case.
bool nameLess(const QString &a, const QString &b)
{
    // Normalising makes an accented letter compare equal whether it is stored as one character or
    // as a base letter plus an accent.
    return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
}

// Names identify a row across rebuilds, because namedRows() and fixedOrderRows() create fresh ids
// each time.
template <class Row> QSet<QString> selectedNames(const QList<Row> &rows)
{
    QSet<QString> names;
    for (const Row &row : rows) {
        if (row.isSelected)
            names.insert(row.name);
    }
    return names;
}

// Rows come out in hash order, which is arbitrary, so callers sort them. A selected name that no
// longer has a count gets no row, and its selection ends there.
QList<NamedFilter> namedRows(const QHash<QString, int> &counts, const QSet<QString> &selected)
{
    QList<NamedFilter> rows;
    rows.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        rows.append(NamedFilter { QUuid::createUuid(), it.key(), it.value(), selected.contains(it.key()) });
    return rows;
}

QList<NamedFilter> nameSortedRows(const QHash<QString, int> &counts, const QSet<QString> &selected)
{
    QList<NamedFilter> rows = namedRows(counts, selected);
    std::stable_sort(rows.begin(), rows.end(),
        [](const NamedFilter &a, const NamedFilter &b) { return nameLess(a.name, b.name); });
    return rows;
}

// Walks the given order rather than the tally, so no sort is needed. Buckets with no entries are
// left out, and so is a tallied name that the order doesn't list.
QList<NamedFilter> fixedOrderRows(
    const QHash<QString, int> &counts, const QSet<QString> &selected, const QStringList &order)
{
    QList<NamedFilter> rows;
    for (const QString &name : order) {
        const auto it = counts.constFind(name);
        if (it != counts.cend())
            rows.append(NamedFilter { QUuid::createUuid(), name, *it, selected.contains(name) });
    }
    return rows;
}

// Case is ignored and "violet" shares purple. Any other label still gets its row, just without a
// colour.
LabelColor labelColor(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == u"red")
        return LabelColor::Red;
    if (lower == u"yellow")
        return LabelColor::Yellow;
    if (lower == u"green")
        return LabelColor::Green;
    if (lower == u"blue")
        return LabelColor::Blue;
    if (lower == u"purple" || lower == u"violet")
        return LabelColor::Purple;
    return LabelColor::None;
}

std::optional<QString> typeIcon(const QString &name)
{
    if (name == u"Folder")
        return QStringLiteral("folder");
    if (name == u"JPEG image" || name == u"PNG image" || name == u"TIFF image")
        return QStringLiteral("doc");
    return std::nullopt;
}

// Emits nothing; the caller must signal the change.
template <class Row> void deselectAll(QList<Row> &rows)
{
    for (Row &row : rows)
        row.isSelected = false;
}

// False means that the index was out of range. A valid index gives true even if the row already
// had that state.
template <class Row> bool setSelected(QList<Row> &rows, qsizetype index, bool selected)
{
    if (index < 0 || index >= rows.size())
        return false;
    rows[index].isSelected = selected;
    return true;
}

} // namespace

// The generation counter is shared so that a background recount can hold a weak reference to it
// and notice when this object is gone.
FilterState::FilterState(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_recountGeneration(std::make_shared<std::atomic<quint64>>(0))
{ }

FilterState::~FilterState() = default;

// Emits changed() even when the new rows equal the old ones.
void FilterState::setFileTypes(const QList<FileTypeFilter> &rows)
{
    m_fileTypes = rows;
    Q_EMIT changed();
}

// Generates the other ten setters, with the same contract as setFileTypes(): the whole list is
// replaced and changed() follows unconditionally.
#define FQ_FILTER_SETTER(Setter, Type, member)                                                     \
    void FilterState::Setter(const QList<Type> &rows)                                              \
    {                                                                                              \
        member = rows;                                                                             \
        Q_EMIT changed();                                                                          \
    }
FQ_FILTER_SETTER(setDateCreatedFilters, DateFilter, m_dateCreated)
FQ_FILTER_SETTER(setDateModifiedFilters, DateFilter, m_dateModified)
FQ_FILTER_SETTER(setOrientationFilters, DateFilter, m_orientations)
FQ_FILTER_SETTER(setAspectRatioFilters, AspectRatioFilter, m_aspectRatios)
FQ_FILTER_SETTER(setColorModeFilters, ColorModeFilter, m_colorModes)
FQ_FILTER_SETTER(setColorProfileFilters, ColorProfileFilter, m_colorProfiles)
FQ_FILTER_SETTER(setRatingFilters, RatingFilter, m_ratings)
FQ_FILTER_SETTER(setColorLabelFilters, ColorLabelFilter, m_colorLabels)
FQ_FILTER_SETTER(setFileSizeFilters, FileSizeFilter, m_fileSizes)
FQ_FILTER_SETTER(setResolutionFilters, ResolutionFilter, m_resolutions)
#undef FQ_FILTER_SETTER

void FilterState::setRowSelected(Facet facet, qsizetype row, bool selected)
{
    // The row is a position in the current list, so an index taken before a rebuild may point at a
    // different value afterwards.
    bool changedRow = false;
    switch (facet) {
    case Facet::FileType: changedRow = setSelected(m_fileTypes, row, selected); break;
    case Facet::DateCreated: changedRow = setSelected(m_dateCreated, row, selected); break;
    case Facet::DateModified: changedRow = setSelected(m_dateModified, row, selected); break;
    case Facet::Orientation: changedRow = setSelected(m_orientations, row, selected); break;
    case Facet::AspectRatio: changedRow = setSelected(m_aspectRatios, row, selected); break;
    case Facet::ColorMode: changedRow = setSelected(m_colorModes, row, selected); break;
    case Facet::ColorProfile: changedRow = setSelected(m_colorProfiles, row, selected); break;
    case Facet::Rating: changedRow = setSelected(m_ratings, row, selected); break;
    case Facet::ColorLabel: changedRow = setSelected(m_colorLabels, row, selected); break;
    case Facet::FileSize: changedRow = setSelected(m_fileSizes, row, selected); break;
    case Facet::Resolution: changedRow = setSelected(m_resolutions, row, selected); break;
    }
    // An index out of range changes nothing and stays silent, while setting a row to the state it
    // already has still emits.
    if (changedRow)
        Q_EMIT changed();
}

qsizetype FilterState::rowCount(Facet facet) const
{
    switch (facet) {
    case Facet::FileType: return m_fileTypes.size();
    case Facet::DateCreated: return m_dateCreated.size();
    case Facet::DateModified: return m_dateModified.size();
    case Facet::Orientation: return m_orientations.size();
    case Facet::AspectRatio: return m_aspectRatios.size();
    case Facet::ColorMode: return m_colorModes.size();
    case Facet::ColorProfile: return m_colorProfiles.size();
    case Facet::Rating: return m_ratings.size();
    case Facet::ColorLabel: return m_colorLabels.size();
    case Facet::FileSize: return m_fileSizes.size();
    case Facet::Resolution: return m_resolutions.size();
    }
    // Reached for a value that has no case above; it is treated as a facet without rows.
    return 0;
}

QString FilterState::expansionKey(Facet facet)
{
    // Indexed by the enum's integer value, so the order here must follow the order of Facet. The
    // strings are also the stored keys: changing one loses the expansion state saved under it.
    static const char *const names[facetCount] = { "isFileTypeExpanded", "isDateCreatedExpanded",
        "isDateModifiedExpanded", "isOrientationExpanded", "isAspectRatioExpanded",
        "isColorModeExpanded", "isColorProfileExpanded", "isRatingExpanded",
        "isColorLabelExpanded", "isFileSizeExpanded", "isResolutionExpanded" };
    // For example, the entry at index 7 gives "filterPanel.isRatingExpanded".
    return QStringLiteral("filterPanel.") + QLatin1String(names[int(facet)]);
}

bool FilterState::expansionDefault(Facet facet)
{
    // Modification date, file size and resolution start collapsed, the other facets open.
    return facet != Facet::DateModified && facet != Facet::FileSize
        && facet != Facet::Resolution;
}

bool FilterState::isExpanded(Facet facet) const
{
    const QString key = expansionKey(facet);
    // Checked first so that a stored false is told apart from a facet never toggled, which takes
    // its default.
    if (!m_defaults.contains(key))
        return expansionDefault(facet);
    return m_defaults.boolValue(key);
}

void FilterState::setExpanded(Facet facet, bool expanded)
{
    // Goes straight to the defaults store without changed(), since expansion has no effect on rows
    // or selections.
    m_defaults.setValue(expansionKey(facet), expanded);
}

void FilterState::clearAll()
{
    // Raised before the first signal, because the lists are cleared one by one with a signal after
    // each. A directly connected listener called early in the run still sees selections in the
    // later lists, and can tell from this flag that more changes follow.
    m_isUpdating = true;
    deselectAll(m_fileTypes);
    Q_EMIT changed();
    deselectAll(m_dateCreated);
    Q_EMIT changed();
    deselectAll(m_dateModified);
    Q_EMIT changed();
    deselectAll(m_orientations);
    Q_EMIT changed();
    deselectAll(m_aspectRatios);
    Q_EMIT changed();
    deselectAll(m_colorModes);
    Q_EMIT changed();
    deselectAll(m_colorProfiles);
    Q_EMIT changed();
    deselectAll(m_ratings);
    Q_EMIT changed();
    deselectAll(m_colorLabels);
    Q_EMIT changed();
    deselectAll(m_fileSizes);
    Q_EMIT changed();
    deselectAll(m_resolutions);
    Q_EMIT changed();
    scheduleUpdatingEnd();
}

void FilterState::scheduleUpdatingEnd()
{
    // The object may be destroyed before the delay ends, so the callback holds a guarded pointer
    // and does nothing once it is null.
    QPointer<FilterState> self(this);
    // Keeps the flag up for another 100 ms after the last signal, instead of dropping it at once.
    DispatchQueue::main().asyncAfter(kUpdatingTail, [self] {
        if (self)
            self->m_isUpdating = false;
    });
}

void FilterState::recomputeFacets(const QList<BrowserItem> &items, bool preserveSelection)
{
    m_isUpdating = true;
    // Makes this request the latest. If requests 1 and 2 overlap, the counter reads 2 when the
    // result of 1 arrives, so that result is dropped.
    const quint64 generation = ++*m_recountGeneration;
    // Weak, so a queued recount does not keep the counter alive: a failed lock() tells the worker
    // that the state has been destroyed.
    std::weak_ptr<std::atomic<quint64>> counter = m_recountGeneration;
    // Merely carried through the worker; it is tested and dereferenced on the main queue.
    QPointer<FilterState> self(this);
    // The worker needs shared ownership, so the reader outlives this object if the state is
    // destroyed during the run.
    std::shared_ptr<ImageMetadataReader> reader = m_reader ? m_reader : ImageMetadataReader::shared().shared_from_this();
    DispatchQueue::global(QoS::UserInitiated).async(
        [self, counter, generation, items, preserveSelection, reader] {
            // Spares the work when a newer request came in while this one was queued. It is
            // checked once, so a run overtaken later still finishes and is dropped on the main
            // queue.
            const auto alive = counter.lock();
            if (!alive || alive->load() != generation)
                return;
            // For long lists no image files are opened, so images whose metadata isn't cached yet
            // may be missing from some facets. A list of exactly the threshold size still gets the
            // full read.
            const bool cachedOnly = items.size() > cachedMetadataThreshold;
            QList<FilterFacts> facts;
            facts.reserve(items.size());
            for (const BrowserItem &item : items)
                facts.append(facets::computeFacts(item, cachedOnly, *reader));
            FacetCounts counts = countFacets(facts, Clock::wallNow());
            // Rows and signals belong to the main thread, so the background queue hands over
            // nothing but the finished tallies.
            DispatchQueue::main().async(
                [self, generation, counts = std::move(counts), preserveSelection] {
                    if (!self)
                        return;
                    // A recount requested later has published or will publish; this one is stale.
                    if (self->m_recountGeneration->load() != generation)
                        return;
                    // The rows go in first, so the delay before the flag drops starts after the
                    // last changed(). A superseded recount returns above and leaves the flag to
                    // the newer one.
                    self->applyFacetCounts(counts, preserveSelection);
                    self->scheduleUpdatingEnd();
                });
        });
}

FacetCounts FilterState::countFacets(const QList<FilterFacts> &facts, const QDateTime &reference)
{
    // Fixed for the whole tally, so no two entries are measured against different days.
    const DateBucketRanges ranges = DateBucketRanges::current(reference);
    FacetCounts counts;
    for (const FilterFacts &f : facts) {
        // Comes before the folder check because file type is the one facet that counts folders. A
        // key seen for the first time starts at 0.
        counts.fileTypes[f.fileTypeName] += 1;
        if (f.isFolder)
            continue;
        // An absent fact adds to no row here and below, so a facet's counts can total less than
        // the number of images.
        if (f.rating)
            counts.ratings[*f.rating] += 1;
        if (f.label && !f.label->isEmpty())
            counts.colorLabels[*f.label] += 1;
        if (f.orientation)
            counts.orientations[*f.orientation] += 1;
        if (f.aspectRatio)
            counts.aspectRatios[*f.aspectRatio] += 1;
        if (f.colorMode)
            counts.colorModes[*f.colorMode] += 1;
        if (f.colorProfile)
            counts.colorProfiles[*f.colorProfile] += 1;
        if (f.dateCreated) {
            // One date can fall in up to four buckets (day, last seven days, month and year), so
            // the counts of a date facet can add up to more than the number of images.
            for (const QString &name : facets::dateBuckets(*f.dateCreated, ranges))
                counts.dateCreated[name] += 1;
        }
        if (f.dateModified) {
            for (const QString &name : facets::dateBuckets(*f.dateModified, ranges))
                counts.dateModified[name] += 1;
        }
        if (f.fileSize)
            counts.fileSizes[facets::fileSizeBucket(*f.fileSize)] += 1;
        if (f.pixelCount)
            counts.resolutions[facets::resolutionBucket(*f.pixelCount)] += 1;
    }
    return counts;
}

void FilterState::applyFacetCounts(const FacetCounts &counts, bool preserveSelection)
{
    // Selections are read now, not when the recount was requested, so a row toggled or cleared in
    // the meantime keeps its newest state. They must be collected before the setters below replace
    // the lists they come from.
    const auto keep = [preserveSelection](auto names) {
        return preserveSelection ? names : QSet<QString>();
    };
    const QSet<QString> types = keep(selectedNames(m_fileTypes));
    const QSet<QString> orientations = keep(selectedNames(m_orientations));
    const QSet<QString> aspects = keep(selectedNames(m_aspectRatios));
    const QSet<QString> modes = keep(selectedNames(m_colorModes));
    const QSet<QString> profiles = keep(selectedNames(m_colorProfiles));
    const QSet<QString> created = keep(selectedNames(m_dateCreated));
    const QSet<QString> modified = keep(selectedNames(m_dateModified));
    // Rating rows have no name, so the number's text serves as the key, for example "4".
    QSet<QString> ratings;
    for (const RatingFilter &row : m_ratings) {
        if (row.isSelected && preserveSelection)
            ratings.insert(QString::number(row.rating));
    }
    const QSet<QString> labels = keep(selectedNames(m_colorLabels));
    const QSet<QString> sizes = keep(selectedNames(m_fileSizes));
    const QSet<QString> resolutions = keep(selectedNames(m_resolutions));

    // A type that was selected but no longer occurs gets no row, so it stops filtering.
    QList<FileTypeFilter> typeRows;
    for (auto it = counts.fileTypes.cbegin(); it != counts.fileTypes.cend(); ++it)
        typeRows.append(FileTypeFilter { it.key(), it.value(), types.contains(it.key()), typeIcon(it.key()) });
    sortTypeRows(typeRows);
    // From here on each setter signals at once, so a directly connected listener sees new rows in
    // this list while the later ones still hold their old rows.
    setFileTypes(typeRows);
    setOrientationFilters(nameSortedRows(counts.orientations, orientations));
    setAspectRatioFilters(nameSortedRows(counts.aspectRatios, aspects));
    setColorModeFilters(nameSortedRows(counts.colorModes, modes));
    setColorProfileFilters(nameSortedRows(counts.colorProfiles, profiles));
    // Dates need their own order, since sorting by text would put "Last Year" ahead of "Today" and
    // older year numbers ahead of newer ones.
    const auto dateRows = [](const QHash<QString, int> &tally, const QSet<QString> &selected) {
        QList<NamedFilter> rows = namedRows(tally, selected);
        std::stable_sort(rows.begin(), rows.end(), [](const NamedFilter &a, const NamedFilter &b) {
            return facets::dateBucketPrecedes(a.name, b.name);
        });
        return rows;
    };
    setDateCreatedFilters(dateRows(counts.dateCreated, created));
    setDateModifiedFilters(dateRows(counts.dateModified, modified));

    QList<RatingFilter> ratingRows;
    for (auto it = counts.ratings.cbegin(); it != counts.ratings.cend(); ++it)
        ratingRows.append(RatingFilter { QUuid::createUuid(), it.key(), it.value(),
            ratings.contains(QString::number(it.key())) });
    // Highest rating first; the tally has one entry per rating, so there are no ties.
    std::stable_sort(ratingRows.begin(), ratingRows.end(),
        [](const RatingFilter &a, const RatingFilter &b) { return a.rating > b.rating; });
    setRatingFilters(ratingRows);

    // The selection is matched by the exact label text, whereas the display colour is chosen
    // without regard to case.
    QList<ColorLabelFilter> labelRows;
    for (auto it = counts.colorLabels.cbegin(); it != counts.colorLabels.cend(); ++it)
        labelRows.append(ColorLabelFilter { QUuid::createUuid(), it.key(), it.value(),
            labels.contains(it.key()), labelColor(it.key()) });
    std::stable_sort(labelRows.begin(), labelRows.end(),
        [](const ColorLabelFilter &a, const ColorLabelFilter &b) { return nameLess(a.name, b.name); });
    setColorLabelFilters(labelRows);

    // Sizes and resolutions keep their fixed bucket order, because sorting the names as text would
    // not follow magnitude.
    setFileSizeFilters(fixedOrderRows(counts.fileSizes, sizes, facets::fileSizeBucketOrder()));
    setResolutionFilters(
        fixedOrderRows(counts.resolutions, resolutions, facets::resolutionBucketOrder()));
}

QList<FileTypeFilter> FilterState::catalogTypeRows(const QHash<QString, int> &counts)
{
    // Rows start unselected, without icons and in arbitrary hash order; sortTypeRows() puts them
    // into display order.
    QList<FileTypeFilter> rows;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        rows.append(FileTypeFilter { it.key(), it.value(), false, std::nullopt });
    return rows;
}

void FilterState::sortTypeRows(QList<FileTypeFilter> &rows)
{
    // Sorts in place with the comparison that the other name-ordered lists use, so upper case
    // comes before lower case here as well.
    std::stable_sort(rows.begin(), rows.end(),
        [](const FileTypeFilter &a, const FileTypeFilter &b) { return nameLess(a.name, b.name); });
}

} // namespace fq
