/*
 * Exercises a result type that holds either a value or an error, through two small helpers that
 * return one or the other. The cases cover plain, void and move-only values, and errors of a
 * different type from the value.
 */
#include "platform/Expected.h"

#include <QtCore/QString>
#include <gtest/gtest.h>

#include <memory>

using namespace fq;

namespace {

enum class ParseError { Empty, NotANumber };

Expected<int, ParseError> parse(const QString &text)
{
    if (text.isEmpty())
        return makeUnexpected(ParseError::Empty);
    // The flag tells a failed conversion apart from text that really is 0, since `toInt` returns 0
    // for both.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return makeUnexpected(ParseError::NotANumber);
    return value;
}

Expected<void, QString> check(bool good)
{
    if (!good)
        return makeUnexpected(QStringLiteral("bad"));
    // Empty braces build the success state, as there is no value to give.
    return {};
}

} // namespace

TEST(Expected, HoldsValueOrError)
{
    const auto good = parse("42");
    ASSERT_TRUE(good);
    EXPECT_TRUE(good.has_value());
    EXPECT_EQ(*good, 42);
    EXPECT_EQ(good.value(), 42);

    const auto empty = parse("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), ParseError::Empty);
    EXPECT_EQ(parse("x").error(), ParseError::NotANumber);
    EXPECT_EQ(parse("x").value_or(-1), -1);
}

TEST(Expected, VoidAndMoveOnlyValues)
{
    EXPECT_TRUE(check(true));
    const auto failed = check(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "bad");

    Expected<std::unique_ptr<QString>, int> owned = std::make_unique<QString>("text");
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->get()->size(), 4);
    // The move makes `value()` hand over the pointer; a `unique_ptr` cannot be copied out.
    std::unique_ptr<QString> taken = std::move(owned).value();
    EXPECT_EQ(*taken, "text");

    const Expected<QString, int> text = QStringLiteral("abc");
    EXPECT_EQ(text->size(), 3);
}
