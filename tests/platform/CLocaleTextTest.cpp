/*
 * Checks that numbers are written and read with a decimal point and no grouping, whatever locale
 * the process is in. Fixed, shortest and trimmed output is compared with exact text, and very
 * large values are also parsed back to the same double. Parsing is strict: text that is not wholly
 * a number gives an empty optional instead of zero or a partial value. The last case changes
 * process-wide locale settings and puts them back at its end.
 */
#include "platform/text/CLocaleText.h"

#include <QtCore/QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using namespace fq::text;

TEST(CLocaleText, FormatsWithPointWhateverTheLocale)
{
    EXPECT_EQ(formatFixed(0.5, 2), "0.50");
    // -1.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: -1.2,
    // not -1.3.
    EXPECT_EQ(formatFixed(-1.25, 1), "-1.2");
    EXPECT_EQ(formatFixed(1234567.0, 0), "1234567");
    EXPECT_EQ(formatShortest(0.1), "0.1");
    EXPECT_EQ(formatShortest(25.0), "25");
    EXPECT_EQ(formatInteger(-42), "-42");
}

TEST(CLocaleText, FormatsHugeValuesAndManyDecimalsInFull)
{
    const double largest = std::numeric_limits<double>::max();
    const QString text = formatFixed(largest, 2);
    // The largest double has 309 digits before the point; the point and two decimals add 3.
    EXPECT_EQ(text.size(), 309 + 3);
    EXPECT_TRUE(text.startsWith(QStringLiteral("17976931348623157")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(".00")));
    EXPECT_EQ(parseReal(text), largest);
    // Fixed notation writes the double's exact decimal value, not the nearest power of ten.
    const QString negative = formatFixed(-1e80, 0);
    // A minus sign and the 81 digits of 1e80.
    EXPECT_EQ(negative.size(), 82);
    EXPECT_EQ(parseReal(negative), -1e80);
    EXPECT_EQ(formatFixed(0.5, 70), QStringLiteral("0.5") + QString(69, u'0'));
    const QString trimmed = formatTrimmed(1e100, 3);
    // Only zeros after the point may be trimmed, so all 101 integer digits stay.
    EXPECT_EQ(trimmed.size(), 101);
    EXPECT_EQ(parseReal(trimmed), 1e100);
}

// The last case, twenty nines, is beyond the 64-bit range of about 9.2e18 and must be refused, not
// clamped or wrapped.
TEST(CLocaleText, ParsesStrictIntegers)
{
    struct Case {
        const char *text;
        std::optional<qint64> expected;
    } cases[] = {
        { "0", 0 },
        { "42", 42 },
        { "-7", -7 },
        { "+3", 3 },
        { "", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "1.0", std::nullopt },
        { "1,000", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "++1", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseInteger(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// Digits may be absent on one side of the point, as in "+3." and ".5". "1e999" has valid syntax
// but overflows a double, so it is refused like the spelled-out infinities.
TEST(CLocaleText, ParsesStrictReals)
{
    struct Case {
        const char *text;
        std::optional<double> expected;
    } cases[] = {
        { "1", 1.0 },
        { "-0.25", -0.25 },
        { "+3.", 3.0 },
        { ".5", 0.5 },
        { "1e3", 1000.0 },
        { "5500.0", 5500.0 },
        { "1,5", std::nullopt },
        { "", std::nullopt },
        { " 1", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
        { "-inf", std::nullopt },
        { "1e999", std::nullopt },
        { "0x10", std::nullopt },
        { "+-1", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseReal(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// Rounding comes before trimming: -0.001 at two decimals rounds to zero and must lose its minus
// sign too. 0.1 + 0.2 is slightly above 0.3, becomes 0.300000 at six decimals and trims to 0.3.
// With no decimals, 100 keeps its zeros.
TEST(CLocaleText, TrimsTrailingZeros)
{
    struct Case {
        double value;
        int decimals;
        const char *expected;
    } cases[] = {
        { 0.5, 2, "0.5" },
        { 2.0, 2, "2" },
        { -1.25, 3, "-1.25" },
        { 100.0, 0, "100" },
        { 0.001, 2, "0" },
        { -0.001, 2, "0" },
        { 5500.0, 1, "5500" },
        { 0.1 + 0.2, 6, "0.3" },
        { -33.333, 1, "-33.3" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatTrimmed(c.value, c.decimals), QString::fromLatin1(c.expected))
            << c.expected;
}

// The whole suite also runs under it_IT.UTF-8; this case switches both the C library and Qt to
// Italian inside the run, so it checks the C locale even where the suite's environment is C.
TEST(CLocaleText, StaysCUnderAnItalianLocale)
{
    // Copied into a string because a later setlocale() call may overwrite the text the returned
    // pointer refers to.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    const QLocale previousQt;
    // A failed setlocale() changes nothing, so skipping here leaves nothing to restore.
    if (!std::setlocale(LC_ALL, "it_IT.UTF-8"))
        GTEST_SKIP() << "it_IT.UTF-8 is not installed";
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    ASSERT_EQ(QLocale().toString(0.5), "0,5"); // the trap these functions avoid

    EXPECT_EQ(formatFixed(0.5, 2), "0.50");
    EXPECT_EQ(formatFixed(1234567.25, 2), "1234567.25");
    EXPECT_EQ(formatTrimmed(0.5, 3), "0.5");
    EXPECT_EQ(formatShortest(-0.25), "-0.25");
    EXPECT_EQ(formatInteger(1234567), "1234567");
    EXPECT_EQ(parseReal(QStringLiteral("0.5")), 0.5);
    EXPECT_EQ(parseReal(QStringLiteral("0,5")), std::nullopt);
    // In Italian "1.234" is 1234 with a grouping point, which must not be accepted here.
    EXPECT_EQ(parseInteger(QStringLiteral("1.234")), std::nullopt);
    EXPECT_EQ(parseInteger(QStringLiteral("1234")), 1234);

    // Both settings are global to the process, so the tests that follow depend on their return.
    std::setlocale(LC_ALL, previousC.c_str());
    QLocale::setDefault(previousQt);
}
