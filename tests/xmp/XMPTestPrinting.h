// Readable failure messages for Qt text values in the XMP suites: EXPECT_TEXT_EQ compares like
// EXPECT_EQ and shows texts and lists as text (gtest would print QString as code units).
#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace fq::test {

template <typename T> std::string describe(const T &value)
{
    return ::testing::PrintToString(value);
}

inline std::string describe(const QString &text)
{
    return '"' + text.toStdString() + '"';
}

inline std::string describe(const QStringList &list)
{
    std::string out = "[";
    for (qsizetype i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + describe(list.at(i));
    return out + "]";
}

inline std::string describe(const QSet<QString> &set)
{
    QStringList sorted(set.begin(), set.end());
    sorted.sort();
    return "{" + describe(sorted) + "}";
}

template <typename T> std::string describe(const std::optional<T> &value)
{
    return value ? describe(*value) : std::string("(absent)");
}

template <typename A, typename B>
::testing::AssertionResult sameValue(
    const char *aExpression, const char *bExpression, const A &a, const B &b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << aExpression << "\n    is " << describe(a) << "\n"
                                         << bExpression << "\n    is " << describe(b);
}

} // namespace fq::test

#define EXPECT_TEXT_EQ(a, b) EXPECT_PRED_FORMAT2(::fq::test::sameValue, a, b)
