// Reading typed searches: the tokenizer and word readers, dates on a fixed clock and zone, the
// walk of the grammar, and the query's byte-exact summary and match expression.
#include "search/SearchGrammar.h"
#include "search/SearchWordStemmer.h"
#include "search/SearchWords.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Base forms from a table, so that what the grammar does with a lemma is tested apart from Snowball.
class TableStemmer final : public WordStemmer
{
public:
    explicit TableStemmer(QHash<QString, QString> table)
        : m_table(std::move(table))
    { }
    // A word that is not in the table is its own lemma.
    QString lemma(const QString &word) const override { return m_table.value(word, word); }

private:
    QHash<QString, QString> m_table;
};

// Rome is one hour ahead of UTC in winter and two in summer, so a local midnight lies on the
// previous UTC day and a reading that mixes up the two zones gives another date. The fixed zone
// also makes the results independent of the machine's own.
const QTimeZone rome("Europe/Rome");

SearchCalendar calendarAt(int year, int month, int day, int hour = 12)
{
    return { QDateTime(QDate(year, month, day), QTime(hour, 0), rome), rome };
}

// Unless a test says otherwise, now is noon on Saturday 15 March 2025. The equipment names are
// lower-case, as typed words are after tokenizing. "tramonti" gets a lemma that shares no letter
// with it, to show that such a lemma is not used.
SearchGrammarContext context(const SearchCalendar &calendar = calendarAt(2025, 3, 15),
    QStringList equipment = { "x100v", "fujifilm", "xf 35 f1.4 r" })
{
    return { calendar, [equipment] { return equipment; },
        std::make_shared<TableStemmer>(QHash<QString, QString> { { "spiagge", "spiaggia" }, { "dogs", "dog" },
            { "running", "run" }, { "tramonti", "xyz" } }) };
}

// The day's first moment in Rome, for comparing with the ends of a date range.
QDateTime local(int year, int month, int day)
{
    return QDate(year, month, day).startOfDay(rome);
}

TEST(SearchWordsTest, TokensRatingsAndISO)
{
    // Tokens come out lower-cased, and brackets, guillemets, commas and semicolons fall away even
    // where no space follows.
    EXPECT_EQ(tokenizeQuery(QStringLiteral("(Today), «mare»;")), QStringList({ "today", "mare" }));
    EXPECT_EQ(tokenizeQuery(QStringLiteral("a,b")), QStringList({ "a", "b" }));
    // A comma stays when it has a digit on both sides, as in "17,5mm". In "2,a", "b,3" and " ,4"
    // one side is not a digit, so it separates.
    EXPECT_EQ(tokenizeQuery(QStringLiteral("17,5mm 2,a b,3 ,4")), QStringList({ "17,5mm", "2", "a", "b", "3", "4" }));
    EXPECT_EQ(tokenizeQuery(QStringLiteral(" ,; ( ) [ ] ")), QStringList());
    // Tabs and line ends separate words as spaces do, while an apostrophe and an underscore stay
    // inside the word.
    EXPECT_EQ(tokenizeQuery(QStringLiteral("quest'anno\tIMG_1\n")), QStringList({ "quest'anno", "img_1" }));

    // The last column is how many words the reading used up: 2 when it needed the following word,
    // as in "3 stelle", and still 1 when nothing was read. Seven stars are cut to 5 while "6+" is
    // refused, and ">3" means the same as ">=3".
    const struct {
        const char *token;
        const char *next;
        std::optional<int> rating;
        int consumed;
    } ratings[] = {
        { "★★★", nullptr, 3, 1 }, { "★★★★★★★", nullptr, 5, 1 }, { "4+", nullptr, 4, 1 },
        { "≥3", nullptr, 3, 1 }, { ">=3", nullptr, 3, 1 }, { ">3", nullptr, 3, 1 }, { "6+", nullptr, {}, 1 },
        { "0+", nullptr, {}, 1 }, { "3", "stelle", 3, 2 }, { "3", "stars", 3, 2 }, { "3", nullptr, {}, 1 },
        { "3", "mare", {}, 1 }, { "٣+", nullptr, {}, 1 }, // digits are ASCII only
    };
    for (const auto &c : ratings) {
        int consumed = 1;
        const auto next = c.next ? std::optional(QString::fromUtf8(c.next)) : std::nullopt;
        EXPECT_EQ(parseRating(QString::fromUtf8(c.token), next, consumed), c.rating) << c.token;
        EXPECT_EQ(consumed, c.consumed) << c.token;
    }
    // The number may be joined to "iso" or be the next word. When the next word gives no usable
    // value, as with 2000000, it must be left for the other readers, so the count stays at 1.
    const struct {
        const char *token;
        const char *next;
        std::optional<qint64> iso;
        int consumed;
    } isos[] = {
        { "iso", "400", 400, 2 }, { "iso400", nullptr, 400, 1 }, { "iso0", nullptr, {}, 1 },
        { "iso", "2000000", {}, 1 }, { "isoabc", nullptr, {}, 1 }, { "iso", nullptr, {}, 1 },
    };
    for (const auto &c : isos) {
        int consumed = 1;
        const auto next = c.next ? std::optional(QString::fromUtf8(c.next)) : std::nullopt;
        EXPECT_EQ(parseISO(QString::fromUtf8(c.token), next, consumed), c.iso) << c.token;
        EXPECT_EQ(consumed, c.consumed) << c.token;
    }
}

TEST(SearchWordsTest, StemsAndFileNames)
{
    // The stem is what the word and its lemma have in common at the start: "spiagge" and
    // "spiaggia" share "spiagg", "città" and "citta" share "citt". "abcd" and "xbcd" differ from
    // the first letter on, so the word stays whole.
    const TableStemmer stemmer({ { "spiagge", "spiaggia" }, { "abcd", "xbcd" }, { "città", "citta" },
        { "caffè", "CAFFÈ" } });
    EXPECT_EQ(lemmaStem(QStringLiteral("spiagge"), stemmer), QStringLiteral("spiagg"));
    EXPECT_EQ(lemmaStem(QStringLiteral("abcd"), stemmer), QStringLiteral("abcd")); // shares too little
    EXPECT_EQ(lemmaStem(QStringLiteral("dog"), stemmer), QStringLiteral("dog")); // too short to stem
    EXPECT_EQ(lemmaStem(QStringLiteral("città"), stemmer), QStringLiteral("citt"));
    EXPECT_EQ(lemmaStem(QStringLiteral("caffè"), stemmer), QStringLiteral("caffè")); // the same, lower-cased
    // Four user-perceived characters, five UTF-16 units: short enough to keep.
    EXPECT_EQ(graphemeCount(QStringLiteral("cafe\u0301")), 4);

    // The real stemmer gives the bare stem "spiagg" for the Italian word, where the table gives
    // the full word "spiaggia"; both lead to a usable beginning.
    EXPECT_EQ(WordStemmer::snowball()->lemma(QStringLiteral("running")), QStringLiteral("run"));
    EXPECT_EQ(WordStemmer::snowball()->lemma(QStringLiteral("spiagge")), QStringLiteral("spiagg"));

    // A name needs a letter and a digit together: letters alone, digits alone or a sign alone do
    // not look like one.
    for (const char *name : { "img_0001", "v1.2", "dsc01234", "z6" })
        EXPECT_TRUE(looksLikeFileName(QString::fromUtf8(name))) << name;
    for (const char *word : { "mare", "1234", "&" })
        EXPECT_FALSE(looksLikeFileName(QString::fromUtf8(word))) << word;
    // A letter outside the basic plane is one code point of two UTF-16 units.
    EXPECT_TRUE(looksLikeFileName(QString::fromUtf8("\U0001D400" "1")));
    // Whether a character counts for a word must be decided by code point, since half of a
    // surrogate pair is neither a letter nor a digit.
    EXPECT_TRUE(hasWordCharacter(QString::fromUtf8("\U0001D400")));
    EXPECT_FALSE(hasWordCharacter(QString::fromUtf8("\U0001F600"))) << "an emoji is no word";
}

TEST(SearchWordsTest, EquipmentNamesAreCachedForAMinuteWhileThereAreAny)
{
    // Both objects below add to this one counter, so the second check starts from the 3 reads of
    // the first.
    int reads = 0;
    QHash<QString, QStringList> columns { { "camera_model", { "X100V" } }, { "camera_make", { "FUJIFILM" } },
        { "lens", { "XF 23mm" } } };
    EquipmentNames names([&](const QString &column) {
        ++reads;
        return columns.value(column);
    });
    // Names come lower-cased and column by column: model, make, lens. The first call reads the
    // three columns, and the second is answered from the cache, which leaves the counter at 3.
    EXPECT_EQ(names.names(), QStringList({ "x100v", "fujifilm", "xf 23mm" }));
    EXPECT_EQ(names.names(), QStringList({ "x100v", "fujifilm", "xf 23mm" }));
    EXPECT_EQ(reads, 3);

    EquipmentNames none([&](const QString &) {
        ++reads;
        return QStringList();
    });
    // Two calls of three columns add 6 reads to the earlier 3, which makes 9.
    none.names();
    none.names();
    EXPECT_EQ(reads, 9); // an empty list is read again every time
}

TEST(SearchDatesTest, RelativePhrasesMonthsAndYears)
{
    // All ranges are half-open: the second date is the first day no longer included, so "today"
    // runs from the 15th to the 16th.
    const SearchCalendar march = calendarAt(2025, 3, 15); // a Saturday
    const struct {
        const char *token;
        const char *next;
        QDate from, to;
        int consumed;
    } phrases[] = {
        { "today", nullptr, { 2025, 3, 15 }, { 2025, 3, 16 }, 1 },
        { "ieri", "mare", { 2025, 3, 14 }, { 2025, 3, 15 }, 1 },
        { "quest'anno", nullptr, { 2025, 1, 1 }, { 2026, 1, 1 }, 1 },
        { "this", "week", { 2025, 3, 10 }, { 2025, 3, 17 }, 2 }, // weeks begin on Monday
        { "settimana", "scorsa", { 2025, 3, 3 }, { 2025, 3, 10 }, 2 },
        { "last", "month", { 2025, 2, 1 }, { 2025, 3, 1 }, 2 },
        { "anno", "scorso", { 2024, 1, 1 }, { 2025, 1, 1 }, 2 },
    };
    // The following word is offered each time, but "ieri" must leave "mare" alone, while "this"
    // and "settimana" need theirs to mean anything.
    for (const auto &c : phrases) {
        int consumed = 1;
        const auto next = c.next ? std::optional(QString::fromUtf8(c.next)) : std::nullopt;
        const auto date = relativeDateRange(QString::fromUtf8(c.token), next, consumed, march);
        ASSERT_TRUE(date) << c.token;
        EXPECT_EQ(date->range.first, c.from.startOfDay(rome)) << c.token;
        EXPECT_EQ(date->range.second, c.to.startOfDay(rome)) << c.token;
        EXPECT_EQ(consumed, c.consumed) << c.token;
    }
    int consumed = 1;
    // "this" says nothing without a period after it. The curly apostrophe is refused here, though
    // the straight one in the table above is read.
    EXPECT_FALSE(relativeDateRange(QStringLiteral("this"), std::nullopt, consumed, march));
    EXPECT_FALSE(relativeDateRange(QStringLiteral("quest\u2019anno"), std::nullopt, consumed, march));

    // A day when the clocks go forward lasts 23 hours, one when they go back 25.
    const auto spring = relativeDateRange(QStringLiteral("oggi"), std::nullopt, consumed, calendarAt(2025, 3, 30));
    // The end of a day has to be the next local midnight; adding 24 hours to its start would miss
    // it by one hour on these two dates.
    EXPECT_EQ(spring->range.first.secsTo(spring->range.second), 23 * 3600);
    const auto autumn = relativeDateRange(QStringLiteral("oggi"), std::nullopt, consumed, calendarAt(2025, 10, 26));
    EXPECT_EQ(autumn->range.first.secsTo(autumn->range.second), 25 * 3600);

    // A month without a year is the latest one already begun: in March 2025 October means 2024,
    // and March itself means 2025.
    EXPECT_EQ(defaultYearForMonth(10, march), 2024);
    EXPECT_EQ(defaultYearForMonth(3, march), 2025);
    // Years are accepted from 1826 up to the one after the current year, both included, so with a
    // clock in 2025 the last is 2026.
    EXPECT_FALSE(parseYear(QStringLiteral("1825"), march));
    EXPECT_EQ(parseYear(QStringLiteral("1826"), march), 1826);
    EXPECT_EQ(parseYear(QStringLiteral("2026"), march), 2026);
    EXPECT_FALSE(parseYear(QStringLiteral("2027"), march));
    // A range that runs backwards is refused, not turned round. The en dash, two dots, the hyphen
    // and the slash all join two years.
    EXPECT_FALSE(parseYearRange(QStringLiteral("2021-2019"), march));
    for (const char *range : { "2019\u20132021", "2019..2021", "2019-2021", "2019/2021" })
        EXPECT_EQ(parseYearRange(QString::fromUtf8(range), march), std::pair(2019, 2021)) << range;
}

TEST(SearchDatesTest, EveryMonthIsKnownByItsNamesAndAbbreviationsInBothLanguages)
{
    // The list position is the month number less one, so the order of the rows matters.
    const QList<QStringList> months {
        { "gennaio", "january", "jan", "gen" },
        { "febbraio", "february", "feb" },
        { "marzo", "march", "mar" },
        { "aprile", "april", "apr" },
        { "maggio", "may", "mag" },
        { "giugno", "june", "jun", "giu" },
        { "luglio", "july", "jul", "lug" },
        { "agosto", "august", "aug", "ago" },
        { "settembre", "september", "sep", "sept", "set" },
        { "ottobre", "october", "oct", "ott" },
        { "novembre", "november", "nov" },
        { "dicembre", "december", "dec", "dic" },
    };
    for (int month = 1; month <= 12; ++month) {
        for (const QString &name : months[month - 1]) {
            EXPECT_EQ(monthNumber(name), month) << name.toStdString();
            // With a year behind it, even a word that has other meanings, such as "may", "set" or
            // "mar", must read as a month. The range ends at the first midnight of the next month,
            // which for December 2019 lies in 2020.
            const SearchQuery query = parseSearchText(name + QStringLiteral(" 2019"), context());
            ASSERT_TRUE(query.dateRange) << name.toStdString();
            EXPECT_EQ(query.dateRange->first, QDate(2019, month, 1).startOfDay(rome)) << name.toStdString();
            EXPECT_EQ(query.dateRange->second, QDate(2019, month, 1).addMonths(1).startOfDay(rome)) << name.toStdString();
        }
    }
    // A shortened name counts just when it is a listed abbreviation: "giu" is June but "giug" is
    // nothing, and neither are spellings from other languages.
    for (const char *word : { "ju", "giug", "mai", "octobre" })
        EXPECT_FALSE(monthNumber(QString::fromUtf8(word))) << word;
}

TEST(SearchGrammarTest, ReadsEachWordByTheFirstRecogniserThatTakesIt)
{
    // When a condition is given twice, its kind decides what happens. Ratings keep the higher one,
    // dates stretch to cover both, and formats and equipment words add up. For labels, times of
    // day, apertures, focal lengths and orientations the last one typed wins.
    const struct {
        const char *text;
        // An ISO value becomes a window from 0.75 to 1.34 times the number: 3200 gives 2400 to
        // 4288, and 100 gives 75 to 134. Apertures from f/0.7 to f/64 and lengths from 4 to 2000
        // mm are read as such; outside these limits, as with "f/65" or "3mm", the word is searched
        // as a name. Dates appear as UTC days, so both ends look one day early.
        const char *summary;
        // The explanation keeps readings that a later word replaced, so "rosso verde" lists both
        // labels though the query holds Green alone. It shows words as typed, "spiagge", where the
        // summary has the stem "spiagg".
        const char *explanation; // lines joined by " | "
    } cases[] = {
        { "3 stelle 5 stelle", "rating>=5", "rating 3+ | rating 5+" },
        { "5 stelle 3 stelle", "rating>=5", "rating 5+ | rating 3+" },
        { "rosso verde", "label=Green", "label Red | label Green" },
        { "Rosso", "label=Red", "label Red" },
        { "con testo", "hasText", "with text (OCR)" },
        { "testo", "terms=[testo]", "text: testo" },
        { "ocr", "hasText", "with text (OCR)" },
        { "beach with people", "terms=[beach with] hasFaces", "with people | text: beach, with" },
        { "mattina sera", "hours=18-22", "time of day: mattina | time of day: sera" },
        { "notte", "hours=22-4", "time of day: notte" },
        { "2019 2021", "date=2018-12-31…2021-12-31", "2019 | 2021" },
        { "ottobre 2019", "date=2019-09-30…2019-10-31", "ottobre 2019" },
        // A year written before its month is that month's year.
        { "2019 luglio", "date=2019-06-30…2019-07-31", "luglio 2019" },
        { "mare 2019 oct", "terms=[mare] date=2019-09-30…2019-10-31", "oct 2019 | text: mare" },
        { "2019 2021 luglio", "date=2018-12-31…2021-07-31", "2019 | luglio 2021" },
        { "oct", "date=2024-09-30…2024-10-31", "oct 2024" },
        { "gen 1800", "terms=[1800] date=2024-12-31…2025-01-31", "gen 2025 | text: 1800" },
        { "1800", "terms=[1800]", "text: 1800" },
        { "jpg", "kinds=[jpeg]", "format jpg" },
        { "nef x3f", "ext=[nef x3f]", "format nef | format x3f" },
        { "hif", "terms=[hif]", "text: hif" },
        { "psb avci", "terms=[psb avci]", "text: psb, avci" },
        { "f/0.5", "names=[f/0.5]", "text: f/0.5" },
        { "f/65", "names=[f/65]", "text: f/65" },
        { "f/64 f0.7", "f/0.7", "f/64 | f/0.7" },
        // A comma between two digits is a decimal comma; anywhere else it separates words.
        { "f/2,8", "f/2.8", "f/2.8" },
        { "f/2, 8", "terms=[8] f/2.0", "f/2 | text: 8" },
        { "fiore", "terms=[fiore]", "text: fiore" },
        { "4mm", "4.0mm", "4mm" },
        { "2000mm 17,5mm", "17.5mm", "2000mm | 17.5mm" },
        { "mare,5mm", "terms=[mare] 5.0mm", "5mm | text: mare" },
        { "f2.8 17.5mm", "f/2.8 17.5mm", "f/2.8 | 17.5mm" },
        { "3mm", "names=[3mm]", "text: 3mm" },
        { "2001mm", "names=[2001mm]", "text: 2001mm" },
        { "iso3200", "iso=2400-4288", "ISO ~3200" },
        { "iso 3200", "iso=2400-4288", "ISO ~3200" },
        { "iso 100", "iso=75-134", "ISO ~100" },
        { "iso", "terms=[iso]", "text: iso" },
        { "3", "terms=[3]", "text: 3" },
        { "x100", "gear=x100", "camera/lens “x100”" },
        { "fuji x100", "gear=fuji x100", "camera/lens “fuji” | camera/lens “x100”" },
        { "z6", "names=[z6]", "text: z6" }, // too short to be equipment
        { "img_2041 spiagge", "terms=[spiagg] names=[img_2041]", "text: spiagge, img_2041" },
        { "tramonti", "terms=[tramonti]", "text: tramonti" },
        { "beach & sunset - …", "terms=[beach sunset]", "text: beach, sunset" },
        { ",;()[]{}", "—", "" },
        { "iso 3200 f/1.4 50mm raw", "kinds=[raw] iso=2400-4288 f/1.4 50.0mm", "ISO ~3200 | f/1.4 | 50mm | format raw" },
        { "verticale quadrato", "orientation=square", "portrait | square" },
    };
    // The default context is used throughout: a month without a year depends on its clock, which
    // makes "oct" October 2024 and "gen" January 2025, and "x100" and "fuji" are gear because its
    // equipment names contain them.
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const SearchQuery query = parseSearchText(text, context());
        EXPECT_EQ(query.summary(), QString::fromUtf8(c.summary)) << c.text;
        EXPECT_EQ(query.explanation.join(QStringLiteral(" | ")), QString::fromUtf8(c.explanation)) << c.text;
        // The raw text stays exactly as typed, with its capitals and signs.
        EXPECT_EQ(query.rawText, text);
    }
}

// A date that names its day reads as that day, in the orders and separators typed in Italian and
// English; the words around it keep their readings.
TEST(SearchGrammarTest, AFullDateReadsAsItsDay)
{
    // Where no day is valid, the last text column is the whole summary, and the words keep other
    // readings: "31 giugno" leaves 31 as a word because June has 30 days, and in "maggio 5 stelle"
    // the 5 belongs to the stars. Without a year the day must exist and have come: 16 March is
    // still ahead, so it is 2024, and 29 February goes back to 2024 because 2025 has none.
    const struct {
        const char *text;
        QDate day; // invalid: no day is read
        const char *rest; // the summary without the date
        bool monthFirst = false;
    } cases[] = {
        { "23 luglio 2019", { 2019, 7, 23 }, "—" },
        { "2019-07-23", { 2019, 7, 23 }, "—" },
        { "23/07/2019", { 2019, 7, 23 }, "—" },
        { "23-07-2019", { 2019, 7, 23 }, "—" },
        { "23.07.2019", { 2019, 7, 23 }, "—" },
        { "2019/7/3", { 2019, 7, 3 }, "—" },
        { "July 23, 2019", { 2019, 7, 23 }, "—" },
        { "july 23 2019", { 2019, 7, 23 }, "—" },
        { "23rd July 2019", { 2019, 7, 23 }, "—" },
        { "the 23rd of July, 2019", { 2019, 7, 23 }, "terms=[the]" },
        { "1° maggio 2019", { 2019, 5, 1 }, "—" },
        { "martedì 23 luglio 2019", { 2019, 7, 23 }, "—" },
        { "Tuesday, July 23, 2019", { 2019, 7, 23 }, "—" },
        { "mar 23 luglio 2019 mare", { 2019, 7, 23 }, "terms=[mare]" }, // "mar" is Tuesday here
        { "mar 23 2019", { 2019, 3, 23 }, "—" }, // and March here
        // A number past 12 is the day; two that could each be the month follow the user's dates.
        { "07/23/2019", { 2019, 7, 23 }, "—" },
        { "03/04/2019", { 2019, 4, 3 }, "—" },
        { "03/04/2019", { 2019, 3, 4 }, "—", /*monthFirst=*/true },
        // Without a year: the latest such day up to today (15 March 2025).
        { "23 luglio", { 2024, 7, 23 }, "—" },
        { "luglio 23", { 2024, 7, 23 }, "—" },
        { "15 marzo", { 2025, 3, 15 }, "—" },
        { "16 march", { 2024, 3, 16 }, "—" },
        { "29 febbraio", { 2024, 2, 29 }, "—" },
        // What is no day keeps today's reading.
        { "31/06/2019", {}, "terms=[31/06/2019]" },
        { "31 giugno 2019", {}, "terms=[31] date=2019-05-31…2019-06-30" },
        { "maggio 5 stelle", {}, "date=2024-04-30…2024-05-31 rating>=5" },
        { "3 stelle", {}, "rating>=3" },
        { "luglio 2019", {}, "date=2019-06-30…2019-07-31" },
        { "sun 32 july", {}, "terms=[sun 32] date=2024-06-30…2024-07-31" },
        { "1.2.3", {}, "names=[1.2.3]" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SearchCalendar calendar = calendarAt(2025, 3, 15);
        // This decides just the dates that can be read both ways: "03/04/2019" is 3 April with
        // false and 4 March with true, while "07/23/2019" needs no help because 23 cannot be a
        // month.
        calendar.monthFirst = c.monthFirst;
        const SearchQuery query = parseSearchText(QString::fromUtf8(c.text), context(calendar));
        // A date range may still exist here, since "31 giugno 2019" keeps the month, so the
        // summary is compared with the range included.
        if (!c.day.isValid()) {
            EXPECT_EQ(query.summary(), QString::fromUtf8(c.rest));
            continue;
        }
        ASSERT_TRUE(query.dateRange);
        EXPECT_EQ(query.dateRange->first, c.day.startOfDay(rome));
        // The range ends at the next local midnight, so it covers exactly this one day.
        EXPECT_EQ(query.dateRange->second, c.day.addDays(1).startOfDay(rome));
        // The explanation writes the date in the default locale, so the expected text is built the
        // same way and the test passes whatever the language.
        EXPECT_TRUE(query.explanation.contains(QLocale().toString(c.day, QStringLiteral("d MMMM yyyy"))))
            << query.explanation.join(u'|').toStdString();
        // Taking the date out of a copy shows what the other words became. A dash means they were
        // all used up by the date, weekday names and "of" included; "the" is left as a search
        // word.
        SearchQuery rest = query;
        rest.dateRange.reset();
        EXPECT_EQ(rest.summary(), QString::fromUtf8(c.rest));
    }
}

TEST(SearchGrammarTest, DateRangesAreLocalMidnights)
{
    // Two years typed apart cover what lies between them as well: the range runs from the start of
    // 2019 to the start of 2022, with 2020 inside it.
    const SearchQuery years = parseSearchText(QStringLiteral("2019 2021"), context());
    ASSERT_TRUE(years.dateRange);
    EXPECT_EQ(years.dateRange->first, local(2019, 1, 1));
    EXPECT_EQ(years.dateRange->second, local(2022, 1, 1));
    // Neighbouring days join into one range of two days, the 14th and the 15th, which ends at
    // midnight on the 16th.
    const SearchQuery days = parseSearchText(QStringLiteral("ieri oggi"), context());
    EXPECT_EQ(days.dateRange->first, local(2025, 3, 14));
    EXPECT_EQ(days.dateRange->second, local(2025, 3, 16));
    // The days are explained in English though they were typed in Italian.
    EXPECT_EQ(days.explanation, QStringList({ "yesterday", "today" }));
}

TEST(SearchQueryTest, SummaryMatchExpressionAndEmptiness)
{
    SearchQuery query;
    EXPECT_EQ(query.summary(), QStringLiteral("—"));
    // The typed text and the explanation are there for display, so a query with nothing else still
    // counts as empty. One real condition, such as faces, is enough to change that.
    query.rawText = QStringLiteral("x");
    query.explanation = { QStringLiteral("line") };
    EXPECT_TRUE(query.isEmpty());
    // With no words to look for there is no match expression at all, rather than an empty one.
    EXPECT_FALSE(query.ftsMatchExpression());
    query.hasFaces = true;
    EXPECT_FALSE(query.isEmpty());

    SearchQuery kinds;
    kinds.terms = { QStringLiteral("dog") };
    // The kinds are given in another order than they are printed: the summary lists them
    // alphabetically, so equal queries give equal text.
    kinds.kinds = { SearchKind::Raw, SearchKind::Jpeg };
    kinds.minRating = 3;
    EXPECT_EQ(kinds.summary(), QStringLiteral("terms=[dog] rating>=3 kinds=[jpeg raw]"));
    kinds.kinds = { SearchKind::Psd, SearchKind::Heic, SearchKind::Other };
    // A span past midnight keeps its later hour first and is printed as 22-4, not sorted.
    kinds.hourRange = SearchQuery::HourSpan { 22, 4 };
    kinds.aperture = 2.8;
    // The length is printed with one decimal even when it is whole, so 50 becomes 50.0mm.
    kinds.focalMM = 50;
    EXPECT_EQ(kinds.summary(), QStringLiteral("terms=[dog] hours=22-4 rating>=3 kinds=[heic other psd] f/2.8 50.0mm"));

    // East of UTC a local midnight falls on the day before.
    SearchQuery july;
    // Rome is two hours ahead in July, so midnight on 1 July is 22:00 UTC on 30 June, and that is
    // the day printed.
    july.dateRange = std::pair { local(2019, 7, 1), local(2019, 8, 1) };
    EXPECT_EQ(july.summary(), QStringLiteral("date=2019-06-30…2019-07-31"));

    SearchQuery words;
    // Words are wrapped in straight double quotes, so such quotes inside them are taken out first.
    // The second term has nothing left and is dropped, without a stray AND. The third loses its
    // straight quote but keeps the curly one, and gets no star because it ends in a sign.
    words.terms = { QStringLiteral("a"), QStringLiteral("\"\" "), QStringLiteral("«b» \"c\u201D") };
    words.fileNameTerms = { QStringLiteral("img_7") };
    EXPECT_EQ(words.ftsMatchExpression(), QStringLiteral("\"a\"* AND \"«b» c\u201D\" AND \"img_7\"*"));
    // The star for a prefix match follows a word that ends in a letter or digit: "f/2" gets one,
    // "100%" and "c++" do not.
    SearchQuery signs;
    signs.terms = { QStringLiteral("100%"), QStringLiteral("c++"), QStringLiteral("f/2") };
    EXPECT_EQ(signs.ftsMatchExpression(), QStringLiteral("\"100%\" AND \"c++\" AND \"f/2\"*"));
    SearchQuery quotes;
    // The one term is nothing but quotes and a space, so no expression remains, just as for a
    // query without words.
    quotes.terms = { QStringLiteral("\" \"") };
    EXPECT_FALSE(quotes.ftsMatchExpression());

    // The match is exact: capitals are refused, and so is the file extension "jpg", since the
    // kind's own name is "jpeg".
    EXPECT_EQ(searchKindFromRawValue(QStringLiteral("RAW")), std::nullopt);
    EXPECT_EQ(searchKindFromRawValue(QStringLiteral("jpg")), std::nullopt);
    EXPECT_EQ(searchKindFromRawValue(QStringLiteral("heic")), SearchKind::Heic);
}

} // namespace
} // namespace fq
