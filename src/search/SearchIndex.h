// The search database, "search.sqlite" in application support: one row per image file of the
// favourite folders. This first version keeps the set of rows in step with the catalog, the
// browsed folders and the disks; the metadata and analysis passes fill the other columns later.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

struct sqlite3;

namespace fq {

// One file handed to the index.
struct SearchFileStub {
    QString path; // standardized
    QString rootPath; // the favourite (or browsed folder) it was found under
    double mtime = 0; // seconds since 1970
    qint64 size = 0; // bytes; 0 when unknown, which never replaces a known size
};

// "raw", "jpeg", "png", "tiff", "heic", "psd", "document" or "other", from an extension in any
// case.
QString searchKindFromExtension(const QString &extension);

// Every operation runs synchronously on the index's own serial queue "com.fenquill.search-index";
// callers on any thread block until it is done. A database that cannot be opened is logged once
// and every operation then does nothing. Only constant SQL with bound values is executed.
class SearchIndex
{
public:
    // Facets derived from a path alone.
    struct PathFacets {
        QString name;
        QString stem;
        QString ext; // lower case, "" when none
        QString kind;
        QString mountPoint; // the external disk's mount path, "" on the system disk
    };
    // The columns this version writes, of one row.
    struct IndexedImage {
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
        int stages = 0;
    };

    static SearchIndex &shared();
    // An index on the given file (the shared one: "search.sqlite" in application support).
    explicit SearchIndex(const QString &databasePath);
    ~SearchIndex();
    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    static PathFacets facets(const QString &path);

    // Makes the rows match the whole catalog: every file is added or refreshed; rows of files
    // that left it are deleted when their disk is the system disk or one of the connected mounts,
    // and marked unavailable otherwise. One transaction.
    void reconcile(const QList<SearchFileStub> &files, const QSet<QString> &connectedMounts);
    // Adds or refreshes the given files only (a folder just listed). One transaction.
    void upsertFiles(const QList<SearchFileStub> &files);
    // Switches the rows of one external disk; an empty mount point changes nothing.
    void setVolumeAvailable(bool available, const QString &mountPoint);

    // Empties the index: every image row and its tags; translated tag names stay.
    void resetAll();
    // Forgets every image-analysis result (tags, recognised text, faces, fingerprints, the
    // analysis stages), keeping the metadata.
    void clearVisionResults();

    // How far indexing has come.
    struct Counts {
        qint64 total = 0; // rows
        qint64 available = 0; // rows on connected disks
        qint64 done = 0; // available rows whose metadata was read
        qint64 visionDone = 0; // available rows analysed
        bool operator==(const Counts &) const = default;
    };
    Counts counts() const;

    std::optional<IndexedImage> indexedImage(const QString &path) const;
    qsizetype rowCount() const;
    bool isOpen() const { return m_db != nullptr; }

private:
    void open(const QString &databasePath);
    void createSchema();
    void upsert(const QList<SearchFileStub> &files, bool reconciling);
    void dropAnalysisOfResetRows(const char *table);

    DispatchQueue m_queue;
    sqlite3 *m_db = nullptr;
};

} // namespace fq
