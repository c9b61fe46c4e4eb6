// What the search index inspector says about one image: the snapshot of its row and of the file on
// disk, the row's state, the pump's state, every word the image answers to, and the debug report.
// Values and pure functions only; the panel that shows them is a widget of the window.
#pragma once

#include "browser/ImageFile.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace fq {

class SearchTagLocalizer;

namespace inspection {

// "yyyy-MM-dd HH:mm:ss" in local time.
QString timestamp(const QDateTime &date);
QString timestampOfSeconds(double secondsSince1970);
// The platform-neutral byte count of the file count style: "24 KB", "1.2 MB" (powers of 1000).
QString byteCount(qint64 bytes);

struct Snapshot {
    std::optional<SearchIndex::IndexedImage> row;
    QList<SearchIndex::VisionTag> tags;
    bool fileExists = false;
    bool volumeMissing = false;
    std::optional<double> diskMTime;
    std::optional<qint64> diskSize;
    double sidecarMTime = 0;
    QString pumpReason;

    bool fileTimeChanged() const;
    bool fileSizeChanged() const;
    bool sidecarTimeChanged() const;
};

enum class RowState { loading, notIndexed, queued, indexed, stale, unavailable, fileMissing, error };
RowState rowState(const Snapshot &snapshot);
QString label(RowState state);
QString explanation(RowState state);
QString symbol(RowState state);

// What the pump waits for, asked when a snapshot is loaded (any thread).
struct PumpConditions {
    std::function<bool()> thermalSerious;
    std::function<bool()> levelCacheBusy;
    std::function<bool()> schedulerIdle;
};
QString pumpReason(bool indexingEnabled, bool running, qint64 pending, bool visionPass, const PumpConditions &conditions);

// Reads the index (from outside its queue) and the disk. `sidecarOf` finds an image's sidecar.
Snapshot loadSnapshot(SearchIndex &index, const QString &path, const std::function<std::optional<QString>(const QString &)> &sidecarOf);

struct WordChip {
    QString id;
    QString label;
    std::optional<QString> term;
    std::optional<QString> help;

    static WordChip make(const QString &label, std::optional<QString> term, std::optional<QString> help = {});
    static WordChip plain(const QString &text) { return make(text, text); }
};

struct WordGroup {
    QString id;
    QString title;
    QString icon;
    QList<WordChip> chips;
    bool notYet = false;
};

QStringList fileNameWords(const QString &text);
// The eleven groups in their order. `translations` names a label in the search languages.
QList<WordGroup> wordGroups(const std::optional<Snapshot> &snapshot, const std::optional<ImageFile> &image,
    const std::function<QStringList(const QString &)> &translations);
QList<WordChip> visionTextChips(const std::optional<SearchIndex::IndexedImage> &row);
QList<WordChip> ocrChips(const std::optional<SearchIndex::IndexedImage> &row);

QString diskVersusIndex(const std::optional<QString> &disk, const std::optional<QString> &stored);

// The report "Copy Debug Info" puts on the clipboard.
QString debugReport(const ImageFile &image, const std::optional<Snapshot> &snapshot,
    const SearchIndexer::Progress &progress, const QList<WordGroup> &groups);

// At most one reload a second while progress streams in, and one catch-up after the last.
class ReloadThrottle
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds window { 1000 };

    struct Decision {
        bool loadNow = false;
        std::optional<std::chrono::nanoseconds> catchUpIn; // schedule a forced reload after this
    };
    Decision request(bool force, TimePoint now);
    void catchUpRan() { m_scheduled = false; }

private:
    std::optional<TimePoint> m_lastReload;
    bool m_scheduled = false;
};

} // namespace inspection
} // namespace fq
