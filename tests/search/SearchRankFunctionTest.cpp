// The ranked search's own score against FTS5's bm25, which it stands for: the same numbers, bit
// for bit, whatever the query, the weights and the rows' lengths.
#include "search/SearchIndexSql.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <random>

namespace fq::searchsql {
namespace {

class SearchRankFunctionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        ASSERT_TRUE(addRankFunction(m_db));
        execute("CREATE VIRTUAL TABLE fts USING fts5(name, keywords, notes, tokenize='unicode61 remove_diacritics 2')");
        // Rows of many lengths, a few of them past 127 tokens in a column (a length of two bytes
        // in the row's size record) and one with an empty column.
        std::mt19937 random(3);
        const QStringList words = { "beach", "dog", "mare", "città", "snow", "party", "tramonto", "img" };
        for (int row = 0; row < 300; ++row) {
            QStringList columns;
            for (int column = 0; column < 3; ++column) {
                const int length = row % 50 == 7 && column == 2 ? 200 + int(random() % 300) : int(random() % 9);
                QStringList text;
                for (int i = 0; i < length; ++i)
                    text.append(words[random() % words.size()]);
                columns.append(u'\'' + text.join(u' ') + u'\'');
            }
            execute(QStringLiteral("INSERT INTO fts(name, keywords, notes) VALUES (%1)").arg(columns.join(u',')).toUtf8());
        }
    }
    void TearDown() override { sqlite3_close(m_db); }

    void execute(const QByteArray &sql)
    {
        ASSERT_EQ(sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sql.constData() << ": "
                                                                                             << sqlite3_errmsg(m_db);
    }

    // rowid and score of every matching row, in rowid order; empty with the error when it failed.
    QList<std::pair<qint64, double>> scores(const QByteArray &sql, const char *match, QString *error = nullptr)
    {
        QList<std::pair<qint64, double>> rows;
        sqlite3_stmt *select = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &select, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql.constData() << ": " << sqlite3_errmsg(m_db);
            return rows;
        }
        sqlite3_bind_text(select, 1, match, -1, SQLITE_STATIC);
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(select)) == SQLITE_ROW)
            rows.append({ sqlite3_column_int64(select, 0), sqlite3_column_double(select, 1) });
        if (result != SQLITE_DONE && error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(select);
        return rows;
    }

    sqlite3 *m_db = nullptr;
};

TEST_F(SearchRankFunctionTest, ScoresEveryRowAsBm25Does)
{
    const char *queries[] = {
        "beach", // one word in every column
        "beach dog", "beach OR snow", "beach NOT dog", // two phrases, either, one without the other
        "\"beach dog\"", "tram*", "citta", // a phrase, a prefix, a word without its accent
        "keywords:mare", "{name notes}: party", "NEAR(beach snow, 2)", // columns and nearness
        "mare OR dog OR snow OR party OR img OR tramonto", // many phrases in a long row
    };
    const char *weights[] = { "", ", 10.0", ", 10.0, 8.0, 2.0", ", 1.0, 0.0, 3.5, 9.0" }; // fewer, as many and more than columns
    for (const char *query : queries) {
        for (const char *weight : weights) {
            SCOPED_TRACE(std::string(query) + " weights" + weight);
            const auto expected
                = scores(QByteArray("SELECT rowid, bm25(fts") + weight + ") FROM fts WHERE fts MATCH ? ORDER BY rowid", query);
            const auto ranked = scores(QByteArray("SELECT fts.rowid, fq_rank(fts, sizes.sz") + weight
                    + ") FROM fts LEFT JOIN fts_docsize AS sizes ON sizes.id = fts.rowid WHERE fts MATCH ? ORDER BY fts.rowid",
                query);
            ASSERT_FALSE(expected.isEmpty());
            ASSERT_EQ(ranked.size(), expected.size());
            for (qsizetype i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(ranked[i].first, expected[i].first);
                EXPECT_EQ(ranked[i].second, expected[i].second) << "row " << expected[i].first; // exact: the order rests on it
            }
        }
    }
}

TEST_F(SearchRankFunctionTest, ARowWithoutItsSizesIsMeasuredAsBm25MeasuresIt)
{
    // No record, a record cut short, and no record where the table has none.
    const auto expected = scores("SELECT rowid, bm25(fts, 2.0) FROM fts WHERE fts MATCH ? ORDER BY rowid", "snow");
    for (const char *sizes : { "NULL", "x'01'", "'text'" }) {
        SCOPED_TRACE(sizes);
        EXPECT_EQ(scores(QByteArray("SELECT rowid, fq_rank(fts, ") + sizes + ", 2.0) FROM fts WHERE fts MATCH ? ORDER BY rowid", "snow"),
            expected);
    }
    execute("DELETE FROM fts_docsize WHERE id = (SELECT min(rowid) FROM fts WHERE fts MATCH 'snow')");
    QString bm25Error;
    QString rankError;
    (void)scores("SELECT rowid, bm25(fts) FROM fts WHERE fts MATCH ?", "snow", &bm25Error);
    (void)scores("SELECT fts.rowid, fq_rank(fts, sizes.sz) FROM fts LEFT JOIN fts_docsize AS sizes ON sizes.id = fts.rowid"
                 " WHERE fts MATCH ?",
        "snow", &rankError);
    EXPECT_FALSE(bm25Error.isEmpty());
    EXPECT_EQ(rankError, bm25Error); // a damaged index is an error, never a row scored as empty
}

} // namespace
} // namespace fq::searchsql
