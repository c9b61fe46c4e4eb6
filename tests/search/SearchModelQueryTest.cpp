// What the language model is asked and how its answer is checked: the schema, the instructions and
// every check of an answer.
#include "search/SearchModelQuery.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Follows a model query from the question to the checked answer. The schema and
// makeModelInstructions() set out what the model is asked, fromContent() reads the answer's fields
// without judging their values, and searchQueryFromModel() checks each value and builds the search
// query. A bad value normally costs only its own field; the whole answer is refused when no filter
// is left. Summaries written as text make the outcome of each check comparable.
const QTimeZone modelRome("Europe/Rome");
// Noon on 15 June 2025 in Rome stands for now, so the limits on dates do not move with the day the
// tests run.
const SearchCalendar june { QDateTime(QDate(2025, 6, 15), QTime(12, 0), modelRome), modelRome };

TEST(SearchModelQueryTest, SchemaHasEighteenPropertiesInOrder)
{
    const auto &schema = ModelSearchQuery::schema();
    ASSERT_EQ(schema.size(), 18);
    QStringList names;
    for (const auto &property : schema)
        names.append(QString::fromLatin1(property.name));
    EXPECT_EQ(names, QStringList({ "terms", "dateFrom", "dateTo", "hourFrom", "hourTo", "minRating", "colorLabel",
                         "orientation", "kinds", "fileExtensions", "isoMin", "isoMax", "aperture", "focalMM",
                         "cameraOrLens", "hasText", "hasFaces", "explanation" }));
    EXPECT_STREQ(schema[4].description, "Last hour of the day being asked for, 0 to 23, or -1.");

    // Reading and checking are separate steps: a rating of 9 and the label Orange pass here, and
    // only searchQueryFromModel() turns such values away.
    ModelSearchQuery forbidden;
    forbidden.minRating = 9;
    forbidden.colorLabel = QStringLiteral("Orange");
    const auto read = ModelSearchQuery::fromContent(forbidden.content());
    ASSERT_TRUE(read) << "values the descriptions forbid are still read";
    EXPECT_EQ(read->minRating, 9);
    QVariantMap partial = forbidden.content();
    // Every property is required, even one that filters nothing, so a single missing key makes the
    // whole answer unreadable.
    partial.remove(QStringLiteral("explanation"));
    EXPECT_FALSE(ModelSearchQuery::fromContent(partial));

    // The JSON Schema the model is shown and its grammar is made from keeps the same order.
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(ModelSearchQuery::jsonSchema(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(json.value("required").toVariant().toStringList(), names);
    // The fallback of true matters: if the key were missing, the check would fail instead of
    // passing by accident.
    EXPECT_FALSE(json.value("additionalProperties").toBool(true));
    // Compared as raw text because QJsonObject sorts its keys, so the parsed object could not show
    // the order in which the properties were written.
    EXPECT_TRUE(ModelSearchQuery::jsonSchema().startsWith(R"({"type":"object","properties":{"terms":{"type":"array","items":{"type":"string"},"description":"Search words in ENGLISH)"));
    EXPECT_EQ(json.value("properties").toObject().value("hourTo").toObject().value("type").toString(), "integer");
}

TEST(SearchModelQueryTest, InstructionsText)
{
    // With an empty library the text ends at its general rules, without the sections on tags and
    // equipment.
    const QString bare = makeModelInstructions({}, QDate(2025, 6, 15), QStringLiteral("Europe/Rome"), QStringLiteral("English"));
    EXPECT_TRUE(bare.startsWith(QStringLiteral(
        "You turn one sentence typed into a photo browser's search field into a structured query, and nothing else. "
        "Answer only with the structure.\n\nTODAY IS 2025-06-15 and the user's time zone is Europe/Rome. Work out every "
        "relative date from that day: \"last summer\", \"yesterday\", \"two years ago\". Seasons")));
    EXPECT_TRUE(bare.endsWith(QStringLiteral("an invented filter takes photos away from the answer.")));
    EXPECT_FALSE(bare.contains(QStringLiteral("THE TAGS")));

    ModelLibrary library;
    // The two spellings of X100V become one after trimming, and the blank entry is dropped.
    // Sorting goes by character code, so capitals precede "b lens".
    library.equipment = { "X100V", "X100V ", "   ", "b lens", "A lens" };
    // 300 tags go in and the first 250 are kept, t0 to t249. The blank line expected right after
    // t249 shows that the list ends there.
    for (int i = 0; i < 300; ++i)
        library.tags.append(QStringLiteral("t%1").arg(i));
    const QString full = makeModelInstructions(library, QDate(2025, 6, 15), QStringLiteral("Europe/Rome"), QStringLiteral("English"));
    EXPECT_TRUE(full.endsWith(QStringLiteral(
        "\n\nTHE CAMERAS AND LENSES IN THIS LIBRARY (copy one of these, or leave empty):\nA lens, X100V, b lens")));
    EXPECT_TRUE(full.contains(QStringLiteral(", t249\n\n")));
    EXPECT_FALSE(full.contains(QStringLiteral("t250")));
}

TEST(SearchModelQueryTest, EveryFieldIsChecked)
{
    // Runs one answer through the checks with a fixed list of known equipment. As faces are always
    // asked for, a rejected field leaves "hasFaces" alone in the summary.
    const auto convert = [](const std::function<void(ModelSearchQuery &)> &fill) {
        ModelSearchQuery answer;
        answer.hasFaces = true; // keeps the query from being empty
        fill(answer);
        return searchQueryFromModel(answer, QStringLiteral("text"), { "maker x100v", "makerco" }, june);
    };
    // Dates cover whole days in Rome but are shown in UTC: 1 June starts at 22:00 UTC on 31 May,
    // hence 2025-05-31…2025-06-01. An end before the start is ignored, a date without leading
    // zeros is refused, and next year is still accepted while the year after is not. Hours need
    // both ends and may pass midnight, as 22-4 does. A rating of 6 is dropped, not lowered to 5.
    const struct {
        const char *name;
        // Sets only the fields under test. The others keep their defaults, which ask for nothing.
        std::function<void(ModelSearchQuery &)> fill;
        const char *summary;
    } cases[] = {
        { "one day", [](ModelSearchQuery &a) { a.dateFrom = "2025-06-01"; }, "date=2025-05-31…2025-06-01 hasFaces" },
        { "end before start", [](ModelSearchQuery &a) { a.dateFrom = "2025-06-10"; a.dateTo = "2025-06-01"; }, "date=2025-06-09…2025-06-10 hasFaces" },
        { "short day", [](ModelSearchQuery &a) { a.dateFrom = "2025-6-1"; }, "hasFaces" },
        { "too early", [](ModelSearchQuery &a) { a.dateFrom = "1800-01-01"; }, "hasFaces" },
        { "next year", [](ModelSearchQuery &a) { a.dateFrom = "2026-01-01"; }, "date=2025-12-31…2026-01-01 hasFaces" },
        { "two years on", [](ModelSearchQuery &a) { a.dateFrom = "2027-01-01"; }, "hasFaces" },
        { "night", [](ModelSearchQuery &a) { a.hourFrom = 22; a.hourTo = 4; }, "hours=22-4 hasFaces" },
        { "half an hour span", [](ModelSearchQuery &a) { a.hourFrom = -1; a.hourTo = 5; }, "hasFaces" },
        { "rating 6", [](ModelSearchQuery &a) { a.minRating = 6; }, "hasFaces" },
        { "rating 5", [](ModelSearchQuery &a) { a.minRating = 5; }, "rating>=5 hasFaces" },
        { "label", [](ModelSearchQuery &a) { a.colorLabel = " purple\n"; }, "label=Purple hasFaces" },
        { "orange", [](ModelSearchQuery &a) { a.colorLabel = "Orange"; }, "hasFaces" },
        { "landscape", [](ModelSearchQuery &a) { a.orientation = "Landscape "; }, "orientation=landscape hasFaces" },
        { "landscape newline", [](ModelSearchQuery &a) { a.orientation = "Landscape\n"; }, "hasFaces" },
        { "kinds", [](ModelSearchQuery &a) { a.kinds = { "RAW", "raw", "other", "video" }; }, "kinds=[other raw] hasFaces" },
        { "extensions", [](ModelSearchQuery &a) { a.fileExtensions = { ".NEF", "nef", "cr-3", "jpeg2000" }; }, "ext=[nef cr3] hasFaces" },
        { "iso min", [](ModelSearchQuery &a) { a.isoMin = 800; }, "iso=800-800 hasFaces" },
        { "iso both", [](ModelSearchQuery &a) { a.isoMin = 100; a.isoMax = 1600; }, "iso=100-1600 hasFaces" },
        { "iso crossed", [](ModelSearchQuery &a) { a.isoMin = 3200; a.isoMax = 800; }, "iso=3200-3200 hasFaces" },
        { "iso cap", [](ModelSearchQuery &a) { a.isoMax = 2000000; }, "iso=1000000-1000000 hasFaces" },
        { "aperture", [](ModelSearchQuery &a) { a.aperture = 0.5; a.focalMM = 2000; }, "2000.0mm hasFaces" },
        { "gear", [](ModelSearchQuery &a) { a.cameraOrLens = "X100"; }, "gear=x100 hasFaces" },
        { "make", [](ModelSearchQuery &a) { a.cameraOrLens = "MakerCo"; }, "gear=makerco hasFaces" },
        { "one letter", [](ModelSearchQuery &a) { a.cameraOrLens = "x"; }, "hasFaces" },
        { "terms", [](ModelSearchQuery &a) { a.terms = { "Dog!", "dog", "a", QString(41, u'b') }; }, "terms=[dog] hasFaces" },
    };
    // A single ISO bound serves as both ends, crossed bounds keep the lower one asked for
    // (3200-3200), and values above 1000000 are capped. An aperture of 0.5 is dropped without
    // harming the focal length beside it. Lists lose repeats and unknown entries: ".NEF" and "nef"
    // become one, and "cr-3" becomes cr3. Equipment may match part of a known name, as X100 does
    // in "maker x100v", but a single letter is too short.
    for (const auto &c : cases) {
        const auto query = convert(c.fill);
        ASSERT_TRUE(query) << c.name;
        EXPECT_EQ(query->summary(), QString::fromUtf8(c.summary)) << c.name;
    }
    // The line break becomes a space, the long entry is cut to 80 characters and the empty one is
    // skipped. Six of the seven remain, and the limit of five drops "6".
    const auto explained = convert([](ModelSearchQuery &a) {
        a.explanation = { "a\nb", QString(100, u'x'), "", "3", "4", "5", "6" };
    });
    EXPECT_EQ(explained->explanation, QStringList({ "a b", QString(80, u'x'), "3", "4", "5" }));
    EXPECT_EQ(normalizeModelWord(QStringLiteral("Black-and-White!")), QStringLiteral("black and white"));

    // Faces are left out here, so the answer has only an explanation. That describes a query but
    // filters nothing, and the result is empty.
    ModelSearchQuery onlyWords;
    onlyWords.explanation = { "dog" };
    EXPECT_FALSE(searchQueryFromModel(onlyWords, QStringLiteral("x"), {}, june));
}

} // namespace
} // namespace fq
