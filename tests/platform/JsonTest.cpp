/*
 * Checks a JSON writer and reader, separately and as a round trip. Writing is held to one exact
 * byte form, with sorted keys and shortest numbers, so equal values give equal bytes. Reading is
 * held to strict syntax, a nesting limit and typed accessors that refuse a wrong kind instead of
 * converting it.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

using namespace fq;

namespace {

// Writes in the default layout. A failed write is recorded as a test failure and gives empty
// bytes, so the caller's comparison still runs.
QByteArray compact(const json::Value &value)
{
    const auto bytes = json::write(value);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

} // namespace

TEST(JsonTest, WritesSortedKeysWithoutWhitespace)
{
    // Keys sort by character code, not alphabetically: `M` (0x4D) comes before `a` (0x61), and `é`
    // follows `z`.
    json::Object object { { "zeta", 1 }, { "alpha", true }, { "Mid", "x" }, { "é", nullptr } };
    EXPECT_EQ(compact(object), QByteArray(R"({"Mid":"x","alpha":true,"zeta":1,"é":null})"));
}

TEST(JsonTest, NumbersUseShortestTextAtTheirPrecision)
{
    struct Case {
        json::Value value;
        const char *text;
    };
    // The value must remember whether it came from a float or a double, as the shortest text
    // differs. 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must not pass
    // through one.
    const Case cases[] = {
        { 0.1, "0.1" },
        { 0.1f, "0.1" }, // not 0.10000000149011612
        { 1.0, "1" },
        { 25.0f, "25" },
        { qint64(9007199254740993), "9007199254740993" },
        { -0.5, "-0.5" },
        { 1e-7, "1e-07" },
        { 0.30000000000000004, "0.30000000000000004" },
        { 3, "3" },
        // Negative zero reads back as the integer 0, so it is written as one: a record and its
        // decoded copy give the same bytes.
        { -0.0, "0" },
        { -0.0f, "0" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(compact(c.value), QByteArray(c.text)) << c.text;
}

TEST(JsonTest, NonFiniteNumberFailsTheWholeWrite)
{
    json::Array array { 1.0, std::numeric_limits<double>::infinity() };
    EXPECT_FALSE(json::write(array).has_value());
    EXPECT_FALSE(json::write(json::Value(std::nanf(""))).has_value());
}

TEST(JsonTest, EscapesOnlyWhatJsonRequires)
{
    // Quote, backslash and control characters are escaped; the slash and `ü` are written as they
    // are.
    EXPECT_EQ(compact(QString::fromUtf8("a\"b\\c/d\n\x01 ü")),
        QByteArray("\"a\\\"b\\\\c/d\\n\\u0001 ü\""));
}

TEST(JsonTest, ByteOutputIsStableAcrossParseAndWrite)
{
    const QByteArray text = R"({"b":[1,2.5,{"y":null,"x":"s"}],"a":{"k":false},"c":-3})";
    const auto value = json::parse(text);
    ASSERT_TRUE(value);
    const QByteArray once = compact(*value);
    EXPECT_EQ(once, QByteArray(R"({"a":{"k":false},"b":[1,2.5,{"x":"s","y":null}],"c":-3})"));
    const auto again = json::parse(once);
    ASSERT_TRUE(again);
    EXPECT_EQ(compact(*again), once);
    // Equality ignores the order in which keys were read, since `again` comes from sorted text and
    // `value` does not.
    EXPECT_EQ(*again, *value);
}

TEST(JsonTest, PrettyLayoutIndentsByTwo)
{
    json::Object object { { "b", json::Array { 1, 2 } }, { "a", json::Array {} } };
    EXPECT_EQ(*json::write(object, json::Layout::Pretty),
        QByteArray("{\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ]\n}"));
}

TEST(JsonTest, ReaderRejectsMalformedInput)
{
    // Each entry breaks one rule, such as trailing commas, number forms JSON lacks, a number too
    // large for a double (`1e999`), raw control characters, lone surrogates, or text after the
    // first value.
    const char *bad[] = {
        "", "{", "[1,]", "{\"a\":1,}", "{\"a\":1 \"b\":2}",
        "{\"a\":1,\"a\":2}", // duplicate key
        "01", "1.", ".5", "+1", "1e", "NaN", "Infinity", "1e999", "tru", "\"abc", "\"tab\there\"",
        "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "[1] 2", "// comment\n1",
        "\"\xc3\x28\"", // invalid UTF-8
        "\"\xed\xa0\x80\"", // encoded surrogate
        "\"\xc0\xaf\"", // overlong
    };
    for (const char *text : bad) {
        json::ParseError error;
        EXPECT_FALSE(json::parse(QByteArray(text), &error)) << text;
        EXPECT_FALSE(error.message.isEmpty()) << text;
    }
}

TEST(JsonTest, ReaderRejectsExcessiveNesting)
{
    // The depth limit lies somewhere between these two; the brackets balance in both, so only
    // depth can cause the refusal.
    EXPECT_TRUE(json::parse(QByteArray(200, '[') + QByteArray(200, ']')));
    EXPECT_FALSE(json::parse(QByteArray(100000, '[') + QByteArray(100000, ']')));
}

TEST(JsonTest, ReaderDecodesEscapesAndSurrogatePairs)
{
    // The raw string passes the escapes to the parser untouched. The pair D83D and DE00 joins into
    // the single character U+1F600.
    const auto value = json::parse(R"(["\u00e9\ud83d\ude00\/\t"])");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toArray()->at(0).toString(), QString::fromUtf8("é😀/\t"));
}

TEST(JsonTest, TypedAccessorsRefuseOtherKinds)
{
    // A real converts to an integer only when whole and in range: 3.0 gives 3, while 2.5 and 1e40
    // are refused. The string "1" and booleans are not treated as numbers.
    const auto value
        = json::parse(R"({"s":"1","i":2,"r":2.5,"w":3.0,"b":true,"big":1e40,"n":null})");
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->find("s")->toDouble());
    EXPECT_FALSE(value->find("s")->toInteger());
    EXPECT_EQ(value->find("i")->toInteger(), 2);
    EXPECT_EQ(value->find("i")->toDouble(), 2.0);
    EXPECT_FALSE(value->find("r")->toInteger());
    EXPECT_EQ(value->find("w")->toInteger(), 3);
    EXPECT_FALSE(value->find("b")->toInteger());
    EXPECT_FALSE(value->find("i")->toBool());
    EXPECT_FALSE(value->find("big")->toFloat()); // beyond float range
    EXPECT_FALSE(value->find("big")->toInteger());
    EXPECT_TRUE(value->find("n")->isNull());
    EXPECT_EQ(value->find("missing"), nullptr);
    EXPECT_EQ(value->find("i")->toArray(), nullptr);
    // This is 2^63 - 1, the largest 64-bit integer, which must come back exactly.
    EXPECT_EQ(json::parse("9223372036854775807")->toInteger(), std::numeric_limits<qint64>::max());
    // One past the integer range still reads, as a real.
    EXPECT_EQ(json::parse("9223372036854775808")->type(), json::Value::Type::Real);
}
