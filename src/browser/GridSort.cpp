// Grid sort facts, comparison and warming; see GridSort.h.
#include "browser/GridSort.h"

#include "browser/FileTypes.h"
#include "platform/files/FilePath.h"
#include "platform/text/FinderOrder.h"
#include "utils/metadata/ImageMetadataReader.h"

#include <algorithm>

namespace fq {

namespace {

// Turns browser items into sort facts, orders them by a GridSortOrder and reads image metadata
// ahead of later sorts. sortBrowserItems goes through sortedByFacts, which builds the facts and
// passes them to sortGridEntries; that computes the collation and date keys once, sorts with
// keyedPrecedes and returns entries whose index leads back to the original items. gridSortPrecedes
// applies the same rule to a single pair. The facts take metadata only from the reader's cache, so
// GridSortWarmer fills that cache on its own queue and reports when sorting again can give a
// fuller order. A locked generation counter retires earlier passes.
template <class T> int compareValues(const T &left, const T &right)
{
    if (left < right)
        return -1;
    if (right < left)
        return 1;
    return 0;
}

// A missing date counts as the distant past.
int compareDates(const std::optional<QDateTime> &left, const std::optional<QDateTime> &right)
{
    // false < true puts the side without a date first; two missing dates are equal.
    if (!left || !right)
        return compareValues(left.has_value(), right.has_value());
    // Comparing instants makes 12:00 at UTC+2 equal to 10:00 UTC.
    return compareValues(left->toMSecsSinceEpoch(), right->toMSecsSinceEpoch());
}

// Sorting state of one entry: its facts and collation keys computed once.
struct KeyedEntry {
    GridSortEntry entry;
    // Needed for every sort key, because the name also breaks ties.
    FinderKey nameKey;
    // Set by sortGridEntries when the key is FileType; without it keyedPrecedes falls back to
    // GridSortFacts::compare.
    std::optional<FinderKey> typeKey;
    // The sorted date in milliseconds: converting a local date costs a time-zone lookup, too much
    // to repeat in every comparison.
    std::optional<qint64> dateKey;
};

// Call it only with a date key: anything other than CaptureDate reads dateModified.
std::optional<qint64> dateKeyOf(const GridSortFacts &facts, GridSortKey key)
{
    const std::optional<QDateTime> &date
        = key == GridSortKey::CaptureDate ? facts.captureDate : facts.dateModified;
    if (!date)
        return std::nullopt;
    return date->toMSecsSinceEpoch();
}

bool isDateKey(GridSortKey key)
{
    return key == GridSortKey::CaptureDate || key == GridSortKey::DateModified;
}

bool keyedPrecedes(const KeyedEntry &l, const KeyedEntry &r, const GridSortOrder &order)
{
    const GridSortFacts &a = l.entry.facts;
    const GridSortFacts &b = r.entry.facts;
    if (order.foldersFirst && a.isFolder != b.isFolder)
        return a.isFolder;
    const bool missingA = a.isMissing(order.key);
    const bool missingB = b.isMissing(order.key);
    // Settled before the direction is applied: capture years 2021, none, 2019 sorted descending
    // give 2021, 2019, none.
    if (missingA != missingB)
        return !missingA;
    if (!missingA) {
        int c = 0;
        if (order.key == GridSortKey::Name)
            c = l.nameKey.compare(r.nameKey);
        else if (order.key == GridSortKey::FileType && l.typeKey && r.typeKey)
            c = l.typeKey->compare(*r.typeKey);
        else if (isDateKey(order.key) && l.dateKey && r.dateKey)
            c = compareValues(*l.dateKey, *r.dateKey);
        else
            c = GridSortFacts::compare(a, b, order.key);
        // Equal values must fall through to the name. Negating the ascending result for a
        // descending sort would put each of two equal entries before the other, which
        // std::stable_sort does not allow.
        if (c != 0)
            return order.ascending ? c < 0 : c > 0;
    }
    const int names = l.nameKey.compare(r.nameKey);
    if (names != 0)
        return names < 0;
    // An entry compared with itself gives false here, as a strict ordering requires.
    return l.entry.index < r.entry.index;
}

} // namespace

GridSortFacts GridSortFacts::of(const BrowserItem &item)
{
    return of(item, ImageMetadataReader::shared());
}

GridSortFacts GridSortFacts::of(const BrowserItem &item, const ImageMetadataReader &reader)
{
    GridSortFacts facts;
    // A folder gets no capture date or file size, so under those keys it counts as missing unless
    // foldersFirst has already placed it.
    if (item.isFolder()) {
        facts.isFolder = true;
        facts.name = path::lastComponent(item.url());
        facts.dateModified = path::modificationDate(item.url());
        facts.fileType = QStringLiteral("Folder");
        return facts;
    }
    const ImageFile &image = item.imageFile();
    facts.name = path::lastComponent(image.url);
    facts.dateModified = image.modificationDate;
    facts.fileType = fileTypeNameOfPath(image.url);
    // Without a box the rating stays unset; a box without a rating stores 0. compare() reads both
    // as 0, so such images tie and the name decides.
    if (image.xmpBox && image.xmpBox->value.basic) {
        facts.rating = int(image.xmpBox->value.basic->rating.value_or(0));
        facts.label = image.xmpBox->value.basic->label;
    }
    // On a cache miss the capture date and file size stay unset, and the image sorts after those
    // that have them.
    if (const auto metadata = reader.cachedMetadata(image.url)) {
        facts.captureDate = metadata->captureDate ? metadata->captureDate : metadata->dateCreated;
        if (metadata->dateModified)
            facts.dateModified = metadata->dateModified;
        facts.fileSize = metadata->fileSize;
    }
    return facts;
}

// Rating and label never count as missing: an unrated image compares as 0, so it comes first
// ascending and last descending.
bool GridSortFacts::isMissing(GridSortKey key) const
{
    switch (key) {
    case GridSortKey::CaptureDate:
        return !captureDate;
    case GridSortKey::DateModified:
        return !dateModified;
    case GridSortKey::FileSize:
        return !fileSize;
    case GridSortKey::Name:
    case GridSortKey::Rating:
    case GridSortKey::ColorLabel:
    case GridSortKey::FileType:
        return false;
    }
    return false;
}

// Case is ignored, so "Red" and "red" both rank 1. All unlisted labels share rank 6 and are then
// ordered by name.
int GridSortFacts::labelRank(const std::optional<QString> &label)
{
    if (!label || label->isEmpty())
        return 0;
    const QString lower = label->toLower();
    if (lower == u"red")
        return 1;
    if (lower == u"yellow")
        return 2;
    if (lower == u"green")
        return 3;
    if (lower == u"blue")
        return 4;
    if (lower == u"purple" || lower == u"violet")
        return 5;
    return 6;
}

int GridSortFacts::compare(const GridSortFacts &left, const GridSortFacts &right, GridSortKey key)
{
    switch (key) {
    case GridSortKey::Name:
        return finderCompare(left.name, right.name);
    case GridSortKey::CaptureDate:
        return compareDates(left.captureDate, right.captureDate);
    case GridSortKey::DateModified:
        return compareDates(left.dateModified, right.dateModified);
    case GridSortKey::FileSize:
        // A missing size equals 0 here; keyedPrecedes has already separated missing from present
        // values.
        return compareValues(left.fileSize.value_or(0), right.fileSize.value_or(0));
    case GridSortKey::Rating:
        return compareValues(left.rating.value_or(0), right.rating.value_or(0));
    case GridSortKey::ColorLabel:
        return compareValues(labelRank(left.label), labelRank(right.label));
    case GridSortKey::FileType:
        return finderCompare(left.fileType, right.fileType);
    }
    return 0;
}

// Builds both name keys on every call, so a whole list is cheaper through sortGridEntries. The
// type and date keys stay unset, which sends those comparisons to GridSortFacts::compare.
bool gridSortPrecedes(
    const GridSortEntry &left, const GridSortEntry &right, const GridSortOrder &order)
{
    const KeyedEntry l { left, FinderKey::of(left.facts.name), std::nullopt, std::nullopt };
    const KeyedEntry r { right, FinderKey::of(right.facts.name), std::nullopt, std::nullopt };
    return keyedPrecedes(l, r, order);
}

void sortGridEntries(QList<GridSortEntry> &entries, const GridSortOrder &order)
{
    std::vector<KeyedEntry> keyed;
    keyed.reserve(size_t(entries.size()));
    for (GridSortEntry &entry : entries) {
        // The keys must be built before the entry is moved into keyed below.
        FinderKey nameKey = FinderKey::of(entry.facts.name);
        std::optional<FinderKey> typeKey;
        if (order.key == GridSortKey::FileType)
            typeKey = FinderKey::of(entry.facts.fileType);
        std::optional<qint64> dateKey;
        if (isDateKey(order.key))
            dateKey = dateKeyOf(entry.facts, order.key);
        keyed.push_back(KeyedEntry {
            std::move(entry), std::move(nameKey), std::move(typeKey), dateKey });
    }
    std::stable_sort(keyed.begin(), keyed.end(),
        [&order](const KeyedEntry &a, const KeyedEntry &b) { return keyedPrecedes(a, b, order); });
    for (qsizetype i = 0; i < entries.size(); ++i)
        entries[i] = std::move(keyed[size_t(i)].entry);
}

QList<BrowserItem> sortBrowserItems(const QList<BrowserItem> &items, const GridSortOrder &order)
{
    return sortBrowserItems(items, order, ImageMetadataReader::shared());
}

QList<BrowserItem> sortBrowserItems(
    const QList<BrowserItem> &items, const GridSortOrder &order, const ImageMetadataReader &reader)
{
    return sortedByFacts<BrowserItem>(
        items, [&reader](const BrowserItem &item) { return GridSortFacts::of(item, reader); },
        order);
}

GridSortWarmer &GridSortWarmer::shared()
{
    // Never deleted, so no destructor runs at exit while a pass may still be queued.
    static GridSortWarmer *warmer = new GridSortWarmer;
    return *warmer;
}

GridSortWarmer::GridSortWarmer(std::shared_ptr<ImageMetadataReader> reader)
    : m_state(std::make_shared<State>(std::move(reader)))
{ }

// A read already under way finishes; the pass stops at its next generation check, and a report
// waiting on the main queue is dropped.
void GridSortWarmer::cancel()
{
    const std::lock_guard lock(m_state->lock);
    ++m_state->generation;
}

void GridSortWarmer::warm(const QStringList &urls, std::function<void()> completion)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_state->lock);
        // Raised before the empty check, so an empty list also ends the earlier pass, without
        // calling its completion.
        generation = ++m_state->generation;
    }
    if (urls.isEmpty())
        return;
    // Queued blocks hold the state weakly, so they do nothing once the warmer and its state are
    // gone.
    std::weak_ptr<State> weak = m_state;
    const auto isCurrent = [](State &state, quint64 generation) {
        const std::lock_guard lock(state.lock);
        return state.generation == generation;
    };
    const auto report = [weak, generation, completion, isCurrent] {
        // The generation is checked again on the main queue, since warm() or cancel() may run
        // between queuing this block and its turn.
        DispatchQueue::main().async([weak, generation, completion, isCurrent] {
            const auto state = weak.lock();
            if (state && isCurrent(*state, generation) && completion)
                completion();
        });
    };
    m_state->queue.async([weak, generation, urls, report, isCurrent] {
        const auto state = weak.lock();
        if (!state)
            return;
        ImageMetadataReader &reader
            = state->reader ? *state->reader : ImageMetadataReader::shared();
        Clock::TimePoint lastReport = Clock::now();
        int reads = 0;
        for (const QString &url : urls) {
            if (!isCurrent(*state, generation))
                return;
            if (reader.cachedMetadata(url))
                continue;
            (void)reader.metadata(url);
            ++reads;
            // Time is looked at only on multiples of 64. With reads 64, 128 and 192 done at 0.6,
            // 1.2 and 1.8 s, only the one at 1.2 s reports, so completion can run several times in
            // a pass.
            if (reads % reportEvery == 0 && Clock::now() - lastReport > reportInterval) {
                lastReport = Clock::now();
                report();
            }
        }
        // Covers the reads since the last report. If every URL was already cached, completion is
        // not called.
        if (reads > 0 && isCurrent(*state, generation))
            report();
    });
}

} // namespace fq
