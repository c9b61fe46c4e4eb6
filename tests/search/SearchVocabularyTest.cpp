// The kept vocabulary of a full-text index against the statement it stands for, and when it is
// read again.
#include "search/SearchVocabulary.h"

#include "SearchTestDatabase.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

class SearchVocabularyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_writer = std::make_unique<RawDatabase>(path());
        m_writer->execute("PRAGMA journal_mode=WAL");
        m_writer->execute("CREATE VIRTUAL TABLE fts USING fts5(a, b, tokenize='unicode61 remove_diacritics 2')");
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path()).constData(), &m_reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(m_reader, "CREATE VIRTUAL TABLE temp.v USING fts5vocab(main, fts, row)", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(m_reader); }
    QString path() const { return m_dir.filePath(QStringLiteral("index.sqlite")); }

    // What the index answered before the words were kept.
    QStringList bySql(const char *word, int limit)
    {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(m_reader, "SELECT term FROM temp.v WHERE instr(term, ?) > 0 LIMIT ?", -1, &select, nullptr);
        sqlite3_bind_text(select, 1, word, -1, SQLITE_STATIC);
        sqlite3_bind_int(select, 2, limit);
        QStringList terms;
        while (sqlite3_step(select) == SQLITE_ROW)
            terms.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0))));
        sqlite3_finalize(select);
        return terms;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<RawDatabase> m_writer;
    sqlite3 *m_reader = nullptr;
};

TEST_F(SearchVocabularyTest, FindsTheWordsThatContainAWordInTheIndexsOrder)
{
    m_writer->execute("INSERT INTO fts(a, b) VALUES ('Zebra crossing', 'IMG_0001'), ('Ebro delta', 'zebras'),"
                      " ('Café crème', 'a b'), ('aaa aab', 'baa 2024 120')");
    SearchVocabulary vocabulary(m_reader, "temp.v");
    const struct {
        const char *word;
        int limit;
    } cases[] = {
        { "ebr", 10 }, // inside words and at their start, with the words of both columns
        { "a", 10 }, { "a", 3 }, // the limit keeps the first words
        { "zebra", 10 }, { "0001", 10 }, { "20", 10 },
        { "cafe", 10 }, // as the tokenizer keeps it, without its diacritics
        { "e c", 10 }, // across two words: never one word
        { "zz", 10 }, // no word
        { "crossing", 10 }, { "crossings", 10 }, // longer than the only word that starts so
        { "g", 10 }, // the last letter of a word
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.word) + " / " + std::to_string(c.limit));
        EXPECT_EQ(vocabulary.wordsContaining(c.word, c.limit), std::optional(bySql(c.word, c.limit)));
    }
    EXPECT_EQ(vocabulary.wordsContaining("ebr", 10), std::optional(QStringList { "ebro", "zebra", "zebras" }));
}

TEST_F(SearchVocabularyTest, IsReadAgainOnlyAfterAnotherConnectionCommits)
{
    m_writer->execute("INSERT INTO fts(a, b) VALUES ('dog', 'park')");
    SearchVocabulary vocabulary(m_reader, "temp.v");
    EXPECT_EQ(vocabulary.wordsContaining("ebr", 10), std::optional(QStringList {}));
    EXPECT_EQ(vocabulary.wordsContaining("ar", 10), std::optional(QStringList { "park" }));
    EXPECT_EQ(vocabulary.readings(), 1) << "an unchanged index is read once";

    m_writer->execute("INSERT INTO fts(a, b) VALUES ('zebra', '')");
    EXPECT_EQ(vocabulary.wordsContaining("ebr", 10), std::optional(QStringList { "zebra" }));
    m_writer->execute("DELETE FROM fts WHERE a = 'dog'");
    EXPECT_EQ(vocabulary.wordsContaining("ar", 10), std::optional(QStringList {}));
    EXPECT_EQ(vocabulary.readings(), 3);
}

TEST_F(SearchVocabularyTest, AnUnreadableVocabularyAnswersNothing)
{
    SearchVocabulary vocabulary(m_reader, "temp.missing");
    EXPECT_EQ(vocabulary.wordsContaining("a", 10), std::nullopt);
    EXPECT_EQ(vocabulary.readings(), 0);
}

} // namespace
} // namespace fq
