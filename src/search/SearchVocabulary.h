// The words of the search database's full-text index, read whole once and kept until the database
// changes: looking for the words that contain a typed word otherwise reads the entire index each
// time, which for a word in no row is most of a search that finds nothing.
#pragma once

#include <QtCore/QStringList>

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace fq {

class SearchVocabulary
{
public:
    // `db` holds the vocabulary table `table` (an fts5vocab table of the index, in "row" form),
    // read again whenever another connection has committed since the last reading.
    SearchVocabulary(sqlite3 *db, std::string table);

    // The index's words that contain `word` byte for byte, in the index's order, at most `limit`;
    // nothing when the vocabulary cannot be read.
    std::optional<QStringList> wordsContaining(std::string_view word, int limit);

    // How often the vocabulary was read whole.
    int readings() const { return m_readings; }

private:
    bool isCurrent() const;
    bool read();

    sqlite3 *m_db;
    std::string m_table;
    std::string m_words; // each word followed by a line feed, which no word holds
    std::optional<qint64> m_version;
    int m_readings = 0;
};

} // namespace fq
