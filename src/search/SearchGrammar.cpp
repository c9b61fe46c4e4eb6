// The search field's grammar; see SearchGrammar.h.
#include "search/SearchGrammar.h"

#include "search/SearchWordStemmer.h"
#include "search/SearchWords.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QSet>

namespace fq {

namespace {

QString trQuery(const char *source)
{
    return QCoreApplication::translate("SearchQuery", source);
}

// printf's "%g": six significant digits, no trailing zeros.
QString generalFormat(double value)
{
    return QString::asprintf("%g", value);
}

// A word table: each value with its words.
template <class T> QHash<QString, T> wordTable(std::initializer_list<std::pair<T, std::initializer_list<const char *>>> rows)
{
    QHash<QString, T> table;
    for (const auto &[value, words] : rows) {
        // Each word becomes a key of its own; a word listed under two values would keep the later
        // one.
        for (const char *word : words)
            table.insert(QString::fromUtf8(word), value);
    }
    return table;
}

// Looked up by the whole token and in lower case, so each inflected form needs its own entry
// ("rosso", "rossa").
const QHash<QString, XMPColorLabel> &colorLabelWords()
{
    static const QHash<QString, XMPColorLabel> words = wordTable<XMPColorLabel>({
        { XMPColorLabel::Red, { "red", "rosso", "rossa", "rosse", "rossi" } },
        { XMPColorLabel::Yellow, { "yellow", "giallo", "gialla", "gialli", "gialle" } },
        { XMPColorLabel::Green, { "green", "verde", "verdi" } },
        { XMPColorLabel::Blue, { "blue", "blu", "azzurro", "azzurra" } },
        { XMPColorLabel::Purple, { "purple", "viola", "violet", "porpora" } },
    });
    return words;
}

const QHash<QString, SearchOrientation> &orientationWords()
{
    static const QHash<QString, SearchOrientation> words = wordTable<SearchOrientation>({
        { SearchOrientation::Portrait, { "verticale", "verticali", "portrait", "vertical" } },
        { SearchOrientation::Landscape, { "orizzontale", "orizzontali", "landscape", "horizontal" } },
        { SearchOrientation::Square, { "quadrata", "quadrate", "quadrato", "square" } },
    });
    return words;
}

const QHash<QString, SearchKind> &kindWords()
{
    static const QHash<QString, SearchKind> words = wordTable<SearchKind>({
        { SearchKind::Raw, { "raw", "grezzo", "grezzi" } },
        { SearchKind::Jpeg, { "jpeg", "jpg" } },
        { SearchKind::Png, { "png" } },
        { SearchKind::Tiff, { "tiff", "tif" } },
        { SearchKind::Heic, { "heic", "heif" } },
        { SearchKind::Psd, { "psd", "photoshop" } },
        { SearchKind::Document, { "pdf", "svg", "eps", "documento", "documenti", "document", "documents" } },
    });
    return words;
}

// Takes two tokens joined by one blank, the way recognise() puts them together.
bool isTextPhrase(const QString &phrase)
{
    static const QSet<QString> phrases { QStringLiteral("con testo"), QStringLiteral("con scritte"),
        QStringLiteral("with text"), QStringLiteral("with writing") };
    return phrases.contains(phrase);
}

bool isPeopleWord(const QString &token)
{
    static const QSet<QString> words { QStringLiteral("persone"), QStringLiteral("persona"), QStringLiteral("people"),
        QStringLiteral("volti"), QStringLiteral("volto"), QStringLiteral("visi"), QStringLiteral("faces"),
        QStringLiteral("face") };
    return words.contains(token);
}

// "f/1,4" loses its "f/" and gets a decimal point, giving 1.4; "f8" gives 8. A word such as "foto"
// also starts with f, but its rest is no number, so it stays free for the later recognisers.
std::optional<double> parseAperture(const QString &token)
{
    QString rest;
    if (token.startsWith(QStringLiteral("f/")))
        rest = token.mid(2);
    else if (token.startsWith(u'f'))
        rest = token.mid(1);
    else
        return std::nullopt;
    const std::optional<double> value = readDouble(rest.replace(u',', u'.'));
    // Written as a negated "inside the range" so that a NaN, which fails both comparisons, is
    // refused as well. "f100" is refused too and can still end up as a search word.
    if (!value || !(*value >= 0.7 && *value <= 64))
        return std::nullopt;
    return value;
}

// "85mm" gives 85 and "10,5mm" gives 10.5. The unit is required, since a bare number could be a
// year, a rating or part of a name.
std::optional<double> parseFocalLength(const QString &token)
{
    if (!token.endsWith(QStringLiteral("mm")))
        return std::nullopt;
    const std::optional<double> value = readDouble(token.chopped(2).replace(u',', u'.'));
    // The same negated form as for the aperture: NaN and lengths outside 4 to 2000 are refused.
    if (!value || !(*value >= 4 && *value <= 2000))
        return std::nullopt;
    return value;
}

// Cameras use values between the full stops, so a typed ISO stands for its neighbourhood: 400
// gives 300 to 536, which takes in 320 and 500 but leaves out 200 and 800.
std::pair<qint64, qint64> isoRangeOf(qint64 iso)
{
    qint64 lower = qint64(double(iso) * 0.75);
    qint64 upper = qint64(double(iso) * 1.34);
    // For zero or negative input both ends come out as 0, so the range is never negative or
    // reversed.
    lower = std::max<qint64>(lower, 0);
    upper = std::max(upper, lower);
    return { lower, upper };
}

// The walk's state: the query being built and the dates gathered so far.
struct Reading {
    SearchQuery query;
    std::optional<QDateTime> dateStart, dateEnd;
    bool firstRating = true;
    QStringList leftovers;

    // Keeps one span from the earliest start to the latest end, not a list of dates. The years
    // 2018 and 2020 typed side by side give 1 January 2018 to 1 January 2021, with 2019 inside.
    void widen(const SearchDateRange &range)
    {
        dateStart = dateStart ? std::min(*dateStart, range.first) : range.first;
        dateEnd = dateEnd ? std::max(*dateEnd, range.second) : range.second;
    }
};

// A date that names its day, starting at the token: its day joins the dates; the tokens read, or
// 0. Tried before every other reader: its forms start with a weekday, a day number, a month name
// or a numeric date, none of which another reader takes with the tokens after it.
int readDayDate(Reading &r, const QStringList &tokens, qsizetype position, const SearchCalendar &calendar)
{
    const std::optional<DayDate> day = parseDayDate(tokens, position, calendar);
    if (!day)
        return 0;
    // A date that was read but yields no range adds nothing to the query; its tokens still count
    // as read, so they don't turn into search words.
    if (const auto range = dayRange(day->date, calendar)) {
        r.widen(*range);
        r.query.explanation.append(QLocale().toString(day->date, QStringLiteral("d MMMM yyyy")));
    }
    return day->consumed;
}

// Offers one token to the recognisers in their order; false when none took it.
bool recognise(Reading &r, const QString &token, const std::optional<QString> &next, int &consumed,
    const SearchGrammarContext &context)
{
    // The order below decides what an ambiguous token means: the first recogniser that takes it
    // wins. One that uses the following token too leaves 2 in `consumed`, otherwise the caller's 1
    // stands. For label, orientation, time of day, ISO, aperture and focal length, a later token
    // replaces an earlier one.
    SearchQuery &q = r.query;
    const SearchCalendar &calendar = context.calendar;
    if (const auto rating = parseRating(token, next, consumed)) {
        // Of several ratings the highest stays: 3 and then 4 gives 4, and so does 4 and then 3.
        q.minRating = r.firstRating ? *rating : std::max(*rating, q.minRating.value_or(0));
        r.firstRating = false;
        q.explanation.append(trQuery("rating %1+").arg(*rating));
        return true;
    }
    if (const auto it = colorLabelWords().constFind(token); it != colorLabelWords().cend()) {
        q.colorLabel = *it;
        q.explanation.append(trQuery("label %1").arg(rawValue(*it)));
        return true;
    }
    if (const auto it = orientationWords().constFind(token); it != orientationWords().cend()) {
        q.orientation = *it;
        q.explanation.append(orientationLabel(*it));
        return true;
    }
    // Needs both tokens at once: "con" or "with" without its partner falls through to the
    // recognisers below.
    if (next && isTextPhrase(token + u' ' + *next)) {
        q.hasText = true;
        q.explanation.append(trQuery("with text (OCR)"));
        consumed = 2;
        return true;
    }
    if (token == QStringLiteral("ocr")) {
        q.hasText = true;
        q.explanation.append(trQuery("with text (OCR)"));
        return true;
    }
    if (isPeopleWord(token)) {
        q.hasFaces = true;
        q.explanation.append(trQuery("with people"));
        return true;
    }
    if (const auto span = timeOfDaySpan(token)) {
        q.hourRange = *span;
        q.explanation.append(trQuery("time of day: %1").arg(token));
        return true;
    }
    if (const auto relative = relativeDateRange(token, next, consumed, calendar)) {
        r.widen(relative->range);
        q.explanation.append(relative->label);
        return true;
    }
    // A month takes the year that follows it, as in "luglio 2019", and otherwise a default year
    // worked out from the calendar. A day in front of the month never gets here, because
    // readDayDate() has already had its turn.
    if (const auto month = monthNumber(token)) {
        std::optional<int> year = next ? parseYear(*next, calendar) : std::nullopt;
        if (year)
            consumed = 2;
        else
            year = defaultYearForMonth(*month, calendar);
        if (const auto range = monthRange(*month, *year, calendar)) {
            r.widen(*range);
            q.explanation.append(token + u' ' + QString::number(*year));
        }
        // True even without a range: the token was understood as a month and must not be searched
        // as text.
        return true;
    }
    if (const auto years = parseYearRange(token, calendar)) {
        // The end is the first day after the last year, so 2018 to 2020 runs from 1 January 2018
        // to 1 January 2021 and holds all of 2020.
        const auto from = firstDayOfMonth(years->first, 1, calendar);
        const auto to = firstDayOfMonth(years->second + 1, 1, calendar);
        if (from && to) {
            r.widen({ *from, *to });
            q.explanation.append(QString::number(years->first) + QChar(0x2013) + QString::number(years->second));
        }
        return true;
    }
    if (const auto year = parseYear(token, calendar)) {
        // A year written before a month name is that month's year: "2019 luglio" is July 2019.
        if (const auto month = next ? monthNumber(*next) : std::nullopt) {
            // The month token is used up here; left over, it would be read again on its own and
            // widen the dates with its default year.
            consumed = 2;
            if (const auto range = monthRange(*month, *year, calendar)) {
                r.widen(*range);
                q.explanation.append(*next + u' ' + QString::number(*year));
            }
            return true;
        }
        const auto from = firstDayOfMonth(*year, 1, calendar);
        const auto to = firstDayOfMonth(*year + 1, 1, calendar);
        if (from && to) {
            r.widen({ *from, *to });
            q.explanation.append(QString::number(*year));
        }
        return true;
    }
    if (const auto iso = parseISO(token, next, consumed)) {
        q.isoRange = isoRangeOf(*iso);
        q.explanation.append(trQuery("ISO ~%1").arg(*iso));
        return true;
    }
    if (const auto aperture = parseAperture(token)) {
        q.aperture = *aperture;
        q.explanation.append(QStringLiteral("f/") + generalFormat(*aperture));
        return true;
    }
    if (const auto focal = parseFocalLength(token)) {
        q.focalMM = *focal;
        q.explanation.append(generalFormat(*focal) + QStringLiteral("mm"));
        return true;
    }
    if (const auto it = kindWords().constFind(token); it != kindWords().cend()) {
        // "jpg jpeg" names one kind twice, and it is listed once.
        if (!q.kinds.contains(*it))
            q.kinds.append(*it);
        q.explanation.append(trQuery("format %1").arg(token));
        return true;
    }
    // A single raw extension narrows the search to that extension, whereas the word "raw" sets the
    // whole kind above.
    if (rawExtensions().contains(token) || unsupportedRawExtensions().contains(token)) {
        q.extensions.append(token);
        q.explanation.append(trQuery("format %1").arg(token));
        return true;
    }
    // Last because it is the loosest test: the token only has to occur somewhere inside a camera
    // or lens name. Shorter tokens would be found in far too many names. The list is fetched only
    // for tokens that get this far.
    if (graphemeCount(token) >= 3 && context.equipmentNames) {
        const QStringList names = context.equipmentNames();
        const bool known = std::any_of(
            names.cbegin(), names.cend(), [&](const QString &name) { return name.contains(token); });
        if (known) {
            // Several matching tokens are gathered into one text joined by blanks, in the order
            // typed.
            q.cameraOrLens = q.cameraOrLens ? *q.cameraOrLens + u' ' + token : token;
            q.explanation.append(trQuery("camera/lens \u201C%1\u201D").arg(token));
            return true;
        }
    }
    return false;
}

} // namespace

SearchGrammarContext SearchGrammarContext::current()
{
    // The names are behind a function, so they are asked for when a token needs them and not each
    // time a context is made.
    return { SearchCalendar::current(), [] { return EquipmentNames::shared().names(); }, WordStemmer::snowball() };
}

SearchQuery parseSearchText(const QString &text)
{
    return parseSearchText(text, SearchGrammarContext::current());
}

// Walks the tokens from left to right. At each position a full date is tried first, then
// recognise(); what neither takes is kept aside. Only after the walk are the gathered dates turned
// into one range and the leftovers into search terms, because both depend on the whole text.
SearchQuery parseSearchText(const QString &text, const SearchGrammarContext &context)
{
    Reading r;
    r.query.rawText = text;
    const QStringList tokens = tokenizeQuery(text);
    for (qsizetype position = 0; position < tokens.size();) {
        if (const int read = readDayDate(r, tokens, position, context.calendar)) {
            position += read;
            continue;
        }
        // Stays 1 unless a recogniser also uses the next token, so the walk always moves forward
        // and ends.
        int consumed = 1;
        const QString &token = tokens[position];
        const std::optional<QString> next
            = position + 1 < tokens.size() ? std::optional<QString>(tokens[position + 1]) : std::nullopt;
        if (!recognise(r, token, next, consumed, context))
            r.leftovers.append(token);
        position += consumed;
    }
    SearchQuery &q = r.query;
    // The range is set only when its start lies before its end; without any date it stays unset
    // and does not restrict the search.
    if (r.dateStart && r.dateEnd && *r.dateStart < *r.dateEnd)
        q.dateRange = std::pair { *r.dateStart, *r.dateEnd };
    for (const QString &word : r.leftovers) {
        // A word of signs alone ("&", "-", "…") holds nothing the index could match, and as one
        // more AND it would make the whole search find nothing.
        if (!hasWordCharacter(word))
            continue;
        // Without a stemmer the word itself serves as the term.
        const QString stem = context.stemmer ? lemmaStem(word, *context.stemmer) : word;
        // Decided on the word as typed, since stemming may change its ending.
        if (looksLikeFileName(word)) {
            q.fileNameTerms.append(stem);
        } else {
            q.terms.append(stem);
            q.typedTerms.append(word);
        }
    }
    // The line tells what was typed; the stems are the index's business.
    if (!q.terms.isEmpty() || !q.fileNameTerms.isEmpty())
        q.explanation.append(trQuery("text: %1").arg((q.typedTerms + q.fileNameTerms).join(QStringLiteral(", "))));
    return q;
}

} // namespace fq
