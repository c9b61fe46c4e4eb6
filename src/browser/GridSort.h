// Ordering grid entries by a GridSortOrder: the facts each entry is compared by, the fixed chain
// of comparison rules, and the warmer that reads image metadata ahead so that capture-date and
// file-size orders become complete.
#pragma once

#include "browser/GridSortStore.h"
#include "browser/ImageFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/FinderOrder.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class ImageMetadataReader;

struct GridSortFacts {
    bool isFolder = false;
    QString name;
    std::optional<QDateTime> captureDate;
    std::optional<QDateTime> dateModified;
    std::optional<qint64> fileSize;
    std::optional<int> rating;
    std::optional<QString> label;
    QString fileType;

    // The facts of one entry from what is already in memory: the sidecar box and the metadata
    // reader's cache (never the image file); a folder's modification date from the file system.
    // Any thread.
    static GridSortFacts of(const BrowserItem &item, const ImageMetadataReader &reader);
    static GridSortFacts of(const BrowserItem &item);

    bool isMissing(GridSortKey key) const;
    // 0 none, 1 red, 2 yellow, 3 green, 4 blue, 5 purple or violet, 6 any other label.
    static int labelRank(const std::optional<QString> &label);
    // -1, 0 or +1 for the key; names and kinds in file-manager order (numbers by value, no case).
    static int compare(const GridSortFacts &left, const GridSortFacts &right, GridSortKey key);
};

// Folders first (when asked), then entries with a value before those missing it (both
// directions), then the key in the order's direction, then the name ascending, then the input
// position.
struct GridSortEntry {
    GridSortFacts facts;
    qsizetype index = 0;
};
bool gridSortPrecedes(
    const GridSortEntry &left, const GridSortEntry &right, const GridSortOrder &order);

// The items in the order; facts are built once per item. Pure; any thread.
QList<BrowserItem> sortBrowserItems(const QList<BrowserItem> &items, const GridSortOrder &order);
QList<BrowserItem> sortBrowserItems(
    const QList<BrowserItem> &items, const GridSortOrder &order, const ImageMetadataReader &reader);

// The same for any element type with its own facts function.
template <class T>
QList<T> sortedByFacts(const QList<T> &elements,
    const std::function<GridSortFacts(const T &)> &factsOf, const GridSortOrder &order);

// Reads image metadata into the reader's cache ahead of a capture-date or file-size sort, on its
// own serial utility queue "com.fenquill.gridsort.warm". Each warm() or cancel() makes every
// earlier pass stop before its next URL; a pass's completion runs on the main queue only while it
// is still the newest.
class GridSortWarmer
{
public:
    // A report after every 64 reads when more than this passed since the last one.
    static constexpr std::chrono::milliseconds reportInterval { 1000 };
    static constexpr int reportEvery = 64;

    static GridSortWarmer &shared();
    // Warms `reader` (null: the shared reader); its passes keep the reader alive.
    explicit GridSortWarmer(std::shared_ptr<ImageMetadataReader> reader = nullptr);

    void warm(const QStringList &urls, std::function<void()> completion);
    void cancel();

    DispatchQueue queue() const { return m_state->queue; }

private:
    struct State {
        explicit State(std::shared_ptr<ImageMetadataReader> metadata)
            : queue(DispatchQueue::serial(QStringLiteral("com.fenquill.gridsort.warm"), QoS::Utility))
            , reader(std::move(metadata))
        { }
        DispatchQueue queue;
        std::mutex lock;
        quint64 generation = 0; // guarded by lock
        std::shared_ptr<ImageMetadataReader> reader;
    };
    std::shared_ptr<State> m_state;
};

// ---- template implementation ----

void sortGridEntries(QList<GridSortEntry> &entries, const GridSortOrder &order);

template <class T>
QList<T> sortedByFacts(const QList<T> &elements,
    const std::function<GridSortFacts(const T &)> &factsOf, const GridSortOrder &order)
{
    if (elements.size() < 2)
        return elements;
    QList<GridSortEntry> entries;
    entries.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i)
        entries.append(GridSortEntry { factsOf(elements[i]), i });
    sortGridEntries(entries, order);
    QList<T> sorted;
    sorted.reserve(elements.size());
    for (const GridSortEntry &entry : entries)
        sorted.append(elements[entry.index]);
    return sorted;
}

} // namespace fq
