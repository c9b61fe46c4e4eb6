/*
 * Checks how a parameter's values follow from its described defaults and from the lists applied to
 * it, with no plug-in or host involved. A parameter keeps doubles, integers and texts side by
 * side, one entry per component, and a table of cases compares all three after describing,
 * initialising and applying. The remaining tests cover what this rests on: choice lookup, reset,
 * rounding and the property set's tables.
 */
#include "ofx/FQOFXParamValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace fq;

namespace {

// The three parallel arrays of a parameter. They have equal length, and a kind without values,
// such as a group, still has one empty component.
struct Expected {
    std::vector<double> doubles;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// One row of the table. The steps run in the order of the fields: describe fills the properties,
// defaults are derived from them, then apply is written over the defaults.
struct ValueCase {
    const char *name;
    const char *type;
    std::function<void(FQOFXPropertySet &)> describe;
    QVariantList apply; // applied after the defaults when not empty
    // False also when values were given but left everything as it was.
    bool changed; // what FQOFXApplyParams answers
    Expected values;
};

// Fills the labels and, if given, the tokens. The two lists are matched by position, so they
// should be equally long and in the same order.
void setChoices(FQOFXPropertySet &p, std::initializer_list<const char *> options,
    std::initializer_list<const char *> enums = {})
{
    int i = 0;
    for (const char *option : options)
        p.setString(kOfxParamPropChoiceOption, i++, option);
    // Counts from zero again, so that token 1 belongs to option 1.
    i = 0;
    for (const char *token : enums)
        p.setString(kOfxParamPropChoiceEnum, i++, token);
}

const ValueCase kValueCases[] = {
    { "Double2DDefaultsRoundHalvesAway", kOfxParamTypeDouble2D,
        [](auto &p) {
            // Halves go away from zero and not to the nearest even number, so 0.5 gives 1 and 1.5
            // gives 2.
            p.setDouble(kOfxParamPropDefault, 0, 0.5);
            p.setDouble(kOfxParamPropDefault, 1, 1.5);
        },
        {}, false, { { 0.5, 1.5 }, { 1, 2 }, { "", "" } } },
    { "IntegerDefaultOnlyAsDouble", kOfxParamTypeInteger,
        [](auto &p) { p.setDouble(kOfxParamPropDefault, 0, 2.5); }, {}, false,
        { { 2.5 }, { 3 }, { "" } } },
    { "IntegerDefaultOnlyAsInteger", kOfxParamTypeInteger,
        [](auto &p) { p.setInt(kOfxParamPropDefault, 0, 4); }, {}, false, { { 4.0 }, { 4 }, { "" } } },
    { "DoubleAndIntegerDefaultsKeepBoth", kOfxParamTypeDouble,
        [](auto &p) {
            // With both defaults described, neither is derived from the other: the integer stays
            // 7, although 0.25 would round to 0.
            p.setDouble(kOfxParamPropDefault, 0, 0.25);
            p.setInt(kOfxParamPropDefault, 0, 7);
        },
        {}, false, { { 0.25 }, { 7 }, { "" } } },
    { "KindNoneHoldsOneEmptyComponent", kOfxParamTypeGroup, [](auto &) { }, { 1.0 }, false,
        { { 0.0 }, { 0 }, { "" } } },
    { "NegativeDoubleRoundsAway", kOfxParamTypeDouble2D, [](auto &) { }, { 1.5, -2.5 }, true,
        { { 1.5, -2.5 }, { 2, -3 }, { "", "" } } },
    { "PartialRGBAKeepsTheRest", kOfxParamTypeRGBA,
        [](auto &p) {
            // The defaults are 0.25, 0.5, 0.75 and 1.0. The two applied values replace the first
            // two, with “0.125xyz” read up to its last digit, and the rest stay; the integers are
            // the rounded doubles 0, 0, 1, 1.
            for (int i = 0; i < 4; ++i)
                p.setDouble(kOfxParamPropDefault, i, 0.25 * (i + 1));
        },
        { 0.0, QStringLiteral("0.125xyz") }, true,
        { { 0.0, 0.125, 0.75, 1.0 }, { 0, 0, 1, 1 }, { "", "", "", "" } } },
    { "SameValuesAnswerUnchanged", kOfxParamTypeDouble,
        [](auto &p) { p.setDouble(kOfxParamPropDefault, 0, 0.5); }, { 0.5 }, false,
        { { 0.5 }, { 1 }, { "" } } },
    { "ExtraElementsIgnored", kOfxParamTypeInteger, [](auto &) { }, { 3, 99, 100 }, true,
        { { 3.0 }, { 3 }, { "" } } },
    { "IntegerTruncatesNumbersAndParsesText", kOfxParamTypeInteger2D, [](auto &) { },
        { -2.9, QStringLiteral("  42abc") }, true, { { -2.0, 42.0 }, { -2, 42 }, { "", "" } } },
    { "HugeAndNaNSaturate", kOfxParamTypeInteger3D, [](auto &) { },
        { 1e300, -1e300, std::numeric_limits<double>::quiet_NaN() }, true,
        { { 2147483647.0, -2147483648.0, 0.0 }, { 2147483647, -2147483648, 0 }, { "", "", "" } } },
    { "HugeDoubleSaturatesItsRoundedInteger", kOfxParamTypeDouble, [](auto &) { }, { 1e12 },
        true, { { 1e12 }, { 2147483647 }, { "" } } },
    { "BooleanFromBool", kOfxParamTypeBoolean, [](auto &) { }, { true }, true,
        { { 1.0 }, { 1 }, { "" } } },
    { "ChoiceByEnumAndByLabelSameIndex", kOfxParamTypeChoice,
        [](auto &p) { setChoices(p, { "Soft", "Hard", "Linear" }, { "soft", "hard", "lin" }); },
        { QStringLiteral("Hard") }, true, { { 1.0 }, { 1 }, { "" } } },
    { "ChoiceByIndexNumber", kOfxParamTypeChoice,
        [](auto &p) { setChoices(p, { "A", "B", "C" }); }, { 2 }, true, { { 2.0 }, { 2 }, { "" } } },
    { "ChoiceUnknownTokenKeepsValue", kOfxParamTypeChoice,
        [](auto &p) {
            // “Z” matches no option, so the default index 1 stays and the answer is “unchanged”.
            setChoices(p, { "A", "B", "C" });
            p.setInt(kOfxParamPropDefault, 0, 1);
        },
        { QStringLiteral("Z") }, false, { { 1.0 }, { 1 }, { "" } } },
    { "ChoiceDefaultFromDouble", kOfxParamTypeChoice,
        [](auto &p) {
            // An index described only as a double is accepted too: 2.0 selects the third option.
            setChoices(p, { "A", "B", "C" });
            p.setDouble(kOfxParamPropDefault, 0, 2.0);
        },
        {}, false, { { 2.0 }, { 2 }, { "" } } },
    { "StrChoiceMatchStoresTextAndIndex", kOfxParamTypeStrChoice,
        [](auto &p) { setChoices(p, { "Red", "Green" }, { "r", "g" }); }, { QStringLiteral("g") },
        true, { { 1.0 }, { 1 }, { "g" } } },
    { "StrChoiceNoMatchStoresTextKeepsIndex", kOfxParamTypeStrChoice,
        [](auto &p) {
            // For this kind the text is the value. “Blue” is stored although it is no option, and
            // the index remains 0.
            setChoices(p, { "Red", "Green" });
            p.setString(kOfxParamPropDefault, 0, "Green");
        },
        { QStringLiteral("Blue") }, true, { { 0.0 }, { 0 }, { "Blue" } } },
    { "StringFromNumberTakesItsText", kOfxParamTypeString, [](auto &) { }, { 0.5 }, true,
        { { 0.0 }, { 0 }, { "0.5" } } },
    { "EmptyArrayChangesNothing", kOfxParamTypeDouble, [](auto &) { }, {}, false,
        { { 0.0 }, { 0 }, { "" } } },
};

class ParamValues : public ::testing::TestWithParam<ValueCase>
{ };

TEST_P(ParamValues, DefaultsThenApply)
{
    const ValueCase &c = GetParam();
    FQOFXParam param;
    param.type = c.type;
    // Has to run before the initialisation, which derives the values from these properties.
    c.describe(param.properties);
    FQOFXInitParamValues(param);
    // Called also with an empty list, which must change nothing and answer false.
    EXPECT_EQ(FQOFXApplyParams(param, c.apply), c.changed);
    // An ASSERT, because the loop below indexes the parameter's doubles by the expected count.
    ASSERT_EQ(param.doubles.size(), c.values.doubles.size());
    for (std::size_t i = 0; i < c.values.doubles.size(); ++i)
        EXPECT_DOUBLE_EQ(param.doubles[i], c.values.doubles[i]) << "component " << i;
    EXPECT_EQ(param.ints, c.values.ints);
    EXPECT_EQ(param.texts, c.values.texts);
}

// GoogleTest builds test names from this text, so a case name must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ParamValues, ::testing::ValuesIn(kValueCases),
    [](const auto &info) { return std::string(info.param.name); });

// Index to token and token to index are not mirror images: a lookup accepts the token or the
// label, while the way back gives the token where one exists.
TEST(ParamValues, ChoiceTokensPreferEnumsThenOptions)
{
    FQOFXParam choice;
    choice.type = kOfxParamTypeChoice;
    setChoices(choice.properties, { "Soft", "Hard", "Linear" }, { "soft", "hard", "lin" });
    EXPECT_EQ(FQOFXChoiceToken(choice, 1), "hard");
    // One past the end and below zero both give an empty text, not an error.
    EXPECT_EQ(FQOFXChoiceToken(choice, 3), "");
    EXPECT_EQ(FQOFXChoiceToken(choice, -1), "");
    EXPECT_EQ(FQOFXChoiceIndex(choice, "Hard"), 1);
    EXPECT_EQ(FQOFXChoiceIndex(choice, "hard"), 1);
    // An empty text is never a match and gives the same -1 as an unknown one.
    EXPECT_EQ(FQOFXChoiceIndex(choice, ""), -1);
    EXPECT_EQ(FQOFXChoiceIndex(choice, "none"), -1);

    FQOFXParam labelsOnly;
    setChoices(labelsOnly.properties, { "A", "B" });
    // Without tokens the label takes their place.
    EXPECT_EQ(FQOFXChoiceToken(labelsOnly, 1), "B");
}

// The answer is about change, not success: a parameter at its default answers false, one moved to
// 0.75 answers true and returns to 0.5.
TEST(ParamValues, ResetAnswersWhetherAnythingChanged)
{
    FQOFXParam param;
    param.type = kOfxParamTypeDouble;
    param.properties.setDouble(kOfxParamPropDefault, 0, 0.5);
    FQOFXInitParamValues(param);
    EXPECT_FALSE(FQOFXResetParamToDefault(param));
    ASSERT_TRUE(FQOFXApplyParams(param, { 0.75 }));
    EXPECT_TRUE(FQOFXResetParamToDefault(param));
    EXPECT_EQ(param.doubles, std::vector<double> { 0.5 });
}

// Rounding takes halves away from zero and truncation cuts towards it, so -2.5 rounds to -3 while
// -2.9 truncates to -2. Values beyond 32 bits stop at the nearest limit, since converting them
// directly would be undefined in C++.
TEST(ParamValues, RoundingSaturatesAndMapsNaNToZero)
{
    EXPECT_EQ(FQOFXRound(2.5), 3);
    EXPECT_EQ(FQOFXRound(-2.5), -3);
    EXPECT_EQ(FQOFXRound(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(FQOFXRound(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(FQOFXRound(std::nan("")), 0);
    EXPECT_EQ(FQOFXTruncate(-2.9), -2);
    EXPECT_EQ(FQOFXTruncate(INFINITY), std::numeric_limits<int32_t>::max());
}

TEST(PropertySet, TablesAreSeparateAndGrowWithZeros)
{
    FQOFXPropertySet set;
    // Writing index 3 first makes the table four long, with zeros in 0 to 2.
    set.setDouble("b", 3, 1.5);
    EXPECT_EQ(set.dimension("b"), 4);
    EXPECT_EQ(set.doubleValue("b", 0), 0.0);
    EXPECT_EQ(set.doubleValue("b", 3), 1.5);
    set.setInt("b", 0, 9);
    // The integer table under the same name has one entry and the double table four; the dimension
    // is that of the longest.
    EXPECT_EQ(set.dimension("b"), 4);
    EXPECT_EQ(set.intValue("b", 0), 9);
    EXPECT_EQ(set.doubleValue("missing", 0), 0.0);
    EXPECT_EQ(set.string("b"), "");
    set.setInt("b", -1, 5);
    EXPECT_EQ(set.intCount("b"), 1) << "a negative index writes nothing";

    // A text handed out keeps its address while other names come and go.
    set.setString("m", 0, "a text long enough to live on the heap, not inside the string");
    // The text is long because a short one is usually kept inside the string object, where its
    // address would say less about whether the heap block was held.
    const char *text = set.string("m").c_str();
    // The names sort both before and after “m”, so a container that shifts or reallocates its
    // entries would be likely to move the text.
    for (const char *other : { "a", "z", "c", "d", "e", "f", "g", "h", "i" })
        set.setString(other, 0, other);
    EXPECT_EQ(set.string("m").c_str(), text);

    set.reset("b");
    // Reset clears the name from every table: the doubles and the integer set above are both gone.
    EXPECT_EQ(set.dimension("b"), 0);
    const FQOFXPropertySet copy = set;
    EXPECT_EQ(copy.string("m"), set.string("m"));
}

} // namespace
