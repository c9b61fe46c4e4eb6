// The search database's writes beyond the file set: renames, pass state, metadata, analysis
// results, label texts, export marks, translations and the full reset; see SearchIndex.h.
#include "search/SearchIndex.h"
#include "search/SearchIndexSql.h"

#include <QtCore/QMap>
#include <QtCore/QTimeZone>

namespace fq {

using namespace searchsql;

namespace {

// Moves rows of the search database to new paths, drops those whose file left a folder, stores
// metadata, analysis results and errors, and clears them again. The work runs inside enter(), on
// the index's queue, and the batch writers wrap it in one transaction with statements prepared
// once and reused for each row. A path finds the row, and the row's id ties the tags to it. How
// far an image has come is kept in the bits of `stages`: a writer adds its bits together with its
// results, and a reset clears them so that the work is done again.
constexpr qsizetype kErrorLength = 200;

// BEGIN IMMEDIATE … COMMIT around the block: a failing row is skipped, the rest committed.
template <class F> void inTransaction(sqlite3 *db, F &&block)
{
    // A return inside the block leaves only the block, so COMMIT still runs. Blocks must not nest:
    // SQLite refuses a BEGIN inside a transaction, and the inner COMMIT would then end the outer
    // one early.
    execute(db, "BEGIN IMMEDIATE");
    block();
    execute(db, "COMMIT");
}

} // namespace

// Moves one row to a new path; the row keeps its stages, tags and results. On the queue.
static void movePath(sqlite3 *db, const QString &oldPath, const QString &newPath)
{
    // Name, stem, extension, kind and mount point follow from the path, so they are worked out
    // again and written in the same UPDATE. The row's id is not touched, which keeps its tags
    // attached.
    const SearchIndex::PathFacets f = SearchIndex::facets(newPath);
    Statement update(db, "UPDATE images SET path = ?, name = ?, stem = ?, ext = ?, kind = ?, mount_point = ?\nWHERE path = ?");
    if (!update)
        return;
    update.bindText(1, newPath);
    update.bindText(2, f.name);
    update.bindText(3, f.stem);
    update.bindText(4, f.ext);
    update.bindText(5, f.kind);
    update.bindText(6, f.mountPoint);
    update.bindText(7, oldPath);
    update.change(db);
}

void SearchIndex::renamePath(const QString &oldPath, const QString &newPath)
{
    enter([&] { movePath(m_db, oldPath, newPath); });
}

QSet<QString> SearchIndex::carryOverRenames(const QList<FileFacts> &leaving, const QList<SearchFileStub> &arriving)
{
    // A rename keeps a file's modification time and size; only a pair met by no other file is
    // taken for one, so two copies of a photo never trade their results.
    using Key = std::pair<double, qint64>;
    // Grouping both sides before pairing shows whether a key has more than one file. A leaving
    // a.jpg and an arriving b.jpg, both at 1000.0 s with 5000 bytes, land under the same key.
    // Times are compared as exact doubles.
    QMap<Key, QList<QString>> left, came;
    for (const FileFacts &file : leaving) {
        // The indexer passes size 0 when the size is unknown, so 0 cannot identify a file.
        if (file.size > 0)
            left[{ file.mtime, file.size }].append(file.path);
    }
    for (const SearchFileStub &file : arriving) {
        if (file.listedSize > 0)
            came[{ file.mtime, file.listedSize }].append(file.path);
    }
    QSet<QString> moved;
    for (auto it = left.cbegin(); it != left.cend(); ++it) {
        const auto other = came.constFind(it.key());
        // With two leaving copies and one arrival, or one leaving file and two arrivals, nothing
        // is moved; the caller then deletes the leaving rows.
        if (it->size() != 1 || other == came.cend() || other->size() != 1)
            continue;
        movePath(m_db, it->front(), other->front());
        // The old path is reported so that removeVanished leaves it out of its deletions and its
        // count.
        moved.insert(it->front());
        log(QStringLiteral("🔎 SearchIndex: rinominato fuori dal programma, risultati conservati — %1 → %2")
                .arg(it->front(), other->front()));
    }
    return moved;
}

int SearchIndex::removeVanished(const QString &folder, const QList<SearchFileStub> &listing)
{
    return enter([&] {
        if (!m_db)
            return 0;
        // The listing has to be the folder's whole content, because a row missing from it is taken
        // for a renamed or deleted file. An empty listing therefore takes out every row directly
        // in the folder.
        QSet<QString> listed;
        listed.reserve(listing.size());
        for (const SearchFileStub &file : listing)
            listed.insert(file.path);
        // The folder's subtree as a range of the path index: "/" then everything up to "0".
        Statement select(m_db, "SELECT path, file_mtime, file_size FROM images WHERE path > ? AND path < ?");
        if (!select)
            return 0;
        // For /Photos the bounds are /Photos/ and /Photos0. They take in /Photos/a.jpg and
        // /Photos/2024/b.jpg but not /Photos2/c.jpg.
        select.bindText(1, folder + u'/');
        select.bindText(2, folder + u'0');
        QSet<QString> known;
        QList<FileFacts> gone;
        while (select.step()) {
            const QString path = select.text(0);
            // The search starts just past the folder's own separator: for /Photos, 7 characters
            // long, at position 8. A slash found from there on puts the file deeper, where this
            // listing says nothing about it.
            if (path.indexOf(u'/', folder.size() + 1) >= 0)
                continue; // a subfolder's
            known.insert(path);
            if (!listed.contains(path))
                gone.append({ path, select.real(1), select.integer(2) });
        }
        // When nothing has left, no arrival can be a rename, and the method ends without taking
        // the write lock.
        if (gone.isEmpty())
            return 0;
        QList<SearchFileStub> arriving;
        for (const SearchFileStub &file : listing) {
            if (!known.contains(file.path))
                arriving.append(file);
        }
        execute(m_db, "BEGIN IMMEDIATE");
        // Renames go before deletions: a moved row has left its old path by the time the DELETE
        // runs, so it survives with its results.
        const QSet<QString> moved = carryOverRenames(gone, arriving);
        Statement drop(m_db, "DELETE FROM images WHERE path = ?");
        int removed = 0;
        for (const FileFacts &file : std::as_const(gone)) {
            if (moved.contains(file.path))
                continue;
            drop.bindText(1, file.path);
            drop.change(m_db);
            ++removed;
        }
        execute(m_db, "COMMIT");
        return removed;
    });
}

void SearchIndex::deleteRow(const QString &path)
{
    enter([&] {
        Statement drop(m_db, "DELETE FROM images WHERE path = ?");
        if (!drop)
            return;
        drop.bindText(1, path);
        drop.change(m_db);
    });
}

void SearchIndex::resetStages(const QString &path, bool full)
{
    enter([&] {
        if (!m_db)
            return;
        // The partial reset clears bit 1 alone, so stages 7 becomes 6: the metadata is read again
        // while the analysis results stay.
        if (!full) {
            Statement update(m_db, "UPDATE images SET stages = stages & ~1, error = NULL WHERE path = ?");
            update.bindText(1, path);
            update.change(m_db);
            return;
        }
        // The full reset also drops what was recognized in the picture. Tags and columns change in
        // one transaction, so stages 0 is not committed beside old tags. The metadata columns keep
        // their values until writeMetadata overwrites them.
        inTransaction(m_db, [&] {
            Statement drop(m_db, "DELETE FROM tags WHERE image_id IN (SELECT id FROM images WHERE path = ?)");
            drop.bindText(1, path);
            drop.change(m_db);
            Statement update(m_db,
                "UPDATE images SET\n    stages = 0, error = NULL, vision_error = NULL, vision_at = 0,\n"
                "    vision_text = '', ocr_text = '', feature_print = NULL,\n"
                "    face_count = 0, vision_version = 0, vision_device = ''\nWHERE path = ?");
            update.bindText(1, path);
            update.change(m_db);
        });
    });
}

bool SearchIndex::thumbnailArrived(const QString &path)
{
    return enter([&] {
        // Not analysed at this version, no failure on record, on a disk that is here: its wait for
        // a thumbnail ends.
        Statement update(m_db,
            "UPDATE images SET vision_at = 0\n"
            "WHERE path = ? AND available = 1 AND (stages & 1) = 1 AND vision_error IS NULL\n"
            "  AND ((stages & 2) = 0 OR vision_version < ?)");
        if (!update)
            return false;
        update.bindText(1, path);
        update.bindInt(2, kSearchVisionVersion);
        // SQLite counts the rows the condition matched, even where vision_at was 0 already, so
        // true means that the image waits for its analysis.
        return update.change(m_db) > 0;
    });
}

void SearchIndex::writeMetadata(const QList<std::pair<QString, SearchMetaRecord>> &records)
{
    if (records.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        const double time = now();
        const QTimeZone zone = QTimeZone::systemTimeZone();
        inTransaction(m_db, [&] {
            Statement update(m_db,
                "UPDATE images SET\n    file_mtime = ?, file_size = ?, sidecar_mtime = ?,\n"
                "    capture_date = ?, year = ?, month = ?, hour = ?,\n"
                "    camera_make = ?, camera_model = ?, lens = ?,\n"
                "    iso = ?, aperture = ?, shutter = ?, focal_mm = ?,\n"
                "    width = ?, height = ?, orientation = ?,\n"
                "    rating = ?, label = ?, keywords_text = ?,\n"
                "    stages = stages | ?, indexed_at = ?, error = NULL\nWHERE path = ?");
            if (!update)
                return;
            for (const auto &[path, r] : records) {
                update.bindDouble(1, r.fileMTime);
                update.bindInt(2, r.fileSize);
                update.bindDouble(3, r.sidecarMTime);
                // Without a valid date, parameters 4 to 7 stay unbound and SQLite writes NULL.
                // This relies on change() clearing the bindings after each row; otherwise the
                // previous image's date would be stored here.
                if (r.captureDate && r.captureDate->isValid()) {
                    // capture_date holds the instant, while year, month and hour are those of the
                    // system's time zone. At UTC+1, 2023-12-31 23:30 UTC gives year 2024, month 1
                    // and hour 0.
                    const QDateTime local = r.captureDate->toTimeZone(zone);
                    update.bindDouble(4, secondsOf(*r.captureDate));
                    update.bindInt(5, local.date().year());
                    update.bindInt(6, local.date().month());
                    update.bindInt(7, local.time().hour());
                }
                update.bindOptionalText(8, r.cameraMake);
                update.bindOptionalText(9, r.cameraModel);
                update.bindOptionalText(10, r.lens);
                update.bindOptionalInt(11, r.iso);
                update.bindOptionalDouble(12, r.aperture);
                update.bindOptionalText(13, r.shutter);
                update.bindOptionalDouble(14, r.focalMM);
                update.bindInt(15, r.width);
                update.bindInt(16, r.height);
                update.bindInt(17, r.orientation);
                // A missing rating is stored as 0, not NULL, so an unrated file and one rated 0
                // look the same in the database.
                update.bindInt(18, r.rating.value_or(0));
                update.bindOptionalText(19, r.label);
                update.bindText(20, r.keywords.join(QStringLiteral(" · ")));
                // The bit is added with OR, which keeps the analysis stages already reached.
                update.bindInt(21, SearchStage::metadata);
                update.bindDouble(22, time);
                update.bindText(23, path);
                update.change(m_db);
            }
        });
    });
}

// Runs an UPDATE of an error text and its time for one path.
static void storeError(sqlite3 *db, const char *sql, const QString &path, const QString &message)
{
    // The statements passed in must take the text, the time and the path in this order. The text
    // is cut to its first 200 characters, and the stages stay as they are.
    Statement update(db, sql);
    if (!update)
        return;
    update.bindText(1, message.left(kErrorLength));
    update.bindDouble(2, now());
    update.bindText(3, path);
    update.change(db);
}

void SearchIndex::markError(const QString &path, const QString &message)
{
    enter([&] { storeError(m_db, "UPDATE images SET error = ?, indexed_at = ? WHERE path = ?", path, message); });
}

void SearchIndex::markVisionAttempt(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        // Only the time of the attempt is noted, so the image still counts as not analysed.
        // thumbnailArrived sets it back to 0.
        const double time = now();
        inTransaction(m_db, [&] {
            Statement update(m_db, "UPDATE images SET vision_at = ? WHERE path = ?");
            for (const QString &path : paths) {
                update.bindDouble(1, time);
                update.bindText(2, path);
                update.change(m_db);
            }
        });
    });
}

void SearchIndex::markVisionError(const QString &path, const QString &message)
{
    enter([&] { storeError(m_db, "UPDATE images SET vision_error = ?, vision_at = ? WHERE path = ?", path, message); });
}

void SearchIndex::writeVisionResults(const QList<std::pair<QString, SearchVisionRecord>> &results, int version)
{
    if (results.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        const double time = now();
        inTransaction(m_db, [&] {
            Statement update(m_db,
                "UPDATE images SET\n    vision_text = ?, ocr_text = ?, feature_print = ?, face_count = ?,\n"
                "    vision_version = ?, vision_at = ?, vision_error = NULL,\n    vision_device = '',\n"
                "    stages = stages | ?\nWHERE path = ?");
            Statement idOf(m_db, "SELECT id FROM images WHERE path = ?");
            Statement exported(m_db,
                "SELECT label, exported_at FROM tags\nWHERE image_id = ? AND source = 'vision' AND exported_at > 0");
            Statement drop(m_db, "DELETE FROM tags WHERE image_id = ? AND source IN ('vision','cloud')");
            Statement insert(m_db,
                "INSERT OR REPLACE INTO tags (image_id, label, confidence, source, exported_at)\n"
                "VALUES (?,?,?,'vision',?)");
            // The statements work as a set: storing the columns without replacing the tags would
            // mark the image as analysed while its labels are outdated.
            if (!update || !idOf || !exported || !drop || !insert)
                return;
            for (const auto &[path, record] : results) {
                update.bindText(1, record.searchText);
                update.bindText(2, record.ocrText);
                // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes. A record without a
                // feature print writes NULL over an earlier one.
                if (record.featurePrint)
                    sqlite3_bind_blob(*update, 3, record.featurePrint->constData(), int(record.featurePrint->size()),
                        SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(*update, 3);
                update.bindInt(4, record.faceCount);
                update.bindInt(5, version);
                update.bindDouble(6, time);
                update.bindInt(7, SearchStage::vision | SearchStage::ocr);
                update.bindText(8, path);
                update.change(m_db);

                idOf.bindText(1, path);
                // Zero stands for a path without a row, whose tags are then skipped. The reset
                // that follows is needed because SQLite refuses new bindings on a statement that
                // still stands on a row.
                const qint64 id = idOf.step() ? idOf.integer(0) : 0;
                sqlite3_reset(*idOf);
                if (id == 0)
                    continue;
                // Export marks are read before the DELETE and put back by label. If "sky" was
                // exported at 1700000000 and is recognized again, its new row carries that time; a
                // label without a mark gets 0.
                QHash<QString, double> marks;
                exported.bindInt(1, id);
                while (exported.step())
                    marks.insert(exported.text(0), exported.real(1));
                sqlite3_reset(*exported);
                drop.bindInt(1, id);
                drop.change(m_db);
                for (const SearchLabel &tag : record.tags) {
                    insert.bindInt(1, id);
                    insert.bindText(2, tag.label);
                    insert.bindDouble(3, tag.confidence);
                    insert.bindDouble(4, marks.value(tag.label, 0));
                    insert.change(m_db);
                }
            }
        });
    });
}

int SearchIndex::writeRemoteVisionResults(const QList<RemoteVisionRecord> &records)
{
    return enter([&] {
        int count = 0;
        if (!m_db)
            return count;
        const double time = now();
        inTransaction(m_db, [&] {
            // The condition takes a remote result only for a row without analysis or with one of a
            // lower version. Over a stored version 3, a record of version 3 changes nothing and
            // one of version 4 replaces it. The feature print is left as it is.
            Statement update(m_db,
                "UPDATE images SET\n    vision_text = ?, ocr_text = ?, face_count = ?,\n"
                "    vision_version = ?, vision_at = ?, vision_error = NULL,\n    vision_device = ?,\n"
                "    stages = stages | ?\nWHERE path = ?\n  AND ((stages & 2) = 0 OR vision_version < ?)");
            Statement idOf(m_db, "SELECT id FROM images WHERE path = ?");
            Statement drop(m_db, "DELETE FROM tags WHERE image_id = ? AND source IN ('vision','cloud')");
            Statement insert(m_db,
                "INSERT OR REPLACE INTO tags (image_id, label, confidence, source)\nVALUES (?,?,?,'cloud')");
            if (!update || !idOf || !drop || !insert)
                return;
            for (const RemoteVisionRecord &record : records) {
                update.bindText(1, record.visionText);
                update.bindText(2, record.ocrText);
                update.bindInt(3, record.faceCount);
                update.bindInt(4, record.visionVersion);
                update.bindDouble(5, time);
                update.bindText(6, record.device);
                update.bindInt(7, SearchStage::vision | SearchStage::ocr);
                update.bindText(8, record.path);
                update.bindInt(9, record.visionVersion);
                // The tags must stay when the row was not updated, or a refused record would
                // replace the labels of the analysis that was kept.
                if (update.change(m_db) == 0)
                    continue;
                ++count;
                idOf.bindText(1, record.path);
                const qint64 id = idOf.step() ? idOf.integer(0) : 0;
                sqlite3_reset(*idOf);
                if (id == 0)
                    continue;
                drop.bindInt(1, id);
                drop.change(m_db);
                for (const SearchLabel &tag : record.tags) {
                    insert.bindInt(1, id);
                    insert.bindText(2, tag.label);
                    insert.bindDouble(3, tag.confidence);
                    insert.change(m_db);
                }
            }
        });
        return count;
    });
}

void SearchIndex::clearVisionResults()
{
    enter([this] {
        if (!m_db)
            return;
        inTransaction(m_db, [this] {
            execute(m_db, "DELETE FROM tags WHERE source IN ('vision','cloud')");
            // The mask ~6 takes out bits 2 and 4: stages 7 becomes 1, so the metadata does not
            // have to be read again.
            execute(m_db,
                "UPDATE images SET\n    vision_text = '', ocr_text = '', feature_print = NULL, face_count = 0,\n"
                "    vision_version = 0, vision_at = 0, vision_error = NULL, vision_device = '',\n"
                "    stages = stages & ~6");
        });
    });
}

int SearchIndex::rebuildVisionText(const std::function<QString(const QStringList &)> &textMaker)
{
    int changed = 0;
    // Pages continue after the last id handled, so rows added or removed between two pages do not
    // shift the next one. With ids 1 to 1200 all tagged, pages end at 500, 1000 and 1200, and a
    // fourth, empty one ends the loop.
    qint64 lastId = 0;
    while (true) {
        // One page per entry of the queue, so searches run between the pages.
        const bool more = enter([&] {
            Statement page(m_db,
                "SELECT DISTINCT image_id FROM tags\nWHERE source IN ('vision','cloud') AND image_id > ?\n"
                "ORDER BY image_id LIMIT 500");
            if (!page)
                return false;
            page.bindInt(1, lastId);
            QList<qint64> ids;
            while (page.step())
                ids.append(page.integer(0));
            if (ids.isEmpty())
                return false;
            // The page holds every tagged image between its first and last id, so one BETWEEN
            // query fetches exactly their labels. The most confident label comes first in the list
            // given to textMaker.
            QMap<qint64, QStringList> labels;
            Statement select(m_db,
                "SELECT image_id, label FROM tags\nWHERE source IN ('vision','cloud') AND image_id BETWEEN ? AND ?\n"
                "ORDER BY image_id, confidence DESC");
            select.bindInt(1, ids.first());
            select.bindInt(2, ids.last());
            while (select.step()) {
                const QString label = select.text(1);
                if (!label.isEmpty())
                    labels[select.integer(0)].append(label);
            }
            inTransaction(m_db, [&] {
                // The last condition leaves a row alone when its text comes out the same, which
                // also keeps it out of the returned count.
                Statement update(m_db, "UPDATE images SET vision_text = ? WHERE id = ? AND vision_text <> ?");
                for (const qint64 id : ids) {
                    // textMaker runs on the queue inside the transaction, so a slow one holds up
                    // the searches waiting there.
                    const QString text = textMaker(labels.value(id));
                    update.bindText(1, text);
                    update.bindInt(2, id);
                    update.bindText(3, text);
                    changed += update.change(m_db);
                }
            });
            lastId = ids.last();
            return true;
        });
        if (!more)
            break;
    }
    return changed;
}

void SearchIndex::markTagExported(const QList<std::pair<QString, QStringList>> &items, const QDateTime &time)
{
    if (items.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        inTransaction(m_db, [&] {
            // Requiring exported_at = 0 keeps the time of the first export: marking the same label
            // again matches nothing.
            Statement update(m_db,
                "UPDATE tags SET exported_at = ?\nWHERE image_id = (SELECT id FROM images WHERE path = ?)\n"
                "  AND label = ? AND source = 'vision' AND exported_at = 0");
            for (const auto &[path, labels] : items) {
                for (const QString &label : labels) {
                    update.bindDouble(1, secondsOf(time));
                    update.bindText(2, path);
                    update.bindText(3, label);
                    update.change(m_db);
                }
            }
        });
    });
}

void SearchIndex::saveTagNames(const QList<std::pair<QString, QString>> &entries, const QString &language)
{
    if (entries.isEmpty())
        return;
    enter([&] {
        if (!m_db)
            return;
        inTransaction(m_db, [&] {
            Statement insert(m_db, "INSERT OR REPLACE INTO tag_names (lang, label, text) VALUES (?, ?, ?)");
            for (const auto &[label, text] : entries) {
                insert.bindText(1, language);
                insert.bindText(2, label);
                insert.bindText(3, text);
                insert.change(m_db);
            }
        });
    });
}

bool SearchIndex::adoptTagNamesSource(const QString &language, const QString &source)
{
    return enter([&] {
        if (!m_db)
            return false;
        const QString key = QStringLiteral("tag_names_source.") + language;
        bool changed = false;
        inTransaction(m_db, [&] {
            Statement select(m_db, "SELECT value FROM meta WHERE key = ?");
            select.bindText(1, key);
            const QString noted = select.step() ? select.text(0) : QString();
            // The return leaves only the block, so the transaction still commits and the method
            // answers false.
            if (noted == source)
                return;
            // Only names equal to their label are forgotten; the ones that differ from it stay.
            // The new source is noted in the same transaction, so a further call with that source
            // deletes nothing.
            Statement forget(m_db, "DELETE FROM tag_names WHERE lang = ? AND text = label");
            forget.bindText(1, language);
            forget.change(m_db);
            Statement note(m_db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
            note.bindText(1, key);
            note.bindText(2, source);
            note.change(m_db);
            changed = true;
        });
        return changed;
    });
}

void SearchIndex::checkpoint()
{
    enter([this] {
        if (m_db && !execute(m_db, "PRAGMA wal_checkpoint(TRUNCATE)"))
            log(QStringLiteral("⚠️ SearchIndex: checkpoint fallito — ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
    });
}

void SearchIndex::resetAll()
{
    enter([this] {
        if (!m_db)
            return;
        execute(m_db, "BEGIN IMMEDIATE");
        execute(m_db, "DELETE FROM images");
        execute(m_db, "DELETE FROM tags");
        // The full-text tables are emptied with FTS5's own 'delete-all' command, and only when
        // they are available. Tag names and the meta table are left alone.
        if (m_ftsAvailable) {
            execute(m_db, "INSERT INTO fts(fts) VALUES('delete-all')");
            execute(m_db, "INSERT INTO fts_stem(fts_stem) VALUES('delete-all')");
        }
        execute(m_db, "COMMIT");
        // VACUUM shrinks the file by the freed pages. SQLite refuses it inside a transaction, so
        // it has to follow COMMIT.
        execute(m_db, "VACUUM");
    });
}

} // namespace fq
