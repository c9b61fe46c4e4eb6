// The search database; see SearchIndex.h.
#include "search/SearchIndex.h"

#include "platform/files/FilePath.h"
#include "platform/files/PrivateFiles.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "search/SearchIndexSql.h"
#include "search/SearchVocabulary.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace fq {

using namespace searchsql;

namespace {

constexpr int kSchemaVersion = 2;

// One row per file. The unique path is what both upserts resolve their conflicts on, and `id`, an
// alias of the row id, ties the row to its tags and full-text entries. `stages` is a set of bits:
// bit 1 means the metadata has been read, 0 that everything is still to do. The full-text tables
// read their columns from here by name, so renaming one of those means changing them and their
// triggers.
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
// file's root and facets, a browsed folder only refreshes the file's facts. A file whose own time
// changed is read and analysed again; one whose sidecar's time (?10, when the caller looked)
// differs from the time its metadata was read with is read again, its analysis kept: another
// program wrote or removed the sidecar.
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
      "    stages = CASE WHEN images.file_mtime <> excluded.file_mtime THEN 0\n"
      "                  WHEN ?10 IS NOT NULL AND (images.stages & 1) = 1 AND images.sidecar_mtime <> ?10\n"
      "                  THEN images.stages & ~1 ELSE images.stages END,\n"
      "    error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.error ELSE NULL END,\n"
      "    vision_error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_error ELSE NULL END,\n"
      "    vision_at = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_at ELSE 0 END,\n"
      "    file_mtime = excluded.file_mtime";

// An existing row keeps its root, mount point and name facets; those values serve new rows only.
// The right-hand sides see the row as it was before the update, so the order of the assignments
// doesn't matter. A row with stages 3 goes to 0 when the file's time changed and to 2 when only
// the sidecar's did; with ?10 null it stays at 3. A size of 0 keeps the stored size.
constexpr const char *kFolderUpsert
    = "INSERT INTO images (path, root_path, mount_point, available, name, stem, ext, kind,\n"
      "                    file_mtime, file_size, stages, indexed_at)\n"
      "VALUES (?,?,?,1,?,?,?,?,?,?,0,0)\n"
      "ON CONFLICT(path) DO UPDATE SET\n"
      "    available = 1,\n"
      "    stages = CASE WHEN images.file_mtime <> excluded.file_mtime THEN 0\n"
      "                  WHEN ?10 IS NOT NULL AND (images.stages & 1) = 1 AND images.sidecar_mtime <> ?10\n"
      "                  THEN images.stages & ~1 ELSE images.stages END,\n"
      "    error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.error ELSE NULL END,\n"
      "    vision_error = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_error ELSE NULL END,\n"
      "    vision_at = CASE WHEN images.file_mtime = excluded.file_mtime THEN images.vision_at ELSE 0 END,\n"
      "    file_mtime = excluded.file_mtime,\n"
      "    file_size = CASE WHEN excluded.file_size > 0\n"
      "                     THEN excluded.file_size ELSE images.file_size END";

} // namespace

// The raw lists are asked before the table, so they win if an extension is in both. "JPE" gives
// "jpeg"; an unlisted or empty extension gives "other".
QString searchKindFromExtension(const QString &extension)
{
    // Allocated once and never freed, so it stays usable while other statics are destroyed at
    // exit.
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
    // Never deleted, so the destructor doesn't run for the shared index and late callers at exit
    // still find it. The first call opens the database and may wait for a rebuild of its tables.
    static SearchIndex *index = new SearchIndex(AppPaths::applicationSupport() + QStringLiteral("/search.sqlite"));
    return *index;
}

SearchIndex::SearchIndex(const QString &databasePath, bool fullTextSearch)
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-index")))
{
    // Opened through the queue like all later work on m_db. The lambda refers to the constructor's
    // arguments, so enter() must have finished it before it returns.
    enter([&] { open(databasePath, fullTextSearch); });
}

// The log line comes first because Q_ASSERT_X does nothing in a release build, where the log is
// then the only trace.
void SearchIndex::reportReentry()
{
    log(QStringLiteral("⚠️ SearchIndex: operation entered from the index's own queue"));
    Q_ASSERT_X(false, "SearchIndex", "an operation entered the index's queue from the queue itself");
}

// The writing connection is closed first, then the reading one. After a failed open a handle is
// null, which sqlite3_close() accepts and ignores.
SearchIndex::~SearchIndex()
{
    enter([this] {
        sqlite3_close(m_db);
        m_db = nullptr;
    });
    read([this] {
        sqlite3_close(m_readDb);
        m_readDb = nullptr;
    });
}

// Sets up the writing connection, then the tables, and the reading connection last, because that
// one is read-only and can create neither the file nor its tables. When the file cannot be opened
// m_db stays null, and reconcile() and upsertFiles() then return without doing anything.
void SearchIndex::open(const QString &databasePath, bool fullTextSearch)
{
    privatefiles::prepareFile(databasePath);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails, and that handle has to be closed too.
        sqlite3_close(m_db);
        m_db = nullptr;
        log(QStringLiteral("⚠️ SearchIndex: cannot open ") + databasePath);
        return;
    }
    // With a write-ahead log the reading connection goes on seeing the last committed state while
    // this one writes; with a rollback journal a long reconcile would get in the way of searches.
    execute(m_db, "PRAGMA journal_mode=WAL");
    // In WAL mode this skips the sync at each commit: a power cut can lose the latest commits but
    // doesn't damage the file. The index can be built again from the images, so that is a fair
    // price.
    execute(m_db, "PRAGMA synchronous=NORMAL");
    execute(m_db, "PRAGMA temp_store=MEMORY");
    // Searches and find-similar read much of the file each time: mapped, its pages are read in
    // place instead of being copied through read calls into a small page cache.
    execute(m_db, "PRAGMA mmap_size=268435456");
    if (!addContainsFunction(m_db))
        log(QStringLiteral("⚠️ SearchIndex: fq_contains non registrata — ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
    // Stays -1 when the version cannot be read, which counts as outdated below. The inner block
    // ends the statement before any table is dropped.
    int version = -1;
    {
        Statement pragma(m_db, "PRAGMA user_version");
        if (pragma && sqlite3_step(pragma.get()) == SQLITE_ROW)
            version = sqlite3_column_int(pragma.get(), 0);
    }
    // A new file has version 0 and passes through here as well; IF EXISTS makes the drops
    // harmless. The version is stamped last, so a rebuild broken off halfway starts over at the
    // next open.
    if (version != kSchemaVersion) {
        // An outdated index is rebuilt from nothing by the indexer: nothing is carried over.
        for (const char *drop : { "DROP TABLE IF EXISTS fts", "DROP TABLE IF EXISTS fts_stem",
                 "DROP TRIGGER IF EXISTS images_ai", "DROP TRIGGER IF EXISTS images_ad",
                 "DROP TRIGGER IF EXISTS images_au", "DROP TRIGGER IF EXISTS images_ad_tags",
                 "DROP TABLE IF EXISTS tags", "DROP TABLE IF EXISTS tag_names", "DROP TABLE IF EXISTS images",
                 "DROP TABLE IF EXISTS meta", "PRAGMA user_version=2" })
            execute(m_db, drop);
    }
    // Runs at every open, not only after a rebuild: its statements create what is missing and
    // leave the rest alone.
    createSchema(fullTextSearch);
    openReader(databasePath);
}

// Must follow createSchema(), which decides m_ftsAvailable and creates the tables looked up here.
// On failure m_readDb is null while the writing connection stays open.
void SearchIndex::openReader(const QString &databasePath)
{
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &m_readDb, flags, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is read before the handle is closed.
        log(QStringLiteral("⚠️ SearchIndex: connessione di lettura non aperta — ") + QString::fromUtf8(sqlite3_errmsg(m_readDb)));
        sqlite3_close(m_readDb);
        m_readDb = nullptr;
        return;
    }
    // Set again because these settings, like the registered functions, belong to one connection
    // and are not taken over from m_db.
    execute(m_readDb, "PRAGMA mmap_size=268435456");
    execute(m_readDb, "PRAGMA temp_store=MEMORY");
    if (!addContainsFunction(m_readDb))
        log(QStringLiteral("⚠️ SearchIndex: fq_contains non registrata in lettura — ") + QString::fromUtf8(sqlite3_errmsg(m_readDb)));
    // Ranking needs the fts_docsize table that FTS5 keeps beside `fts`, holding the length of each
    // row's columns. If the table or the function is missing, the flag stays false and results are
    // ordered with bm25 instead.
    m_rankFunction = m_ftsAvailable && tableExists("fts_docsize") && addRankFunction(m_readDb);
    if (m_ftsAvailable && !m_rankFunction)
        log(QStringLiteral("⚠️ SearchIndex: fq_rank non registrata, ordine con bm25"));
    // The words the full-text index holds, for the forms of a stemmed search word.
    if (m_ftsAvailable && execute(m_readDb, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.fts_vocab USING fts5vocab(main, fts, row)"))
        m_vocabulary = std::make_unique<SearchVocabulary>(m_readDb, "temp.fts_vocab");
    else if (m_ftsAvailable)
        log(QStringLiteral("⚠️ SearchIndex: vocabolario full-text non disponibile — ") + QString::fromUtf8(sqlite3_errmsg(m_readDb)));
}

// SQLite has no "ADD COLUMN IF NOT EXISTS", so the columns are listed first and nothing happens
// when the name is there. The arguments are pasted into the SQL text and must be literals from the
// code. A NOT NULL definition also needs a default, or SQLite refuses to add it to an existing
// table.
void SearchIndex::addMissingColumn(const char *table, const char *column, const char *definition, bool announce)
{
    {
        // Column 1 of table_info is the column's name. The block ends this statement before the
        // table is altered.
        Statement columns(m_db, QByteArray("PRAGMA table_info(").append(table).append(')').constData());
        while (columns.step()) {
            if (columns.text(1) == QLatin1String(column))
                return;
        }
    }
    const QByteArray alter = QByteArray("ALTER TABLE ").append(table).append(" ADD COLUMN ").append(column)
                                 .append(' ').append(definition);
    if (execute(m_db, alter.constData()) && announce)
        log(QStringLiteral("🔎 SearchIndex: colonna %1.%2 aggiunta").arg(QLatin1String(table), QLatin1String(column)));
}

void SearchIndex::createSchema(bool fullTextSearch)
{
    execute(m_db, kCreateImages);
    // For files of the current schema version whose table was made without this column; a table
    // just created above already has it.
    addMissingColumn("images", "vision_device", "TEXT NOT NULL DEFAULT ''");
    execute(m_db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // The source is part of the key, so one label can stand twice for an image when it comes from
    // two sources. WITHOUT ROWID stores the rows in key order, which keeps the tags of one image
    // together.
    execute(m_db,
        "CREATE TABLE IF NOT EXISTS tags (\n    image_id   INTEGER NOT NULL,\n    label      TEXT NOT NULL,\n"
        "    confidence REAL NOT NULL DEFAULT 0,\n    source     TEXT NOT NULL DEFAULT 'vision',\n"
        "    PRIMARY KEY (image_id, label, source)\n) WITHOUT ROWID");
    // The key begins with the image, so finding the images of a label needs an index of its own.
    execute(m_db, "CREATE INDEX IF NOT EXISTS tags_label ON tags(label)");
    // A freshly created `tags` table always lacks this column, so a message would appear for every
    // new database.
    addMissingColumn("tags", "exported_at", "REAL NOT NULL DEFAULT 0", /*announce=*/false);
    // Without this, the tags of a deleted image would stay behind, and SQLite can give a freed id
    // to a later row, which would then inherit them. It is kept apart from the full-text triggers
    // because tags exist without FTS5 too.
    execute(m_db,
        "CREATE TRIGGER IF NOT EXISTS images_ad_tags AFTER DELETE ON images BEGIN\n"
        "    DELETE FROM tags WHERE image_id = old.id;\nEND");
    // Holds one text for each pair of language and label.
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
    // Last, because its triggers and the rebuild need the finished images table.
    createFullTextTables(fullTextSearch);
}

// Looks through the writing connection, also when openReader() asks. sqlite_master lists indexes
// and triggers along with tables, so the name has to be unique among all of them.
bool SearchIndex::tableExists(const char *name) const
{
    Statement select(m_db, "SELECT 1 FROM sqlite_master WHERE name = ?");
    select.bindText(1, QLatin1String(name));
    return select.step();
}

// Makes two indexes over the same rows: `fts` for whole words with accents folded, and `fts_stem`
// for pieces of a file name, since the trigram tokenizer finds "204" inside "IMG_2041". Both keep
// only their index and read the text from `images`, so they are right only as long as the triggers
// report each change.
void SearchIndex::createFullTextTables(bool fullTextSearch)
{
    // Asked before the CREATE statements, after which both tables would exist and the need for a
    // rebuild could no longer be seen.
    const bool hadFts = tableExists("fts");
    const bool hadStem = tableExists("fts_stem");
    // Both tables or none: if either cannot be created, for example because SQLite lacks FTS5 or
    // the trigram tokenizer, the whole search falls back to LIKE.
    m_ftsAvailable = fullTextSearch
        && execute(m_db,
            "CREATE VIRTUAL TABLE IF NOT EXISTS fts USING fts5(\n"
            "    name, keywords_text, camera_model, lens, vision_text, ocr_text,\n"
            "    content='images', content_rowid='id',\n"
            "    tokenize='unicode61 remove_diacritics 2'\n"
            ")")
        && execute(m_db,
            "CREATE VIRTUAL TABLE IF NOT EXISTS fts_stem USING fts5(\n"
            "    stem, content='images', content_rowid='id', tokenize='trigram'\n"
            ")");
    if (!m_ftsAvailable) {
        log(QStringLiteral("⚠️ SearchIndex: FTS5 non disponibile, ricerca in modalità LIKE"));
        // Returns before the triggers are made: they write into the full-text tables, and without
        // these every insert into `images` would fail.
        return;
    }
    // FTS5 removes an entry by being given the very values it was indexed with, hence the old.*
    // columns in the 'delete' rows; other values would leave stray entries. The update trigger is
    // dropped and made anew so that an existing database gets the current body. It compares with
    // IS NOT because camera_model and lens can be NULL, where <> would never report a change.
    for (const char *trigger : {
             "CREATE TRIGGER IF NOT EXISTS images_ai AFTER INSERT ON images BEGIN\n"
             "    INSERT INTO fts(rowid, name, keywords_text, camera_model, lens, vision_text, ocr_text)\n"
             "        VALUES (new.id, new.name, new.keywords_text, new.camera_model, new.lens,\n"
             "                new.vision_text, new.ocr_text);\n"
             "    INSERT INTO fts_stem(rowid, stem) VALUES (new.id, new.stem);\nEND",
             "CREATE TRIGGER IF NOT EXISTS images_ad AFTER DELETE ON images BEGIN\n"
             "    INSERT INTO fts(fts, rowid, name, keywords_text, camera_model, lens, vision_text, ocr_text)\n"
             "        VALUES ('delete', old.id, old.name, old.keywords_text, old.camera_model, old.lens,\n"
             "                old.vision_text, old.ocr_text);\n"
             "    INSERT INTO fts_stem(fts_stem, rowid, stem) VALUES ('delete', old.id, old.stem);\nEND",
             // Only when an indexed column changes: a reconcile upserts every file of the
             // library, and reindexing each unchanged row held the index for seconds.
             "DROP TRIGGER IF EXISTS images_au",
             "CREATE TRIGGER images_au AFTER UPDATE ON images\n"
             "WHEN old.name IS NOT new.name OR old.keywords_text IS NOT new.keywords_text\n"
             "  OR old.camera_model IS NOT new.camera_model OR old.lens IS NOT new.lens\n"
             "  OR old.vision_text IS NOT new.vision_text OR old.ocr_text IS NOT new.ocr_text\n"
             "  OR old.stem IS NOT new.stem BEGIN\n"
             "    INSERT INTO fts(fts, rowid, name, keywords_text, camera_model, lens, vision_text, ocr_text)\n"
             "        VALUES ('delete', old.id, old.name, old.keywords_text, old.camera_model, old.lens,\n"
             "                old.vision_text, old.ocr_text);\n"
             "    INSERT INTO fts(rowid, name, keywords_text, camera_model, lens, vision_text, ocr_text)\n"
             "        VALUES (new.id, new.name, new.keywords_text, new.camera_model, new.lens,\n"
             "                new.vision_text, new.ocr_text);\n"
             "    INSERT INTO fts_stem(fts_stem, rowid, stem) VALUES ('delete', old.id, old.stem);\n"
             "    INSERT INTO fts_stem(rowid, stem) VALUES (new.id, new.stem);\nEND" })
        execute(m_db, trigger);
    // Full-text tables made over existing rows know none of them, and the update and delete
    // triggers would then remove entries that were never there, corrupting the index: index the
    // rows from the content table first.
    if (hadFts && hadStem)
        return;
    // With no rows there is nothing to index; the triggers take care of whatever is added from
    // here on.
    Statement any(m_db, "SELECT 1 FROM images LIMIT 1");
    if (!any.step())
        return;
    // 'rebuild' throws the index away and reads each row again from `images`. It is needed when
    // even one of the two tables is new, and both are then rebuilt.
    const bool rebuilt = execute(m_db, "INSERT INTO fts(fts) VALUES('rebuild')")
        && execute(m_db, "INSERT INTO fts_stem(fts_stem) VALUES('rebuild')");
    log(rebuilt ? QStringLiteral("🔎 SearchIndex: indice full-text ricostruito sulle righe esistenti")
                : QStringLiteral("⚠️ SearchIndex: ricostruzione full-text fallita"));
}

// For "/a/IMG_2041.JPG" the name is "IMG_2041.JPG", the stem "IMG_2041", the extension "jpg" and
// the kind "jpeg". The path is standardised for the facets only; upsert() stores it as it was
// given.
SearchIndex::PathFacets SearchIndex::facets(const QString &filePath)
{
    const QString standardized = path::standardized(filePath);
    PathFacets facets;
    facets.name = path::lastComponent(standardized);
    facets.stem = path::deletingExtension(facets.name);
    facets.ext = path::extension(standardized).toLower();
    facets.kind = searchKindFromExtension(facets.ext);
    // Empty when no volume is reported. The rest of the index treats an empty mount point as the
    // system disk, which is always there.
    facets.mountPoint = volumes::volumeMountPath(standardized).value_or(QString());
    return facets;
}

// Writes each file and notes its path in a temporary table, so that later steps can tell the files
// of this run from all others. The caller must have begun the transaction and created `universe`
// or `touched`: otherwise the second statement cannot be prepared and nothing is written.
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
        // Positions 1 to 9 follow the question marks of the VALUES list, where `available` is a
        // literal 1 and takes no number. Position 10, the sidecar's time, appears only in the
        // conflict part.
        statement.bindText(1, file.path);
        statement.bindText(2, file.rootPath);
        statement.bindText(3, f.mountPoint);
        statement.bindText(4, f.name);
        statement.bindText(5, f.stem);
        statement.bindText(6, f.ext);
        statement.bindText(7, f.kind);
        sqlite3_bind_double(statement.get(), 8, file.mtime);
        sqlite3_bind_int64(statement.get(), 9, file.size);
        // Null says that the caller did not look for a sidecar, which leaves the metadata stage
        // alone. It is bound explicitly because SQLite keeps bindings from one run to the next:
        // the previous file's time would otherwise count for this one.
        if (file.sidecarMTime)
            sqlite3_bind_double(statement.get(), 10, *file.sidecarMTime);
        else
            sqlite3_bind_null(statement.get(), 10);
        statement.run();
        remember.bindText(1, file.path);
        remember.run();
    }
}

// Must run after upsert(), in the same transaction: it finds its rows by stages = 0, which the
// upsert has just set for new and changed files. A row taken from 3 to 2 by its sidecar is not
// touched and keeps its analysis. Any name other than "universe" selects `touched`.
void SearchIndex::dropAnalysisOfResetRows(const char *table)
{
    // New, changed and never-indexed files carry no analysis of an earlier version of the file.
    const bool universe = qstrcmp(table, "universe") == 0;
    execute(m_db,
        universe ? "DELETE FROM tags WHERE image_id IN (\n    SELECT id FROM images\n"
                   "    WHERE stages = 0 AND path IN (SELECT path FROM universe))"
                 : "DELETE FROM tags WHERE image_id IN (\n    SELECT id FROM images\n"
                   "    WHERE stages = 0 AND path IN (SELECT path FROM touched))");
    // The long condition skips rows that are already empty, so files still waiting for analysis
    // aren't rewritten at each run. Where texts are cleared, the update trigger takes them out of
    // the full-text index too.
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

// Makes the table match `files`, which must be the complete catalog: a row not in it is deleted
// when its disk is connected or is the system disk, and only marked unavailable when its disk is
// away. An empty list therefore clears the system disk and all connected disks. Renames are
// handled first, then the upsert, then the removal.
void SearchIndex::reconcile(const QList<SearchFileStub> &files, const QSet<QString> &connectedMounts)
{
    enter([&] {
        if (!m_db)
            return;
        // Takes the write lock at once, and everything up to COMMIT is one step for the reading
        // connection: a search sees the old library or the new one, never a half-reconciled one.
        execute(m_db, "BEGIN IMMEDIATE");
        {
            // Rows of files that left the catalog on a disk that is here, and files new to it.
            QSet<QString> incoming;
            incoming.reserve(files.size());
            for (const SearchFileStub &file : files)
                incoming.insert(file.path);
            QSet<QString> known;
            QList<FileFacts> leaving;
            Statement rows(m_db, "SELECT path, file_mtime, file_size, mount_point FROM images");
            while (rows.step()) {
                const QString path = rows.text(0);
                known.insert(path);
                const QString mount = rows.text(3);
                // The same rule as in the DELETE below, and the two have to stay alike: the rows
                // gathered here are those about to be removed. A file missing on a disk that is
                // away is not leaving.
                if (!incoming.contains(path) && (mount.isEmpty() || connectedMounts.contains(mount)))
                    leaving.append({ path, rows.real(1), rows.integer(2) });
            }
            QList<SearchFileStub> arriving;
            for (const SearchFileStub &file : files) {
                if (!known.contains(file.path))
                    arriving.append(file);
            }
            // Placed before the upsert, while the leaving rows still exist and the arriving paths
            // have no rows yet. Paths are unique, so after the upsert an old row could no longer
            // take a new path.
            carryOverRenames(leaving, arriving);
        }
        // Temporary tables belong to the connection and outlive the transaction, so this one is
        // emptied before use in case an earlier run left paths in it.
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
                // The system disk has no mount point, and the statements below cover it with their
                // own test for ''.
                if (mount.isEmpty())
                    continue;
                connected.bindText(1, mount);
                connected.run();
            }
        }
        // Each deleted row takes its tags along through images_ad_tags, and its full-text entries
        // through images_ad.
        execute(m_db,
            "DELETE FROM images\nWHERE path NOT IN (SELECT path FROM universe) AND (mount_point = '' "
            "OR mount_point IN (SELECT mount_point FROM connected))");
        // The exact opposite of the DELETE's disk test: what is left outside the catalog belongs
        // to a disk that is away. Those rows keep their metadata and analysis, so nothing has to
        // be read again when the disk returns.
        execute(m_db,
            "UPDATE images SET available = 0\nWHERE path NOT IN (SELECT path FROM universe) AND NOT (mount_point = '' "
            "OR mount_point IN (SELECT mount_point FROM connected))");
        execute(m_db, "DELETE FROM universe");
        execute(m_db, "DELETE FROM connected");
        execute(m_db, "COMMIT");
    });
}

// Adds or refreshes the files given and removes nothing, so a partial list such as one folder is
// fine here, unlike in reconcile(). Existing rows keep the root the catalog gave them.
void SearchIndex::upsertFiles(const QList<SearchFileStub> &files)
{
    if (files.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        execute(m_db, "BEGIN IMMEDIATE");
        execute(m_db, "CREATE TEMP TABLE IF NOT EXISTS touched (path TEXT PRIMARY KEY)");
        execute(m_db, "DELETE FROM touched");
        upsert(files, /*reconciling=*/false);
        // Limited to the paths of this call; other rows waiting at stage 0 are left as they are.
        dropAnalysisOfResetRows("touched");
        execute(m_db, "DELETE FROM touched");
        execute(m_db, "COMMIT");
    });
}

// Switches all rows of a disk at once without looking at its files; metadata and analysis stay.
// The mount point must be spelled as facets() stored it, since the rows are found by exact
// comparison.
void SearchIndex::setVolumeAvailable(bool available, const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return; // rows of the system disk are never switched
    enter([&] {
        Statement update(m_db, "UPDATE images SET available = ? WHERE mount_point = ?");
        if (!update)
            return;
        sqlite3_bind_int(update.get(), 1, available ? 1 : 0);
        update.bindText(2, mountPoint);
        update.run();
    });
}

} // namespace fq
