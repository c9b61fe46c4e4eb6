// The small readers of a typed search: the tokenizer, ratings, ISO speeds, the camera and lens
// names the index knows, and what a free word becomes.
#pragma once

#include "browser/SearchQuery.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace fq {

class SearchIndex;
class WordStemmer;

// Lower-cased pieces of the text between white space, "," and ";", trimmed of brackets, quotes,
// "!" and "?"; no empty one.
QStringList tokenizeQuery(const QString &text);

// A minimum rating 1 to 5 ("★★★", "4+", "≥3", "3 stelle"); sets consumed to 2 when it read `next`.
std::optional<int> parseRating(const QString &token, const std::optional<QString> &next, int &consumed);
// An ISO speed 1 to 1000000 ("iso400", "iso 400").
std::optional<qint64> parseISO(const QString &token, const std::optional<QString> &next, int &consumed);
QString orientationLabel(SearchOrientation orientation);

// Number readers of typed text: locale-free, the whole text or nothing. An integer is an optional
// "+" or "-" and ASCII digits; a double adds a decimal point and an exponent.
std::optional<qint64> readInteger(const QString &text);
std::optional<double> readDouble(const QString &text);
// Spaces and tabs trimmed from both ends (line breaks kept).
QString trimmedBlanks(const QString &text);
// User-perceived characters, not UTF-16 units.
qsizetype graphemeCount(const QString &text);

// The search word stored for a free token: the token, or its leading part shared with the stemmer's
// base form when that part is longer than 2 characters.
QString lemmaStem(const QString &token, const WordStemmer &stemmer);
// Holds "_" or ".", or both a letter and a number.
bool looksLikeFileName(const QString &token);
// Holds a letter or a number: a word the full-text index can match at all.
bool hasWordCharacter(const QString &token);

// The lower-cased camera models, makes and lenses the index knows, read again at most once a minute
// while there are any, and at the next query after invalidate(). Thread-safe; reads the index from
// outside its queue.
class EquipmentNames
{
public:
    static constexpr auto lifetime = std::chrono::seconds(60);
    using Source = std::function<QStringList(const QString &column)>;

    static EquipmentNames &shared();
    explicit EquipmentNames(Source source);
    // Over an index's distinct values.
    static Source indexSource(SearchIndex &index);

    QStringList names();
    // The next names() reads the index again (the indexer changed the rows the names come from).
    void invalidate();

private:
    Source m_source;
    std::mutex m_mutex;
    QStringList m_names;
    std::optional<Clock::TimePoint> m_refreshed;
};

} // namespace fq
