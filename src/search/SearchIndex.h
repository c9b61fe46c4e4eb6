// The search database, "search.sqlite" in application support: one row per image file of the
// favourite folders with its file facts, metadata, recognised labels and text, face count and
// feature print, the labels' translations, and the full-text tables the search runs on.
#pragma once

#include "browser/SearchQuery.h"
#include "platform/dispatch/DispatchQueue.h"
#include "search/SearchWordStemmer.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace fq {

class SearchVocabulary;

// The passes completed for the current version of a file, as stored in images.stages.
namespace SearchStage {
constexpr int metadata = 1;
constexpr int vision = 2; // objects and scenes
constexpr int ocr = 4; // text in the photo
} // namespace SearchStage

// The version of the image analysis whose results the rows hold.
constexpr int kSearchVisionVersion = 1;

// One file handed to the index.
struct SearchFileStub {
    SearchFileStub() = default;
    // The four facts every caller knows; the sidecar's time and the listed size are set apart.
    SearchFileStub(QString path, QString rootPath, double mtime, qint64 size)
        : path(std::move(path))
        , rootPath(std::move(rootPath))
        , mtime(mtime)
        , size(size)
    {
    }

    QString path; // standardized
    QString rootPath; // the favourite (or browsed folder) it was found under
    double mtime = 0; // seconds since 1970
    qint64 size = 0; // bytes; 0 when unknown, which never replaces a known size
    // The modification time of the image's sidecar (0: none) when the caller looked; one that
    // differs from the time the metadata was read with has the metadata read again.
    std::optional<double> sidecarMTime;
    // The size a listing gave (0: none), never stored: it recognises a file renamed behind the
    // program's back by the size its metadata was read with.
    qint64 listedSize = 0;
    bool operator==(const SearchFileStub &) const = default;
};

// What the metadata pass read of one file.
struct SearchMetaRecord {
    std::optional<QDateTime> captureDate;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> lens;
    std::optional<qint64> iso;
    std::optional<double> aperture;
    std::optional<QString> shutter;
    std::optional<double> focalMM;
    qint64 width = 0; // as displayed
    qint64 height = 0;
    int orientation = 1;
    std::optional<int> rating;
    std::optional<QString> label;
    QStringList keywords;
    double fileMTime = 0;
    qint64 fileSize = 0;
    double sidecarMTime = 0;
};

// A label recognised in an image, with the analysis's confidence (0…1).
struct SearchLabel {
    QString label;
    double confidence = 0;
    bool operator==(const SearchLabel &) const = default;
};

// What the analysis found in one image on this computer.
struct SearchVisionRecord {
    QList<SearchLabel> tags; // highest confidence first
    QString ocrText;
    std::optional<QByteArray> featurePrint; // the analyser's versioned blob
    int faceCount = 0;
    QString searchText; // the searchable words of the labels and their translations
};

// Analysis results made on another computer, received through library sync.
struct RemoteVisionRecord {
    QString path;
    QList<SearchLabel> tags;
    QString visionText;
    QString ocrText;
    int faceCount = 0;
    int visionVersion = 0;
    QString device;
};

// One search result.
struct SearchHit {
    qint64 id = 0;
    QString path;
    double mtime = 0;
    std::optional<QDateTime> captureDate;
};

// "raw", "jpeg", "png", "tiff", "heic", "psd", "document" or "other", from an extension in any
// case.
QString searchKindFromExtension(const QString &extension);

// Every public operation runs synchronously on the index's own serial queue
// "com.fenquill.search-index", except search, lastBranch and distinctValues, which read through a
// second, read-only connection under their own lock; callers on any thread block until it is
// done, and the operations' own helpers run on that queue without entering it again. A database that cannot be opened is
// logged once and every operation then does nothing. Outside input reaches SQL only as bound values.
class SearchIndex
{
public:
    struct PathFacets {
        QString name;
        QString stem;
        QString ext; // lower case, "" when none
        QString kind;
        QString mountPoint; // the external disk's mount path, "" on the system disk
    };
    // The whole row of one image.
    struct IndexedImage {
        qint64 id = 0;
        QString path;
        QString rootPath;
        QString mountPoint;
        bool available = true;
        QString name;
        QString stem;
        QString ext;
        QString kind;
        double fileMTime = 0;
        qint64 fileSize = 0;
        double sidecarMTime = 0;
        std::optional<QDateTime> captureDate;
        std::optional<int> year, month, hour;
        std::optional<QString> cameraMake, cameraModel, lens;
        std::optional<qint64> iso;
        std::optional<double> aperture;
        std::optional<QString> shutter;
        std::optional<double> focalMM;
        qint64 width = 0, height = 0;
        int orientation = 1;
        int rating = 0;
        std::optional<QString> label;
        QString keywordsText, visionText, ocrText;
        int faceCount = 0;
        int visionVersion = 0;
        std::optional<QDateTime> visionAt;
        std::optional<QString> visionError;
        QString visionDevice;
        bool hasFeaturePrint = false;
        int stages = 0;
        std::optional<QDateTime> indexedAt;
        std::optional<QString> error;
    };
    // One tags row.
    struct VisionTag {
        QString label;
        double confidence = 0;
        QString source; // "vision" or "cloud"
        std::optional<QDateTime> exportedAt;
        bool operator==(const VisionTag &) const = default;
    };
    // How far indexing has come.
    struct Status {
        qint64 total = 0; // rows
        qint64 available = 0; // rows on connected disks
        qint64 metaDone = 0; // available rows whose metadata was read
        qint64 visionDone = 0; // available rows with current analysis results
        bool operator==(const Status &) const = default;
    };
    // Compares two stored feature prints; nothing when either cannot be read.
    using PrintDistance = std::function<std::optional<float>(const QByteArray &, const QByteArray &)>;

    static SearchIndex &shared();
    // An index on the given file (the shared one: "search.sqlite" in application support).
    // Without full-text search the index answers queries by plain matching (tests).
    explicit SearchIndex(const QString &databasePath, bool fullTextSearch = true);
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    static PathFacets facets(const QString &path);

    // ---- The file set
    // Makes the rows match the whole catalog: every file is added or refreshed; rows of files
    // that left it are deleted when their disk is the system disk or one of the connected mounts,
    // and marked unavailable otherwise, except a file renamed behind the program's back, whose row
    // follows it (see removeVanished). One transaction.
    void reconcile(const QList<SearchFileStub> &files, const QSet<QString> &connectedMounts);
    // Adds or refreshes the given files only (a folder just listed). One transaction.
    void upsertFiles(const QList<SearchFileStub> &files);
    // Switches the rows of one external disk; an empty mount point changes nothing.
    void setVolumeAvailable(bool available, const QString &mountPoint);
    // The row follows the file to its new path, keeping its results.
    void renamePath(const QString &oldPath, const QString &newPath);
    // Deletes the rows of files found in the folder itself (not its subfolders) whose paths the
    // listing lacks; answers how many went. A file renamed behind the program's back keeps its
    // row, results included: a vanished row and a listed file without one that have the same
    // modification time and size (the row's as its metadata was read, the file's listedSize), the
    // only such pair, are taken for one file, and the row moves to the new path.
    int removeVanished(const QString &folder, const QList<SearchFileStub> &listing);
    // Deletes the file's row.
    void deleteRow(const QString &path);

    // ---- Pass state
    // Partial: the metadata is read again, the analysis stays. Full: everything is redone.
    void resetStages(const QString &path, bool full);
    // A thumbnail of the image was just made: a row that waits for its analysis (put aside for
    // want of one, or never tried) is a candidate again at once. Whether the row waits.
    bool thumbnailArrived(const QString &path);
    void writeMetadata(const QList<std::pair<QString, SearchMetaRecord>> &records);
    void markError(const QString &path, const QString &message);
    void markVisionAttempt(const QStringList &paths);
    void markVisionError(const QString &path, const QString &message);
    void writeVisionResults(const QList<std::pair<QString, SearchVisionRecord>> &results, int version);
    // The number of rows changed: rows with current local results are left alone.
    int writeRemoteVisionResults(const QList<RemoteVisionRecord> &records);
    // Forgets every analysis result, keeping the metadata.
    void clearVisionResults();
    // Recomputes the searchable words of every tagged image; the number of rows changed.
    int rebuildVisionText(const std::function<QString(const QStringList &)> &textMaker);
    void markTagExported(const QList<std::pair<QString, QStringList>> &items, const QDateTime &time);
    void saveTagNames(const QList<std::pair<QString, QString>> &entries, const QString &language);
    // Notes what translates labels into the language now (the dictionaries' files as they are). When
    // that differs from what was noted before, the labels remembered as having no translation (rows
    // whose text is their label) are forgotten, so they are asked again; true then.
    bool adoptTagNamesSource(const QString &language, const QString &source);
    // Empties the index: every image row and its tags; translated tag names stay.
    void resetAll();
    // Folds the write-ahead log into the database file and empties it (at quit).
    void checkpoint();

    // ---- Reads
    QList<SearchFileStub> nextMetadataBatch(const QStringList &priorityPrefixes, int limit, int stageMask) const;
    QList<SearchFileStub> nextVisionBatch(
        const QStringList &priorityPrefixes, int limit, int version, double cutoff) const;
    Status status() const;
    std::optional<IndexedImage> indexedImage(const QString &path) const;
    QList<VisionTag> tags(qint64 imageId) const;
    QHash<QString, QList<VisionTag>> visionTagsByPath(const QStringList &paths) const;
    // The distinct non-empty values of camera_make, camera_model, lens, ext, kind or label;
    // any other column answers nothing.
    QStringList distinctValues(const QString &column) const;
    QStringList topVisionLabels(int limit) const;
    QHash<QString, QString> tagNames(const QString &language) const;
    std::optional<QByteArray> featurePrint(const QString &path) const;
    // Rows with feature prints, the prints read into one block.
    struct PrintPage {
        QList<qint64> ids;
        QStringList paths;
        QByteArray prints;
        QList<qsizetype> ends; // where each row's print ends in `prints`
        qsizetype size() const { return ids.size(); }
        bool isEmpty() const { return ids.isEmpty(); }
        // The row's print, valid while the page lives.
        QByteArray print(qsizetype row) const
        {
            const qsizetype begin = row == 0 ? 0 : ends[row - 1];
            return QByteArray::fromRawData(prints.constData() + begin, ends[row] - begin);
        }
    };
    PrintPage featurePrintPage(qint64 afterId, int limit) const;
    // The nearest images to the reference, nearest first, the reference excluded; at most about
    // 30,000 candidates are compared, in pages that release the queue between them.
    QList<std::pair<QString, float>> similarByFeaturePrint(
        const QString &referencePath, int limit, const PrintDistance &distance) const;
    qsizetype rowCount() const;

    // ---- Queries
    QList<SearchHit> search(const SearchQuery &query, int limit);
    // "fts", "stem", "like", "like (no fts)", "structured", or "—" before the first search.
    QString lastBranch() const;

    bool isOpen() const { return m_db != nullptr; }
    bool ftsAvailable() const { return m_ftsAvailable; }

private:
    // Runs a public operation on the queue. Entering it again from one of its own helpers would
    // wait forever; that is reported and the helper runs in place.
    template <class F> auto enter(F &&block) const
    {
        if (m_queue.isCurrent()) {
            reportReentry();
            return block();
        }
        return m_queue.sync(std::forward<F>(block));
    }
    static void reportReentry();
    // Runs a search on the reading connection: searches see what the last write committed and
    // never wait behind a long write (a first reconciliation holds the queue for seconds).
    template <class F> auto read(F &&block) const
    {
        const std::lock_guard guard(m_readLock);
        return block();
    }
    void openReader(const QString &databasePath);

    void open(const QString &databasePath, bool fullTextSearch);
    void createSchema(bool fullTextSearch);
    void createFullTextTables(bool fullTextSearch);
    bool tableExists(const char *name) const;
    void addMissingColumn(const char *table, const char *column, const char *definition, bool announce = true);
    void upsert(const QList<SearchFileStub> &files, bool reconciling);
    // Of rows about to go and files about to come (each without a row), moves every row whose
    // file came back under another name to it; answers the old paths that moved. On the queue.
    struct FileFacts {
        QString path;
        double mtime = 0;
        qint64 size = 0;
    };
    QSet<QString> carryOverRenames(const QList<FileFacts> &leaving, const QList<SearchFileStub> &arriving);
    void dropAnalysisOfResetRows(const char *table);
    QList<SearchFileStub> pick(const QStringList &prefixes, int limit, const char *prefixSql,
        const char *generalSql, const std::function<int(sqlite3_stmt *)> &bindFilters, bool skipEmpty) const;
    std::optional<QByteArray> featurePrintOnQueue(const QString &path) const;

    struct Clauses;
    QList<SearchHit> ftsSearch(const SearchQuery &query, const Clauses &clauses, int limit);
    // The query's full-text expression, each stemmed word widened to its forms the index holds.
    std::optional<QString> matchExpression(const SearchQuery &query) const;
    QStringList indexedWordsStartingWith(const QString &prefix) const;
    // The full-text index's words that contain the word, when they stand for every row that
    // holds it in one of the searched columns and are few enough; nothing otherwise.
    std::optional<QStringList> indexedWordsContaining(const QString &word) const;
    static constexpr int kMostWordsForPlainMatching = 200;
    QList<SearchHit> stemSearch(const SearchQuery &query, const Clauses &clauses, int limit);
    QList<SearchHit> likeSearch(const SearchQuery &query, const Clauses &clauses, int limit);
    QList<SearchHit> filterSearch(const Clauses &clauses, int limit);

    DispatchQueue m_queue;
    sqlite3 *m_db = nullptr;
    mutable std::mutex m_readLock; // guards m_readDb, m_vocabulary and m_lastBranch
    sqlite3 *m_readDb = nullptr;
    std::unique_ptr<SearchVocabulary> m_vocabulary; // on m_readDb, with full-text search
    bool m_ftsAvailable = false;
    bool m_rankFunction = false; // fq_rank on m_readDb
    QString m_lastBranch = QStringLiteral("—");
};

} // namespace fq
