// The kept vocabulary of the full-text index; see SearchVocabulary.h.
#include "search/SearchVocabulary.h"

#include "platform/sqlite/SQLiteStatement.h"

namespace fq {

namespace {

// Answers which words of an index contain a given text by searching one kept string instead of the
// table. wordsContaining first has isCurrent compare SQLite's data_version with the one stored by
// the last reading, and calls read when they differ or none is stored. A failed reading leaves no
// version and no words, so the following lookup tries again.
std::optional<qint64> dataVersion(sqlite3 *db)
{
    SQLiteStatement pragma(db, "PRAGMA data_version");
    if (!pragma || sqlite3_step(pragma.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(pragma.get(), 0);
}

} // namespace

SearchVocabulary::SearchVocabulary(sqlite3 *db, std::string table)
    : m_db(db)
    , m_table(std::move(table))
{
}

bool SearchVocabulary::isCurrent() const
{
    return m_version && dataVersion(m_db) == m_version;
}

bool SearchVocabulary::read()
{
    m_version.reset();
    m_words.clear();
    // The version first: a commit made while the words are read makes the next lookup read again.
    const std::optional<qint64> version = dataVersion(m_db);
    SQLiteStatement select(m_db, ("SELECT term FROM " + m_table).c_str());
    if (!version || !select)
        return false;
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
        const auto *term = reinterpret_cast<const char *>(sqlite3_column_text(select.get(), 0));
        m_words.append(term ? term : "", std::size_t(sqlite3_column_bytes(select.get(), 0)));
        m_words.push_back('\n');
    }
    if (status != SQLITE_DONE) {
        m_words.clear();
        return false;
    }
    m_words.shrink_to_fit();
    m_version = version;
    ++m_readings;
    return true;
}

std::optional<QStringList> SearchVocabulary::wordsContaining(std::string_view word, int limit)
{
    if (!isCurrent() && !read())
        return std::nullopt;
    QStringList words;
    // An empty word would match everywhere, and one with a line feed could match across two kept
    // words.
    if (word.empty() || word.find('\n') != std::string_view::npos)
        return words;
    const std::string_view all(m_words);
    std::size_t from = 0;
    while (words.size() < limit) {
        const std::size_t at = all.find(word, from);
        if (at == std::string_view::npos)
            break;
        // With "cat" and "scatter" kept, a search for "cat" hits 0 and takes 0 to 3, then resumes
        // at 4, hits 5 and takes 4 to 11.
        const std::size_t newline = all.rfind('\n', at);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        const std::size_t end = all.find('\n', at);
        words.append(QString::fromUtf8(all.data() + begin, qsizetype(end - begin)));
        // Going on behind the line feed lists a word once, however often it holds the text.
        from = end + 1;
    }
    return words;
}

} // namespace fq
