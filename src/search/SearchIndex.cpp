// The search database; see SearchIndex.h.
#include "search/SearchIndex.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "platform/sqlite/SQLiteStatement.h"
#include "platform/volumes/Volumes.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace fq {

namespace {

constexpr int kSchemaVersion = 2;

void log(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// A statement whose failure to prepare is logged; it then does nothing.
class Statement : public SQLiteStatement
{
public:
    Statement(sqlite3 *db, const char *sql)
        : SQLiteStatement(db, sql)
    {
        if (db && !*this)
            log(QStringLiteral("⚠️ SearchIndex: prepare fallita — ") + error());
    }
};

bool execute(sqlite3 *db, const char *sql)
{
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

constexpr const char *kCreateImages = "CREATE TABLE IF NOT EXISTS images (\n"
                                      "    id             INTEGER PRIMARY KEY,\n"
                                      "    path           TEXT NOT NULL UNIQUE,\n"
                                      "    root_path      TEXT NOT NULL DEFAULT '',\n"
                                      "    mount_point    TEXT NOT NULL DEFAULT '',\n"
                                      "    available      INTEGER NOT NULL DEFAULT 1,\n"
                                      "    name           TEXT NOT NULL DEFAULT '',\n"
                                      "    stem           TEXT NOT NULL DEFAULT '',\n"
                                      "    ext            TEXT NOT NULL DEFAULT '',\n"
                                      "    kind           TEXT NOT NULL DEFAULT '',\n"
                                      "    file_mtime     REAL NOT NULL DEFAULT 0,\n"
                                      "    file_size      INTEGER NOT NULL DEFAULT 0,\n"
                                      "    sidecar_mtime  REAL NOT NULL DEFAULT 0,\n"
                                      "    capture_date   REAL,\n"
                                      "    year           INTEGER,\n"
                                      "    month          INTEGER,\n"
                                      "    hour           INTEGER,\n"
                                      "    camera_make    TEXT,\n"
                                      "    camera_model   TEXT,\n"
                                      "    lens           TEXT,\n"
                                      "    iso            INTEGER,\n"
                                      "    aperture       REAL,\n"
                                      "    shutter        TEXT,\n"
                                      "    focal_mm       REAL,\n"
                                      "    width          INTEGER NOT NULL DEFAULT 0,\n"
                                      "    height         INTEGER NOT NULL DEFAULT 0,\n"
                                      "    orientation    INTEGER NOT NULL DEFAULT 1,\n"
                                      "    rating         INTEGER NOT NULL DEFAULT 0,\n"
                                      "    label          TEXT,\n"
                                      "    keywords_text  TEXT NOT NULL DEFAULT '',\n"
                                      "    vision_text    TEXT NOT NULL DEFAULT '',\n"
                                      "    ocr_text       TEXT NOT NULL DEFAULT '',\n"
                                      "    feature_print  BLOB,\n"
                                      "    face_count     INTEGER NOT NULL DEFAULT 0,\n"
                                      "    vision_version INTEGER NOT NULL DEFAULT 0,\n"
                                      "    vision_at      REAL NOT NULL DEFAULT 0,\n"
                                      "    vision_error   TEXT,\n"
                                      "    vision_device  TEXT NOT NULL DEFAULT '',\n"
                                      "    stages         INTEGER NOT NULL DEFAULT 0,\n"
                                      "    indexed_at     REAL NOT NULL DEFAULT 0,\n"
                                      "    error          TEXT\n"
                                      ")";

// The two upserts differ in what an existing row takes over: the catalog is the authority on a
// file's root and facets, a browsed folder only refreshes the file's facts.
constexpr const char *kReconcileUpsert
    = "INSERT INTO images (path, root_path, mount_point, available, name, stem, ext, kind,\n"
      "                    file_mtime, file_size, stages, indexed_at)\n"
      "VALUES (?,?,?,1,?,?,?,?,?,?,0,0)\n"
      "ON CONFLICT(path) DO UPDATE SET\n"
      "    root_path = excluded.root_path,\n"
      "    mount_point = excluded.mount_point,\n"
      "    available = 1,\n"
      "    name = excluded.name,\n"
      "    stem = excluded.stem,\n"
      "    ext = excluded.ext,\n"
      "    kind = excluded.kind,\n"
      "    file_size = CASE WHEN excluded.file_size > 0\n"
      "                     THEN excluded.file_size ELSE images.file_size END,\n"
      "    stages = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.stages ELSE 0 END,\n"
      "    error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.error ELSE NULL END,\n"
      "    vision_error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_error ELSE NULL END,\n"
      "    vision_at = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_at ELSE 0 END,\n"
      "    file_mtime = excluded.file_mtime";

constexpr const char *kFolderUpsert
    = "INSERT INTO images (path, root_path, mount_point, available, name, stem, ext, kind,\n"
      "                    file_mtime, file_size, stages, indexed_at)\n"
      "VALUES (?,?,?,1,?,?,?,?,?,?,0,0)\n"
      "ON CONFLICT(path) DO UPDATE SET\n"
      "    available = 1,\n"
      "    stages = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.stages ELSE 0 END,\n"
      "    error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.error ELSE NULL END,\n"
      "    vision_error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_error ELSE NULL END,\n"
      "    vision_at = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_at ELSE 0 END,\n"
      "    file_mtime = excluded.file_mtime,\n"
      "    file_size = CASE WHEN excluded.file_size > 0\n"
      "                     THEN excluded.file_size ELSE images.file_size END";

} // namespace

QString searchKindFromExtension(const QString &extension)
{
    static const QHash<QString, QString> &kinds = *new QHash<QString, QString> {
        { QStringLiteral("jpg"), QStringLiteral("jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("jpeg") },
        { QStringLiteral("jpe"), QStringLiteral("jpeg") },
        { QStringLiteral("png"), QStringLiteral("png") },
        { QStringLiteral("tif"), QStringLiteral("tiff") },
        { QStringLiteral("tiff"), QStringLiteral("tiff") },
        { QStringLiteral("heic"), QStringLiteral("heic") },
        { QStringLiteral("heif"), QStringLiteral("heic") },
        { QStringLiteral("avci"), QStringLiteral("heic") },
        { QStringLiteral("psd"), QStringLiteral("psd") },
        { QStringLiteral("psb"), QStringLiteral("psd") },
        { QStringLiteral("pdf"), QStringLiteral("document") },
        { QStringLiteral("svg"), QStringLiteral("document") },
        { QStringLiteral("ai"), QStringLiteral("document") },
        { QStringLiteral("eps"), QStringLiteral("document") },
    };
    const QString lower = extension.toLower();
    if (rawExtensions().contains(lower) || unsupportedRawExtensions().contains(lower))
        return QStringLiteral("raw");
    return kinds.value(lower, QStringLiteral("other"));
}

SearchIndex &SearchIndex::shared()
{
    static SearchIndex *index = new SearchIndex(AppPaths::applicationSupport() + QStringLiteral("/search.sqlite"));
    return *index;
}

SearchIndex::SearchIndex(const QString &databasePath)
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-index")))
{
    m_queue.sync([&] { open(databasePath); });
}

SearchIndex::~SearchIndex()
{
    m_queue.sync([this] {
        sqlite3_close(m_db);
        m_db = nullptr;
    });
}

void SearchIndex::open(const QString &databasePath)
{
    QDir().mkpath(QFileInfo(databasePath).absolutePath());
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        log(QStringLiteral("⚠️ SearchIndex: cannot open ") + databasePath);
        return;
    }
    execute(m_db, "PRAGMA journal_mode=WAL");
    execute(m_db, "PRAGMA synchronous=NORMAL");
    execute(m_db, "PRAGMA temp_store=MEMORY");
    int version = -1;
    {
        Statement pragma(m_db, "PRAGMA user_version");
        if (pragma && sqlite3_step(pragma.get()) == SQLITE_ROW)
            version = sqlite3_column_int(pragma.get(), 0);
    }
    if (version != kSchemaVersion) {
        // An outdated index is rebuilt from nothing by the indexer: nothing is carried over.
        for (const char *drop : { "DROP TABLE IF EXISTS fts", "DROP TABLE IF EXISTS fts_stem",
                 "DROP TRIGGER IF EXISTS images_ai", "DROP TRIGGER IF EXISTS images_ad",
                 "DROP TRIGGER IF EXISTS images_au", "DROP TRIGGER IF EXISTS images_ad_tags",
                 "DROP TABLE IF EXISTS tags", "DROP TABLE IF EXISTS tag_names", "DROP TABLE IF EXISTS images",
                 "DROP TABLE IF EXISTS meta", "PRAGMA user_version=2" })
            execute(m_db, drop);
    }
    createSchema();
}

void SearchIndex::createSchema()
{
    execute(m_db, kCreateImages);
    execute(m_db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    execute(m_db,
        "CREATE TABLE IF NOT EXISTS tags (\n    image_id   INTEGER NOT NULL,\n    label      TEXT NOT NULL,\n"
        "    confidence REAL NOT NULL DEFAULT 0,\n    source     TEXT NOT NULL DEFAULT 'vision',\n"
        "    PRIMARY KEY (image_id, label, source)\n) WITHOUT ROWID");
    execute(m_db, "CREATE INDEX IF NOT EXISTS tags_label ON tags(label)");
    bool hasExportedAt = false;
    {
        Statement columns(m_db, "PRAGMA table_info(tags)");
        while (columns && sqlite3_step(columns.get()) == SQLITE_ROW)
            hasExportedAt = hasExportedAt || columns.text(1) == u"exported_at";
    }
    if (!hasExportedAt)
        execute(m_db, "ALTER TABLE tags ADD COLUMN exported_at REAL NOT NULL DEFAULT 0");
    execute(m_db,
        "CREATE TRIGGER IF NOT EXISTS images_ad_tags AFTER DELETE ON images BEGIN\n"
        "    DELETE FROM tags WHERE image_id = old.id;\nEND");
    execute(m_db,
        "CREATE TABLE IF NOT EXISTS tag_names (\n    lang  TEXT NOT NULL,\n    label TEXT NOT NULL,\n"
        "    text  TEXT NOT NULL,\n    PRIMARY KEY (lang, label)\n) WITHOUT ROWID");
    for (const char *index : { "CREATE INDEX IF NOT EXISTS images_stage ON images(available, stages)",
             "CREATE INDEX IF NOT EXISTS images_mount ON images(mount_point)",
             "CREATE INDEX IF NOT EXISTS images_capture ON images(capture_date)",
             "CREATE INDEX IF NOT EXISTS images_rating ON images(rating)",
             "CREATE INDEX IF NOT EXISTS images_label ON images(label)",
             "CREATE INDEX IF NOT EXISTS images_root ON images(root_path)",
             "CREATE INDEX IF NOT EXISTS images_vision ON images(available, vision_version, vision_at)" })
        execute(m_db, index);
}

SearchIndex::PathFacets SearchIndex::facets(const QString &filePath)
{
    const QString standardized = path::standardized(filePath);
    PathFacets facets;
    facets.name = path::lastComponent(standardized);
    facets.stem = path::deletingExtension(facets.name);
    facets.ext = path::extension(standardized).toLower();
    facets.kind = searchKindFromExtension(facets.ext);
    facets.mountPoint = volumes::volumeMountPath(standardized).value_or(QString());
    return facets;
}

void SearchIndex::upsert(const QList<SearchFileStub> &files, bool reconciling)
{
    Statement statement(m_db, reconciling ? kReconcileUpsert : kFolderUpsert);
    Statement remember(m_db,
        reconciling ? "INSERT OR IGNORE INTO universe (path) VALUES (?)"
                    : "INSERT OR IGNORE INTO touched (path) VALUES (?)");
    if (!statement || !remember)
        return;
    for (const SearchFileStub &file : files) {
        const PathFacets f = facets(file.path);
        statement.bindText(1, file.path);
        statement.bindText(2, file.rootPath);
        statement.bindText(3, f.mountPoint);
        statement.bindText(4, f.name);
        statement.bindText(5, f.stem);
        statement.bindText(6, f.ext);
        statement.bindText(7, f.kind);
        sqlite3_bind_double(statement.get(), 8, file.mtime);
        sqlite3_bind_int64(statement.get(), 9, file.size);
        statement.run();
        remember.bindText(1, file.path);
        remember.run();
    }
}

void SearchIndex::dropAnalysisOfResetRows(const char *table)
{
    // New, changed and never-indexed files carry no analysis of an earlier version of the file.
    const bool universe = qstrcmp(table, "universe") == 0;
    execute(m_db,
        universe ? "DELETE FROM tags WHERE image_id IN (\n    SELECT id FROM images\n"
                   "    WHERE stages = 0 AND path IN (SELECT path FROM universe))"
                 : "DELETE FROM tags WHERE image_id IN (\n    SELECT id FROM images\n"
                   "    WHERE stages = 0 AND path IN (SELECT path FROM touched))");
    execute(m_db,
        universe ? "UPDATE images SET\n    vision_text = '', ocr_text = '', feature_print = NULL, face_count = 0,\n"
                   "    vision_version = 0, vision_device = ''\nWHERE stages = 0 AND path IN (SELECT path FROM universe)\n"
                   "  AND (vision_text <> '' OR ocr_text <> '' OR feature_print IS NOT NULL\n"
                   "       OR face_count <> 0 OR vision_version <> 0 OR vision_device <> '')"
                 : "UPDATE images SET\n    vision_text = '', ocr_text = '', feature_print = NULL, face_count = 0,\n"
                   "    vision_version = 0, vision_device = ''\nWHERE stages = 0 AND path IN (SELECT path FROM touched)\n"
                   "  AND (vision_text <> '' OR ocr_text <> '' OR feature_print IS NOT NULL\n"
                   "       OR face_count <> 0 OR vision_version <> 0 OR vision_device <> '')");
}

void SearchIndex::reconcile(const QList<SearchFileStub> &files, const QSet<QString> &connectedMounts)
{
    m_queue.sync([&] {
        if (!m_db)
            return;
        execute(m_db, "BEGIN IMMEDIATE");
        execute(m_db, "CREATE TEMP TABLE IF NOT EXISTS universe (path TEXT PRIMARY KEY)");
        execute(m_db, "DELETE FROM universe");
        upsert(files, /*reconciling=*/true);
        dropAnalysisOfResetRows("universe");
        // The connected disks go into a table of their own rather than into the statement's text:
        // a disk's name is outside input.
        execute(m_db, "CREATE TEMP TABLE IF NOT EXISTS connected (mount_point TEXT PRIMARY KEY)");
        execute(m_db, "DELETE FROM connected");
        {
            Statement connected(m_db, "INSERT OR IGNORE INTO connected (mount_point) VALUES (?)");
            for (const QString &mount : connectedMounts) {
                if (mount.isEmpty())
                    continue;
                connected.bindText(1, mount);
                connected.run();
            }
        }
        execute(m_db,
            "DELETE FROM images\nWHERE path NOT IN (SELECT path FROM universe) AND (mount_point = '' "
            "OR mount_point IN (SELECT mount_point FROM connected))");
        execute(m_db,
            "UPDATE images SET available = 0\nWHERE path NOT IN (SELECT path FROM universe) AND NOT (mount_point = '' "
            "OR mount_point IN (SELECT mount_point FROM connected))");
        execute(m_db, "DELETE FROM universe");
        execute(m_db, "DELETE FROM connected");
        execute(m_db, "COMMIT");
    });
}

void SearchIndex::upsertFiles(const QList<SearchFileStub> &files)
{
    if (files.isEmpty())
        return;
    m_queue.sync([&] {
        if (!m_db)
            return;
        execute(m_db, "BEGIN IMMEDIATE");
        execute(m_db, "CREATE TEMP TABLE IF NOT EXISTS touched (path TEXT PRIMARY KEY)");
        execute(m_db, "DELETE FROM touched");
        upsert(files, /*reconciling=*/false);
        dropAnalysisOfResetRows("touched");
        execute(m_db, "DELETE FROM touched");
        execute(m_db, "COMMIT");
    });
}

void SearchIndex::setVolumeAvailable(bool available, const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return; // rows of the system disk are never switched
    m_queue.sync([&] {
        Statement update(m_db, "UPDATE images SET available = ? WHERE mount_point = ?");
        if (!update)
            return;
        sqlite3_bind_int(update.get(), 1, available ? 1 : 0);
        update.bindText(2, mountPoint);
        update.run();
    });
}

std::optional<SearchIndex::IndexedImage> SearchIndex::indexedImage(const QString &path) const
{
    return m_queue.sync([&]() -> std::optional<IndexedImage> {
        Statement select(m_db,
            "SELECT path, root_path, mount_point, available, name, stem, ext, kind, file_mtime, file_size, stages "
            "FROM images WHERE path = ?");
        if (!select)
            return std::nullopt;
        select.bindText(1, path);
        if (sqlite3_step(select.get()) != SQLITE_ROW)
            return std::nullopt;
        IndexedImage row;
        row.path = select.text(0);
        row.rootPath = select.text(1);
        row.mountPoint = select.text(2);
        row.available = sqlite3_column_int(select.get(), 3) != 0;
        row.name = select.text(4);
        row.stem = select.text(5);
        row.ext = select.text(6);
        row.kind = select.text(7);
        row.fileMTime = sqlite3_column_double(select.get(), 8);
        row.fileSize = sqlite3_column_int64(select.get(), 9);
        row.stages = sqlite3_column_int(select.get(), 10);
        return row;
    });
}

qsizetype SearchIndex::rowCount() const
{
    return m_queue.sync([&]() -> qsizetype {
        Statement count(m_db, "SELECT COUNT(*) FROM images");
        if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
            return 0;
        return sqlite3_column_int64(count.get(), 0);
    });
}

void SearchIndex::resetAll()
{
    m_queue.sync([this] {
        execute(m_db, "BEGIN IMMEDIATE");
        const bool done = execute(m_db, "DELETE FROM tags") && execute(m_db, "DELETE FROM images");
        execute(m_db, done ? "COMMIT" : "ROLLBACK");
    });
}

void SearchIndex::clearVisionResults()
{
    m_queue.sync([this] {
        execute(m_db, "BEGIN IMMEDIATE");
        const bool done = execute(m_db, "DELETE FROM tags WHERE source = 'vision'")
            && execute(m_db,
                "UPDATE images SET vision_text = '', ocr_text = '', feature_print = NULL, face_count = 0,\n"
                "    vision_version = 0, vision_at = 0, vision_error = NULL, vision_device = '',\n"
                "    stages = stages & ~6");
        execute(m_db, done ? "COMMIT" : "ROLLBACK");
    });
}

SearchIndex::Counts SearchIndex::counts() const
{
    return m_queue.sync([&]() -> Counts {
        Statement select(m_db,
            "SELECT COUNT(*), COALESCE(SUM(available), 0),\n"
            "    COALESCE(SUM(available AND (stages & 1) != 0), 0),\n"
            "    COALESCE(SUM(available AND (stages & 2) != 0 AND vision_version > 0), 0)\n"
            "FROM images");
        if (!select || sqlite3_step(select.get()) != SQLITE_ROW)
            return {};
        return { sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1),
            sqlite3_column_int64(select.get(), 2), sqlite3_column_int64(select.get(), 3) };
    });
}

} // namespace fq
