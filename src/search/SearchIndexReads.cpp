// The search database's reads: pending files, counts, rows, tags, facet values, translations and
// the find-similar scan; see SearchIndex.h.
#include "search/SearchIndex.h"
#include "search/SearchIndexSql.h"

#include <algorithm>
#include <vector>

namespace fq {

using namespace searchsql;

namespace {

// Statements are prepared inside the callable passed to enter() and run on m_db, except in
// distinctValues(), which uses read() with m_readDb, and featurePrintOnQueue(), which leaves
// enter() to its caller. Rows become value types by column number, so a SELECT list and the
// indices reading it must change together. The two batch methods share pick(), which serves
// preferred path prefixes before filling up in id order. The similarity scan fetches one reference
// print, then walks the others page by page, carrying the last id forward. A failed statement and
// a missing row both end in an empty or partial result, not an error.
constexpr int kSimilarPage = 500;
// Counts candidates handed to the distance function, including those it returns no distance for;
// the reference's own row is not counted.
constexpr int kSimilarCandidates = 30000;

// Expects path, root_path, file_mtime and file_size as columns 0 to 3, so every statement given to
// pick() must select them in that order.
SearchFileStub stubOf(const Statement &row)
{
    return SearchFileStub { row.text(0), row.text(1), row.real(2), row.integer(3) };
}

// Holds two placeholders, version then cutoff, which must be bound in that order. With version 2,
// a row with stages 1 passes whatever its vision_version, and one with stages 3 passes at
// vision_version 1 but not at 2. A NULL vision_at fails the comparison, so such a row is left out.
constexpr const char *kVisionWhere = "available = 1 AND (stages & 1) != 0\n"
                                     "AND ((stages & 2) = 0 OR vision_version < ?)\n"
                                     "AND vision_error IS NULL AND vision_at < ?";

} // namespace

// bindFilters fills the leading placeholders and returns the next free index; the LIKE pattern, if
// the statement has one, and then the LIMIT follow from there. Both SQL texts must keep that
// order. If a statement can't be prepared, the stubs gathered so far are returned.
QList<SearchFileStub> SearchIndex::pick(const QStringList &prefixes, int limit, const char *prefixSql,
    const char *generalSql, const std::function<int(sqlite3_stmt *)> &bindFilters, bool skipEmpty) const
{
    QList<SearchFileStub> result;
    // Prefixes may overlap, and the general query can return rows a prefix already gave, so paths
    // are remembered across all the queries of one call.
    QSet<QString> taken;
    const auto collect = [&](Statement &select) {
        while (select.step()) {
            SearchFileStub stub = stubOf(select);
            // Skipped rows have already used up part of the LIMIT, so a batch can be shorter than
            // limit while more rows match. With limit 10 and 4 rows from a prefix, the general
            // query reads 6; if 4 of those are repeats, the batch has 6.
            if ((skipEmpty && stub.path.isEmpty()) || taken.contains(stub.path))
                continue;
            // Must come before the move below, which may leave stub.path empty.
            taken.insert(stub.path);
            result.append(std::move(stub));
        }
    };
    for (const QString &prefix : prefixes) {
        // Also keeps the bound LIMIT above zero, since SQLite takes a negative LIMIT as no limit.
        // A limit of zero or less therefore runs no query at all.
        if (result.size() >= limit)
            break;
        Statement select(m_db, prefixSql);
        if (!select)
            return result;
        int next = bindFilters(*select);
        select.bindText(next++, escapedLike(prefix) + u'%');
        select.bindInt(next, limit - result.size());
        collect(select);
    }
    if (result.size() < limit) {
        Statement select(m_db, generalSql);
        if (!select)
            return result;
        const int next = bindFilters(*select);
        select.bindInt(next, limit - result.size());
        collect(select);
    }
    return result;
}

// A row is pending only if none of the mask's bits are set: with mask 3, stages 1 is already
// excluded. Rows with a recorded error are not offered. Within a prefix the order is up to SQLite;
// only the general query sorts by id.
QList<SearchFileStub> SearchIndex::nextMetadataBatch(const QStringList &priorityPrefixes, int limit, int stageMask) const
{
    return enter([&] {
        return pick(priorityPrefixes, limit,
            "SELECT path, root_path, file_mtime, file_size FROM images\n"
            "WHERE available = 1 AND (stages & ?) = 0 AND error IS NULL AND path LIKE ? ESCAPE '\\'\nLIMIT ?",
            "SELECT path, root_path, file_mtime, file_size FROM images\n"
            "WHERE available = 1 AND (stages & ?) = 0 AND error IS NULL\nORDER BY id LIMIT ?",
            [stageMask](sqlite3_stmt *statement) {
                sqlite3_bind_int(statement, 1, stageMask);
                return 2;
            },
            /*skipEmpty=*/false);
    });
}

QList<SearchFileStub> SearchIndex::nextVisionBatch(
    const QStringList &priorityPrefixes, int limit, int version, double cutoff) const
{
    // Static because pick() takes bare pointers into these texts, and because they never vary
    // between calls.
    static const QByteArray prefixSql = QByteArray("SELECT path, root_path, file_mtime, file_size FROM images\nWHERE ")
                                            .append(kVisionWhere)
                                            .append(" AND path LIKE ? ESCAPE '\\'\nLIMIT ?");
    static const QByteArray generalSql = QByteArray("SELECT path, root_path, file_mtime, file_size FROM images\nWHERE ")
                                             .append(kVisionWhere)
                                             .append("\nORDER BY id LIMIT ?");
    return enter([&] {
        return pick(priorityPrefixes, limit, prefixSql.constData(), generalSql.constData(),
            [version, cutoff](sqlite3_stmt *statement) {
                // Follows the placeholder order in kVisionWhere; 3 is the first index after it,
                // for the pattern or the LIMIT.
                sqlite3_bind_int(statement, 1, version);
                sqlite3_bind_double(statement, 2, cutoff);
                return 3;
            },
            /*skipEmpty=*/true);
    });
}

// An aggregate without GROUP BY yields one row even for an empty table, so a failed step means the
// query itself did not run. An available row with stages 3 and vision_version 0 adds to the first
// three counts but not to the fourth.
SearchIndex::Status SearchIndex::status() const
{
    return enter([&]() -> Status {
        Statement select(m_db,
            "SELECT COUNT(*),\n       SUM(CASE WHEN available = 1 THEN 1 ELSE 0 END),\n"
            "       SUM(CASE WHEN available = 1 AND (stages & 1) != 0 THEN 1 ELSE 0 END),\n"
            "       SUM(CASE WHEN available = 1 AND (stages & 2) != 0\n"
            "                     AND vision_version >= 1 THEN 1 ELSE 0 END)\nFROM images");
        if (!select.step())
            return {};
        return { select.integer(0), select.integer(1), select.integer(2), select.integer(3) };
    });
}

// Returns nothing both when the path has no row and when the statement can't be prepared.
std::optional<SearchIndex::IndexedImage> SearchIndex::indexedImage(const QString &path) const
{
    return enter([&]() -> std::optional<IndexedImage> {
        // Columns are read by number, from 0 for id to 39 for vision_device. A column added in the
        // middle shifts every index after it; one added at the end shifts none.
        Statement s(m_db,
            "SELECT id, path, root_path, mount_point, available, name, stem, ext, kind,\n"
            "       file_mtime, file_size, sidecar_mtime, capture_date, year, month, hour,\n"
            "       camera_make, camera_model, lens, iso, aperture, shutter, focal_mm,\n"
            "       width, height, orientation, rating, label, keywords_text,\n"
            "       stages, indexed_at, error,\n"
            "       vision_text, ocr_text, face_count, vision_version, vision_at, vision_error,\n"
            "       feature_print IS NOT NULL, vision_device\nFROM images WHERE path = ?");
        if (!s)
            return std::nullopt;
        s.bindText(1, path);
        if (!s.step())
            return std::nullopt;
        const auto optionalInt = [&](int column) -> std::optional<int> {
            return s.isNull(column) ? std::nullopt : std::optional<int>(int(s.integer(column)));
        };
        const auto optionalReal = [&](int column) -> std::optional<double> {
            return s.isNull(column) ? std::nullopt : std::optional<double>(s.real(column));
        };
        // For times where zero or less stands for "not yet", so only a positive value becomes a
        // date.
        const auto laterDate = [&](int column) -> std::optional<QDateTime> {
            return s.real(column) > 0 ? std::optional<QDateTime>(dateFromSeconds(s.real(column))) : std::nullopt;
        };
        IndexedImage row;
        row.id = s.integer(0);
        row.path = s.optionalText(1).value_or(path);
        row.rootPath = s.text(2);
        row.mountPoint = s.text(3);
        row.available = s.integer(4) != 0;
        row.name = s.text(5);
        row.stem = s.text(6);
        row.ext = s.text(7);
        row.kind = s.text(8);
        row.fileMTime = s.real(9);
        row.fileSize = s.integer(10);
        row.sidecarMTime = s.real(11);
        // Only NULL means no capture date here, unlike in laterDate: zero and negative seconds are
        // kept as dates.
        if (!s.isNull(12))
            row.captureDate = dateFromSeconds(s.real(12));
        row.year = optionalInt(13);
        row.month = optionalInt(14);
        row.hour = optionalInt(15);
        row.cameraMake = s.optionalText(16);
        row.cameraModel = s.optionalText(17);
        row.lens = s.optionalText(18);
        if (!s.isNull(19))
            row.iso = s.integer(19);
        row.aperture = optionalReal(20);
        row.shutter = s.optionalText(21);
        row.focalMM = optionalReal(22);
        row.width = s.integer(23);
        row.height = s.integer(24);
        row.orientation = int(s.integer(25));
        row.rating = int(s.integer(26));
        row.label = s.optionalText(27);
        row.keywordsText = s.text(28);
        row.stages = int(s.integer(29));
        row.indexedAt = laterDate(30);
        row.error = s.optionalText(31);
        row.visionText = s.text(32);
        row.ocrText = s.text(33);
        row.faceCount = int(s.integer(34));
        row.visionVersion = int(s.integer(35));
        row.visionAt = laterDate(36);
        row.visionError = s.optionalText(37);
        // The query selects the IS NOT NULL test, 0 or 1, so the print itself is not returned with
        // the row.
        row.hasFeaturePrint = s.integer(38) != 0;
        row.visionDevice = s.text(39);
        return row;
    });
}

namespace {

// Expects label, confidence, source and exported_at in that order. A NULL source is reported as
// "vision", and exportedAt stays unset unless the stored time is positive.
SearchIndex::VisionTag tagOf(const Statement &row)
{
    SearchIndex::VisionTag tag { row.text(0), row.real(1), row.optionalText(2).value_or(QStringLiteral("vision")), {} };
    if (row.real(3) > 0)
        tag.exportedAt = dateFromSeconds(row.real(3));
    return tag;
}

} // namespace

// Covers tags of every source, highest confidence first; an id without tags gives an empty list.
QList<SearchIndex::VisionTag> SearchIndex::tags(qint64 imageId) const
{
    return enter([&] {
        QList<VisionTag> result;
        Statement select(m_db,
            "SELECT label, confidence, source, exported_at FROM tags\nWHERE image_id = ? ORDER BY confidence DESC");
        select.bindInt(1, imageId);
        while (select.step())
            result.append(tagOf(select));
        return result;
    });
}

// One prepared statement serves all the paths. A path that is unknown or has no vision tags gets
// no entry in the hash, so callers can't tell the two apart.
QHash<QString, QList<SearchIndex::VisionTag>> SearchIndex::visionTagsByPath(const QStringList &paths) const
{
    return enter([&] {
        QHash<QString, QList<VisionTag>> result;
        Statement select(m_db,
            "SELECT t.label, t.confidence, t.source, t.exported_at FROM tags t\n"
            "WHERE t.image_id = (SELECT id FROM images WHERE path = ?)\n  AND t.source = 'vision'\n"
            "ORDER BY t.confidence DESC");
        if (!select)
            return result;
        for (const QString &path : paths) {
            select.bindText(1, path);
            QList<VisionTag> tags;
            while (select.step())
                tags.append(tagOf(select));
            // SQLite refuses new bindings on a stepped statement until it is reset, so without
            // this the next path could not be bound.
            sqlite3_reset(*select);
            if (!tags.isEmpty())
                result.insert(path, tags);
        }
        return result;
    });
}

QStringList SearchIndex::distinctValues(const QString &column) const
{
    // The column becomes part of the statement's text, so only these names are accepted.
    static const QHash<QString, const char *> statements {
        { QStringLiteral("camera_make"),
            "SELECT DISTINCT camera_make FROM images WHERE camera_make IS NOT NULL AND camera_make != '' LIMIT 4000" },
        { QStringLiteral("camera_model"),
            "SELECT DISTINCT camera_model FROM images WHERE camera_model IS NOT NULL AND camera_model != '' LIMIT "
            "4000" },
        { QStringLiteral("lens"), "SELECT DISTINCT lens FROM images WHERE lens IS NOT NULL AND lens != '' LIMIT 4000" },
        { QStringLiteral("ext"), "SELECT DISTINCT ext FROM images WHERE ext IS NOT NULL AND ext != '' LIMIT 4000" },
        { QStringLiteral("kind"), "SELECT DISTINCT kind FROM images WHERE kind IS NOT NULL AND kind != '' LIMIT 4000" },
        { QStringLiteral("label"),
            "SELECT DISTINCT label FROM images WHERE label IS NOT NULL AND label != '' LIMIT 4000" },
    };
    // A name not in the table gives a null pointer, and the method returns before touching the
    // database.
    const char *sql = statements.value(column);
    if (!sql)
        return {};
    // The statement must be prepared on m_readDb, the connection that goes with read(). With no
    // ORDER BY, which values survive the cap of 4000 is up to SQLite.
    return read([&] {
        QStringList values;
        Statement select(m_readDb, sql);
        while (select.step())
            values.append(select.text(0));
        return values;
    });
}

// Labels are ranked by how many tag rows carry them, with ties in label order. Empty labels are
// dropped after the LIMIT, so the list can be shorter than asked for.
QStringList SearchIndex::topVisionLabels(int limit) const
{
    return enter([&] {
        QStringList labels;
        Statement select(m_db,
            "SELECT label, COUNT(*) AS n FROM tags WHERE source = 'vision'\n"
            "GROUP BY label ORDER BY n DESC, label ASC LIMIT ?");
        // Zero or a negative limit becomes 1; SQLite would take a negative one as unlimited.
        select.bindInt(1, std::max(limit, 1));
        while (select.step()) {
            const QString label = select.text(0);
            if (!label.isEmpty())
                labels.append(label);
        }
        return labels;
    });
}

// A label without a text in this language is absent from the result. If a label occurs twice, the
// row read last wins.
QHash<QString, QString> SearchIndex::tagNames(const QString &language) const
{
    return enter([&] {
        QHash<QString, QString> names;
        Statement select(m_db, "SELECT label, text FROM tag_names WHERE lang = ?");
        select.bindText(1, language);
        while (select.step()) {
            if (!select.isNull(0) && !select.isNull(1))
                names.insert(select.text(0), select.text(1));
        }
        return names;
    });
}

// Does not call enter() itself, so it is for code already running inside it; others use
// featurePrint(). An empty blob gives an empty array, which differs from the nullopt for NULL or a
// value of another type.
std::optional<QByteArray> SearchIndex::featurePrintOnQueue(const QString &path) const
{
    Statement select(m_db, "SELECT feature_print FROM images WHERE path = ?");
    select.bindText(1, path);
    if (!select.step() || sqlite3_column_type(*select, 0) != SQLITE_BLOB)
        return std::nullopt;
    // Copies the bytes, because SQLite's pointer is valid only until the statement is stepped,
    // reset or finalized.
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(*select, 0)), sqlite3_column_bytes(*select, 0));
}

std::optional<QByteArray> SearchIndex::featurePrint(const QString &path) const
{
    return enter([&] { return featurePrintOnQueue(path); });
}

// Pages by id instead of by offset: afterId is exclusive, and the caller passes the last id it
// received. Prints are packed into one buffer, with ends holding the offset after each: prints of
// 8 and 12 bytes give ends 8 and 20, so the second occupies bytes 8 to 19.
SearchIndex::PrintPage SearchIndex::featurePrintPage(qint64 afterId, int limit) const
{
    return enter([&] {
        PrintPage page;
        // "+available" keeps the planner on the id range: through the index on available it would
        // read and sort every available row, feature prints included, for each page of 500.
        Statement select(m_db,
            "SELECT id, path, feature_print FROM images\nWHERE id > ? AND +available = 1 AND feature_print IS NOT NULL\n"
            "ORDER BY id LIMIT ?");
        select.bindInt(1, afterId);
        select.bindInt(2, limit);
        page.ids.reserve(limit);
        page.paths.reserve(limit);
        page.ends.reserve(limit);
        while (select.step()) {
            if (sqlite3_column_type(*select, 2) != SQLITE_BLOB)
                continue;
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(*select, 2));
            const int bytes = sqlite3_column_bytes(*select, 2);
            // Sizes the buffer as if all prints were as long as the first: 500 rows of 1000 bytes
            // reserve 500000. Longer ones still fit, at the cost of a reallocation. The cast keeps
            // the product out of int range limits.
            if (page.prints.isEmpty())
                page.prints.reserve(qsizetype(limit) * bytes);
            page.ids.append(select.integer(0));
            page.paths.append(select.text(1));
            page.prints.append(blob, bytes);
            page.ends.append(page.prints.size());
        }
        return page;
    });
}

// Smaller distances rank first. Without a stored reference print or a distance function the result
// is empty. Each page is its own enter() call, so the scan does not hold one call open for its
// whole length.
QList<std::pair<QString, float>> SearchIndex::similarByFeaturePrint(
    const QString &referencePath, int limit, const PrintDistance &distance) const
{
    const std::optional<QByteArray> reference = featurePrint(referencePath);
    if (!reference || !distance)
        return {};
    // Candidates by their distance and the order they were read in, which is id order.
    QStringList paths;
    std::vector<std::pair<float, qsizetype>> found;
    int examined = 0;
    qint64 lastId = 0;
    // Checked between pages only, so the total can run past the cap: 60 full pages that include
    // the reference's row leave 29999 examined, and one more page brings it to as many as 30499.
    while (examined < kSimilarCandidates) {
        const PrintPage page = featurePrintPage(lastId, kSimilarPage);
        // Must precede ids.last(), which needs at least one element.
        if (page.isEmpty())
            break;
        lastId = page.ids.last();
        for (qsizetype row = 0; row < page.size(); ++row) {
            if (page.paths[row] == referencePath)
                continue;
            ++examined;
            if (const std::optional<float> d = distance(*reference, page.print(row))) {
                // The size before the append is the index the path is about to take, so the two
                // lines must stay in this order.
                found.emplace_back(*d, paths.size());
                paths.append(page.paths[row]);
            }
        }
        if (page.size() < kSimilarPage)
            break;
    }
    // Only the nearest are ordered; equal distances keep id order.
    const auto kept = std::min(found.size(), size_t(std::max(limit, 0)));
    // Pairs compare by distance, then by index. With limit 2, (0.4, 0), (0.1, 1) and (0.4, 2) give
    // (0.1, 1) and (0.4, 0). Sorting indices leaves the path strings where they are.
    std::partial_sort(found.begin(), found.begin() + qsizetype(kept), found.end());
    QList<std::pair<QString, float>> pairs;
    pairs.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i)
        pairs.append({ paths[found[i].second], found[i].first });
    return pairs;
}

// Counts unavailable rows too. Zero can mean an empty table or a query that failed.
qsizetype SearchIndex::rowCount() const
{
    return enter([&]() -> qsizetype {
        Statement count(m_db, "SELECT COUNT(*) FROM images");
        return count.step() ? count.integer(0) : 0;
    });
}

} // namespace fq
