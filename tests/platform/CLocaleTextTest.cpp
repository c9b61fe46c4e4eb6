#include "platform/text/CLocaleText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fq::text;

TEST(CLocaleText, FormatsWithPointWhateverTheLocale)
{
    EXPECT_EQ(formatFixed(0.5, 2), "0.50");
    EXPECT_EQ(formatFixed(-1.25, 1), "-1.2");
    EXPECT_EQ(formatFixed(1234567.0, 0), "1234567");
    EXPECT_EQ(formatShortest(0.1), "0.1");
    EXPECT_EQ(formatShortest(25.0), "25");
    EXPECT_EQ(formatInteger(-42), "-42");
}

TEST(CLocaleText, ParsesStrictIntegers)
{
    struct Case {
        const char *text;
        std::optional<qint64> expected;
    } cases[] = {
        {"0", 0},         {"42", 42},     {"-7", -7},         {"+3", 3},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.0", std::nullopt},
        {"1,000", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"++1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseInteger(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(CLocaleText, ParsesStrictReals)
{
    struct Case {
        const char *text;
        std::optional<double> expected;
    } cases[] = {
        {"1", 1.0},           {"-0.25", -0.25},       {"+3.", 3.0},          {".5", 0.5},
        {"1e3", 1000.0},      {"5500.0", 5500.0},     {"1,5", std::nullopt}, {"", std::nullopt},
        {" 1", std::nullopt}, {"nan", std::nullopt},  {"inf", std::nullopt}, {"-inf", std::nullopt},
        {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseReal(QString::fromLatin1(c.text)), c.expected) << c.text;
}
