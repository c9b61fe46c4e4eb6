// The small readers of a typed search; see SearchWords.h.
#include "search/SearchWords.h"

#include "search/SearchIndex.h"
#include "search/SearchWordStemmer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextBoundaryFinder>

#include <charconv>

namespace fq {

namespace {

// Splits typed search text into lower-case tokens and reads what a token can mean: a number, a
// rating, an ISO speed, a file name or a word stem. The rating and ISO parsers take a token and
// perhaps the one after it, compare against lower-case words, and rest on readInteger, which
// refuses a text that is not a number to its end. EquipmentNames adds the names found in the
// index, kept in a list behind a mutex and read again by age or after invalidate().
bool isSeparator(QChar c)
{
    return c.isSpace() || c == u',' || c == u';' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
}

bool isTrimmed(QChar c)
{
    static const QString set = QStringLiteral("()[]{}!?\"'\u00AB\u00BB");
    return set.contains(c);
}

// ASCII text of the number, or nothing when a character is not ASCII.
std::optional<std::string> asciiText(const QString &text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    // from_chars takes no "+"; the readers here accept one.
    if (out.size() > 1 && out[0] == '+' && out[1] != '-' && out[1] != '+')
        out.erase(0, 1);
    return out;
}

QString text(const char *source)
{
    return QCoreApplication::translate("SearchQuery", source);
}

} // namespace

QStringList tokenizeQuery(const QString &input)
{
    const QString lower = input.toLower();
    QStringList tokens;
    qsizetype start = 0;
    // The loop runs one step past the end, so the last piece is closed without a separator behind
    // it.
    for (qsizetype i = 0; i <= lower.size(); ++i) {
        if (i < lower.size() && !isSeparator(lower.at(i)))
            continue;
        // A decimal comma ("f/2,8", "17,5mm") belongs to its number.
        if (i < lower.size() && lower.at(i) == u',' && i > 0 && i + 1 < lower.size() && lower.at(i - 1).isDigit()
            && lower.at(i + 1).isDigit())
            continue;
        // Only the ends are trimmed: "(d'oro)!" becomes "d'oro". A piece of nothing but such
        // characters, or the gap between two separators, ends up empty and is dropped.
        qsizetype from = start, to = i;
        while (from < to && isTrimmed(lower.at(from)))
            ++from;
        while (to > from && isTrimmed(lower.at(to - 1)))
            --to;
        if (to > from)
            tokens.append(lower.mid(from, to - from));
        start = i + 1;
    }
    return tokens;
}

namespace {

// The whole text read by from_chars, or nothing.
template <class T> std::optional<T> readNumber(const QString &value)
{
    const std::optional<std::string> ascii = asciiText(value);
    if (!ascii || ascii->empty())
        return std::nullopt;
    T result {};
    const char *end = ascii->data() + ascii->size();
    const auto [ptr, error] = std::from_chars(ascii->data(), end, result);
    // "12mm" stops at the m, so ptr is not the end and the text is refused; a number too large for
    // T comes back as an error.
    if (error != std::errc() || ptr != end)
        return std::nullopt;
    return result;
}

// Whether any code point of the text passes the test.
bool anyCodePoint(const QString &text, bool (*test)(char32_t))
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (test(c))
            return true;
    }
    return false;
}

} // namespace

std::optional<qint64> readInteger(const QString &value)
{
    return readNumber<qint64>(value);
}

std::optional<double> readDouble(const QString &value)
{
    return readNumber<double>(value);
}

QString trimmedBlanks(const QString &text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

qsizetype graphemeCount(const QString &value)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    qsizetype count = 0;
    // The finder starts at 0 and returns -1 after the last boundary, so each boundary counted
    // closes one character, and an empty text gives 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// consumed is written only when a star word was read along with the number, so the caller has to
// set it beforehand. A bare "4" is no rating.
std::optional<int> parseRating(const QString &token, const std::optional<QString> &next, int &consumed)
{
    const auto inRange = [](std::optional<qint64> value) -> std::optional<int> {
        if (value && *value >= 1 && *value <= 5)
            return int(*value);
        return std::nullopt;
    };
    // Seven stars give 5. Without the emptiness test an empty token would pass, its count and size
    // both being 0.
    if (!token.isEmpty() && token.count(QChar(0x2605)) == token.size())
        return int(std::min<qsizetype>(token.size(), 5));
    if (token.endsWith(u'+')) {
        if (const auto rating = inRange(readInteger(token.chopped(1))))
            return rating;
    }
    for (const QString &prefix : { QStringLiteral("\u2265"), QStringLiteral(">="), QStringLiteral(">") }) {
        if (token.startsWith(prefix)) {
            if (const auto rating = inRange(readInteger(token.mid(prefix.size()))))
                return rating;
        }
    }
    static const QStringList starWords { QStringLiteral("stelle"), QStringLiteral("stella"), QStringLiteral("stars"),
        QStringLiteral("star"), QStringLiteral("stelline") };
    if (next && starWords.contains(*next)) {
        if (const auto rating = inRange(readInteger(token))) {
            consumed = 2;
            return rating;
        }
    }
    return std::nullopt;
}

std::optional<qint64> parseISO(const QString &token, const std::optional<QString> &next, int &consumed)
{
    const auto inRange = [](std::optional<qint64> value) -> std::optional<qint64> {
        if (value && *value >= 1 && *value <= 1000000)
            return value;
        return std::nullopt;
    };
    if (token == QStringLiteral("iso") && next) {
        if (const auto iso = inRange(readInteger(*next))) {
            consumed = 2;
            return iso;
        }
        return std::nullopt;
    }
    // "iso" with no token after it leaves an empty rest, and "isola" leaves "la": readInteger
    // refuses both.
    if (token.startsWith(QStringLiteral("iso")))
        return inRange(readInteger(token.mid(3)));
    return std::nullopt;
}

QString orientationLabel(SearchOrientation orientation)
{
    switch (orientation) {
    case SearchOrientation::Portrait: return text("portrait");
    case SearchOrientation::Landscape: return text("landscape");
    case SearchOrientation::Square: break;
    }
    return text("square");
}

QString lemmaStem(const QString &token, const WordStemmer &stemmer)
{
    if (graphemeCount(token) < 4)
        return token;
    const QString lemma = stemmer.lemma(token).toLower();
    if (lemma.isEmpty() || lemma == token)
        return token;
    // "happy" has the English stem "happi"; the two share "happ", which is returned. The result is
    // thus a beginning of the typed token even where the stem is not, as a prefix match needs.
    qsizetype common = 0;
    while (common < token.size() && common < lemma.size() && token.at(common) == lemma.at(common))
        ++common;
    // Never cut a character in two.
    if (common > 0 && common < token.size() && token.at(common).isLowSurrogate())
        --common;
    const QString stem = token.left(common);
    return graphemeCount(stem) > 2 ? stem : token;
}

bool looksLikeFileName(const QString &token)
{
    if (token.contains(u'_') || token.contains(u'.'))
        return true;
    return anyCodePoint(token, [](char32_t c) { return QChar::isLetter(c); })
        && anyCodePoint(token, [](char32_t c) { return QChar::isNumber(c); });
}

bool hasWordCharacter(const QString &token)
{
    return anyCodePoint(token, [](char32_t c) { return QChar::isLetterOrNumber(c); });
}

EquipmentNames &EquipmentNames::shared()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static EquipmentNames &names = *new EquipmentNames(indexSource(SearchIndex::shared()));
    return names;
}

EquipmentNames::EquipmentNames(Source source)
    : m_source(std::move(source))
{
}

EquipmentNames::Source EquipmentNames::indexSource(SearchIndex &index)
{
    // distinctValues takes the index's queue itself: it is called from outside it.
    return [&index](const QString &column) { return index.distinctValues(column); };
}

void EquipmentNames::invalidate()
{
    std::lock_guard lock(m_mutex);
    // Only the time is dropped. names() holds the same mutex through its whole reading, so a call
    // made meanwhile waits, then clears the time that reading has just set, and is not lost.
    m_refreshed.reset();
}

QStringList EquipmentNames::names()
{
    // Held while m_source runs: a second caller waits and then finds the fresh list. The source
    // must not call names() or invalidate() on this object, since the mutex is not recursive.
    std::lock_guard lock(m_mutex);
    const Clock::TimePoint now = Clock::now();
    // An empty list is not served from memory, so an index that has no names yet is asked again at
    // each call.
    if (m_refreshed && now - *m_refreshed < lifetime && !m_names.isEmpty())
        return m_names;
    QStringList names;
    for (const char *column : { "camera_model", "camera_make", "lens" }) {
        for (const QString &name : m_source(QString::fromLatin1(column)))
            names.append(name.toLower());
    }
    m_names = names;
    m_refreshed = now;
    return m_names;
}

} // namespace fq
