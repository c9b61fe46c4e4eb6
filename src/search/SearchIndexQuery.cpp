// Running a parsed search against the search database: filters joined with ranked full-text
// matching, then file-name substrings, then plain matching; see SearchIndex.h.
#include "search/SearchIndex.h"
#include "search/SearchIndexSql.h"
#include "search/SearchVocabulary.h"

#include <QtCore/QElapsedTimer>

#include <algorithm>

namespace fq {

using namespace searchsql;

// The WHERE clauses of a query's filters and, in the same order, what each binds.
struct SearchIndex::Clauses {
    QStringList clauses;
    QList<std::function<void(Statement &, int &)>> binders;

    void add(const QString &clause, std::function<void(Statement &, int &)> binder = {})
    {
        clauses.append(clause);
        if (binder)
            binders.append(std::move(binder));
    }
    // Binds from the given index on; the index after the last one.
    int bind(Statement &statement, int index) const
    {
        for (const auto &binder : binders)
            binder(statement, index);
        return index;
    }
};

namespace {

// Text matched anywhere in a column, its own "%", "_" and "\" taken literally (with ESCAPE '\').
QString containsPattern(const QString &text)
{
    return u'%' + escapedLike(text) + u'%';
}

QList<SearchHit> collectHits(Statement &select)
{
    QList<SearchHit> hits;
    while (select.step()) {
        SearchHit hit { select.integer(0), select.text(1), select.real(2), {} };
        if (!select.isNull(3))
            hit.captureDate = dateFromSeconds(select.real(3));
        hits.append(std::move(hit));
    }
    return hits;
}

QByteArray joined(const QStringList &clauses)
{
    return clauses.join(QStringLiteral(" AND ")).toUtf8();
}

// The terms as typed: a stem stands for the typed word's inflections in the ranked search alone,
// while the substring branches look for what was typed.
QStringList typedTerms(const SearchQuery &query)
{
    QStringList words = query.terms;
    for (qsizetype i = 0; i < std::min(words.size(), query.typedTerms.size()); ++i)
        words[i] = query.typedTerms[i];
    return words;
}

QStringList wordsForNames(const SearchQuery &query)
{
    return query.fileNameTerms.isEmpty() ? typedTerms(query) : query.fileNameTerms;
}

// Lower case without diacritics, as the full-text index keeps its words.
QString folded(const QString &word)
{
    const QString decomposed = word.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out;
}

} // namespace

QString SearchIndex::lastBranch() const
{
    return read([&] { return m_lastBranch; });
}

QList<SearchHit> SearchIndex::search(const SearchQuery &query, int limit)
{
    return read([&]() -> QList<SearchHit> {
        if (!m_readDb)
            return {};
        QElapsedTimer timer;
        timer.start();
        Clauses c;
        c.add(QStringLiteral("images.available = 1"));
        if (query.dateRange) {
            const double from = secondsOf(query.dateRange->first);
            const double to = secondsOf(query.dateRange->second);
            c.add(QStringLiteral("images.capture_date IS NOT NULL AND images.capture_date >= ? AND images.capture_date < ?"),
                [from, to](Statement &s, int &i) {
                    s.bindDouble(i++, from);
                    s.bindDouble(i++, to);
                });
        }
        if (query.hourRange) {
            const SearchQuery::HourSpan span = *query.hourRange;
            c.add(span.to < span.from
                    ? QStringLiteral("images.hour IS NOT NULL AND (images.hour >= ? OR images.hour <= ?)")
                    : QStringLiteral("images.hour IS NOT NULL AND images.hour >= ? AND images.hour <= ?"),
                [span](Statement &s, int &i) {
                    s.bindInt(i++, span.from);
                    s.bindInt(i++, span.to);
                });
        }
        if (query.minRating) {
            const int rating = *query.minRating;
            c.add(QStringLiteral("images.rating >= ?"), [rating](Statement &s, int &i) { s.bindInt(i++, rating); });
        }
        if (query.colorLabel) {
            const QString label = rawValue(*query.colorLabel);
            c.add(QStringLiteral("images.label = ? COLLATE NOCASE"),
                [label](Statement &s, int &i) { s.bindText(i++, label); });
        }
        if (query.orientation) {
            switch (*query.orientation) {
            case SearchOrientation::Portrait:
                c.add(QStringLiteral("images.width > 0 AND images.height > images.width"));
                break;
            case SearchOrientation::Landscape:
                c.add(QStringLiteral("images.width > 0 AND images.width > images.height"));
                break;
            case SearchOrientation::Square:
                c.add(QStringLiteral("images.width > 0 AND images.width = images.height"));
                break;
            }
        }
        if (!query.kinds.isEmpty()) {
            QStringList literals; // the fixed raw values of the kinds, never typed text
            for (const SearchKind kind : query.kinds)
                literals.append(u'\'' + rawValue(kind) + u'\'');
            c.add(QStringLiteral("images.kind IN (") + literals.join(u',') + u')');
        }
        if (!query.extensions.isEmpty()) {
            QStringList marks;
            for (qsizetype i = 0; i < query.extensions.size(); ++i)
                marks.append(QStringLiteral("?"));
            const QStringList extensions = query.extensions;
            c.add(QStringLiteral("images.ext IN (") + marks.join(u',') + u')', [extensions](Statement &s, int &i) {
                for (const QString &ext : extensions)
                    s.bindText(i++, ext);
            });
        }
        if (query.isoRange) {
            const auto range = *query.isoRange;
            c.add(QStringLiteral("images.iso IS NOT NULL AND images.iso >= ? AND images.iso <= ?"),
                [range](Statement &s, int &i) {
                    s.bindInt(i++, range.first);
                    s.bindInt(i++, range.second);
                });
        }
        if (query.aperture) {
            const double f = *query.aperture;
            c.add(QStringLiteral("images.aperture IS NOT NULL AND ABS(images.aperture - ?) < 0.06"),
                [f](Statement &s, int &i) { s.bindDouble(i++, f); });
        }
        if (query.focalMM) {
            const double mm = *query.focalMM;
            c.add(QStringLiteral("images.focal_mm IS NOT NULL AND ABS(images.focal_mm - ?) < 1.5"),
                [mm](Statement &s, int &i) { s.bindDouble(i++, mm); });
        }
        if (query.hasText)
            c.add(QStringLiteral("images.ocr_text != ''"));
        if (query.hasFaces)
            c.add(QStringLiteral("images.face_count > 0"));
        if (query.cameraOrLens) {
            // Each word in the make, the model or the lens: "fujifilm x-t3" names the make and the
            // model, "x-t3 xf16-55" the model and the lens; none of them holds the whole text.
            for (const QString &word : query.cameraOrLens->split(u' ', Qt::SkipEmptyParts)) {
                const QString pattern = containsPattern(word);
                c.add(QStringLiteral("(images.camera_model LIKE ? ESCAPE '\\' OR images.lens LIKE ? ESCAPE '\\' "
                                     "OR images.camera_make LIKE ? ESCAPE '\\')"),
                    [pattern](Statement &s, int &i) {
                        for (int n = 0; n < 3; ++n)
                            s.bindText(i++, pattern);
                    });
            }
        }

        QList<SearchHit> hits;
        if (query.terms.isEmpty() && query.fileNameTerms.isEmpty()) {
            m_lastBranch = QStringLiteral("structured");
            hits = filterSearch(c, limit);
        } else {
            m_lastBranch = QStringLiteral("fts");
            hits = ftsSearch(query, c, limit);
            if (hits.isEmpty()) {
                m_lastBranch = QStringLiteral("like");
                hits = likeSearch(query, c, limit);
            }
        }
        log(QStringLiteral("🔎 index: %1 → %2 righe (%3, %4 ms, fts=%5)")
                .arg(query.summary())
                .arg(hits.size())
                .arg(m_lastBranch)
                .arg(timer.elapsed())
                .arg(m_ftsAvailable ? QStringLiteral("true") : QStringLiteral("false")));
        return hits;
    });
}

QList<SearchHit> SearchIndex::ftsSearch(const SearchQuery &query, const Clauses &clauses, int limit)
{
    const std::optional<QString> expression = m_ftsAvailable ? matchExpression(query) : std::nullopt;
    if (!expression) {
        m_lastBranch = QStringLiteral("like (no fts)");
        return likeSearch(query, clauses, limit);
    }
    // fq_rank scores as bm25 does, reading each row's length in this pass (see SearchIndexSql.h).
    const QByteArray score = m_rankFunction ? "fq_rank(fts, sizes.sz, 10.0, 8.0, 2.0, 2.0, 6.0, 4.0)"
                                            : "bm25(fts, 10.0, 8.0, 2.0, 2.0, 6.0, 4.0)";
    const QByteArray sizes = m_rankFunction ? "\nLEFT JOIN fts_docsize AS sizes ON sizes.id = fts.rowid" : "";
    const QByteArray sql = "SELECT images.id, images.path, images.file_mtime, images.capture_date,\n       " + score
        + " AS score\nFROM fts JOIN images ON images.id = fts.rowid" + sizes + "\nWHERE fts MATCH ? AND "
        + joined(clauses.clauses)
        + "\nORDER BY score ASC, COALESCE(images.capture_date, images.file_mtime) DESC\nLIMIT ?";
    Statement select(m_readDb, sql.constData());
    QList<SearchHit> hits;
    if (select) {
        select.bindText(1, *expression);
        select.bindInt(clauses.bind(select, 2), limit);
        hits = collectHits(select);
    }
    if (hits.isEmpty()) {
        m_lastBranch = QStringLiteral("stem");
        return stemSearch(query, clauses, limit);
    }
    return hits;
}

std::optional<QString> SearchIndex::matchExpression(const SearchQuery &query) const
{
    QStringList parts;
    // The stemmer of the languages searched now.
    const std::shared_ptr<const WordStemmer> stemmer = WordStemmer::snowball();
    for (qsizetype i = 0; i < query.terms.size(); ++i) {
        const QString &stem = query.terms[i];
        const QString typed = query.typedTerms.value(i, stem);
        if (typed == stem) {
            if (const QString term = SearchQuery::ftsTerm(stem); !term.isEmpty())
                parts.append(term);
            continue;
        }
        // A stem stands for the typed word's forms that the index holds, not for every word
        // that begins with it: "mario" (stem "mar") is "mario"* or "marios", never "margherita".
        QStringList forms;
        if (const QString term = SearchQuery::ftsTerm(typed); !term.isEmpty())
            forms.append(term);
        const QString foldedTyped = folded(typed);
        for (const QString &word : indexedWordsStartingWith(folded(stem))) {
            if (!word.startsWith(foldedTyped) && stemmer->inflects(word, foldedTyped))
                forms.append(u'"' + QString(word).remove(u'"') + u'"');
        }
        if (!forms.isEmpty())
            parts.append(forms.size() == 1 ? forms.first() : u'(' + forms.join(QStringLiteral(" OR ")) + u')');
    }
    for (const QString &word : query.fileNameTerms) {
        if (const QString term = SearchQuery::ftsTerm(word); !term.isEmpty())
            parts.append(term);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" AND "));
}

QStringList SearchIndex::indexedWordsStartingWith(const QString &prefix) const
{
    QStringList words;
    if (prefix.isEmpty())
        return words;
    Statement select(m_readDb, "SELECT term FROM temp.fts_vocab WHERE term >= ? AND term < ? LIMIT 500");
    if (!select)
        return words;
    select.bindText(1, prefix);
    select.bindText(2, prefix + QChar(0xFFFF));
    while (select.step())
        words.append(select.text(0));
    return words;
}

QList<SearchHit> SearchIndex::stemSearch(const SearchQuery &query, const Clauses &clauses, int limit)
{
    if (!m_ftsAvailable)
        return {};
    // A file name is matched inside the names; several typed file names are each another photo
    // ("img_0042 img_0043"), so any of them matches. Of other words the first one is tried.
    QStringList phrases;
    for (const QString &candidate : wordsForNames(query)) {
        if (candidate.size() <= 2)
            continue;
        phrases.append(u'"' + QString(candidate).remove(u'"') + u'"');
        if (query.fileNameTerms.isEmpty())
            break;
    }
    if (phrases.isEmpty())
        return {};
    const QByteArray sql = "SELECT images.id, images.path, images.file_mtime, images.capture_date\n"
                           "FROM fts_stem JOIN images ON images.id = fts_stem.rowid\nWHERE fts_stem MATCH ? AND "
        + joined(clauses.clauses) + "\nORDER BY COALESCE(images.capture_date, images.file_mtime) DESC\nLIMIT ?";
    Statement select(m_readDb, sql.constData());
    if (!select)
        return {};
    select.bindText(1, phrases.join(QStringLiteral(" OR ")));
    select.bindInt(clauses.bind(select, 2), limit);
    return collectHits(select);
}

std::optional<QStringList> SearchIndex::indexedWordsContaining(const QString &word) const
{
    // Letters and digits of ASCII alone: wherever a column holds the word, one of the column's
    // full-text words holds it too (the tokenizer only folds case and diacritics).
    if (!m_ftsAvailable || !m_vocabulary || word.isEmpty()
        || !std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); }))
        return std::nullopt;
    const std::optional<QStringList> words
        = m_vocabulary->wordsContaining(word.toLower().toStdString(), kMostWordsForPlainMatching + 1);
    if (!words)
        return std::nullopt;
    if (words->size() > kMostWordsForPlainMatching)
        return std::nullopt; // a scan of the rows costs less than so long an expression
    return words;
}

QList<SearchHit> SearchIndex::likeSearch(const SearchQuery &query, const Clauses &clauses, int limit)
{
    const QStringList words = wordsForNames(query);
    if (words.isEmpty())
        return filterSearch(clauses, limit);
    // The rows that may hold every word, from the words of the full-text index that contain it:
    // a word no indexed word contains is in no row, and the search ends without reading them.
    QStringList candidates;
    for (const QString &word : words) {
        const std::optional<QStringList> holders = indexedWordsContaining(word);
        if (!holders) {
            candidates.clear();
            break;
        }
        if (holders->isEmpty())
            return {};
        QStringList quoted;
        for (const QString &holder : *holders)
            quoted.append(u'"' + QString(holder).remove(u'"') + u'"');
        candidates.append(u'(' + quoted.join(QStringLiteral(" OR ")) + u')');
    }
    // Every word in one of the six columns, as a LIKE per column with the word's wildcards escaped
    // would find it; one call per row and word reads the row's columns once.
    QStringList all = clauses.clauses;
    for (qsizetype i = 0; i < words.size(); ++i)
        all.append(QStringLiteral("fq_contains(?, images.name, images.keywords_text, images.camera_model, images.lens,\n"
                                  "            images.vision_text, images.ocr_text)"));
    const QByteArray from = candidates.isEmpty() ? QByteArray("FROM images\nWHERE ")
                                                 : QByteArray("FROM fts JOIN images ON images.id = fts.rowid\nWHERE fts MATCH ? AND ");
    const QByteArray sql = "SELECT images.id, images.path, images.file_mtime, images.capture_date\n" + from + joined(all)
        + "\nORDER BY COALESCE(images.capture_date, images.file_mtime) DESC\nLIMIT ?";
    Statement select(m_readDb, sql.constData());
    if (!select)
        return {};
    int index = 1;
    if (!candidates.isEmpty())
        select.bindText(index++, candidates.join(QStringLiteral(" AND ")));
    index = clauses.bind(select, index);
    for (const QString &word : words)
        select.bindText(index++, word);
    select.bindInt(index, limit);
    return collectHits(select);
}

QList<SearchHit> SearchIndex::filterSearch(const Clauses &clauses, int limit)
{
    const QByteArray sql = "SELECT images.id, images.path, images.file_mtime, images.capture_date\nFROM images\nWHERE "
        + joined(clauses.clauses) + "\nORDER BY COALESCE(images.capture_date, images.file_mtime) DESC\nLIMIT ?";
    Statement select(m_readDb, sql.constData());
    if (!select)
        return {};
    select.bindInt(clauses.bind(select, 1), limit);
    return collectHits(select);
}

} // namespace fq
