/*
 * Turns JSON values into UTF-8 text and back. A Value carries one type tag, and its accessors
 * answer nothing when the tag does not fit. write() walks a Value recursively into one buffer and
 * gives up at the first number JSON cannot express. parse() checks the whole input as UTF-8, then
 * runs a recursive descent Parser over it, which keeps only its first error. Object keys are
 * written in sorted order, so the text does not depend on the container's own order.
 */
#include "platform/json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace fq::json {

Value::Value(json::Array value)
    : m_type(Type::Array)
    , m_array(std::make_shared<const json::Array>(std::move(value)))
{ }

Value::Value(json::Object value)
    : m_type(Type::Object)
    , m_object(std::make_shared<const json::Object>(std::move(value)))
{ }

std::optional<bool> Value::toBool() const
{
    if (m_type != Type::Bool)
        return std::nullopt;
    return m_bool;
}

// Also accepts a Real that is a whole number within range: 1e3 parses as a Real and answers 1000
// here, while 3.5, infinity and NaN answer nothing.
std::optional<qint64> Value::toInteger() const
{
    if (m_type == Type::Integer)
        return m_integer;
    if (m_type != Type::Real || !std::isfinite(m_real) || std::trunc(m_real) != m_real)
        return std::nullopt;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (m_real >= 9223372036854775808.0 || m_real < -9223372036854775808.0)
        return std::nullopt;
    return qint64(m_real);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 answers 9007199254740992.
std::optional<double> Value::toDouble() const
{
    if (m_type == Type::Integer)
        return double(m_integer);
    if (m_type == Type::Real)
        return m_real;
    return std::nullopt;
}

// Rounds to a float. A finite double too large for one, such as 1e300, turns infinite in the cast
// and answers nothing, as do infinity and NaN themselves.
std::optional<float> Value::toFloat() const
{
    const auto real = toDouble();
    if (!real)
        return std::nullopt;
    const float narrowed = float(*real);
    if (!std::isfinite(narrowed))
        return std::nullopt;
    return narrowed;
}

std::optional<QString> Value::toString() const
{
    if (m_type != Type::String)
        return std::nullopt;
    return m_string;
}

// Borrowed from the shared container, so the pointer must not outlive it. An empty array still
// answers a pointer; null means another type.
const json::Array *Value::toArray() const
{
    return m_type == Type::Array ? m_array.get() : nullptr;
}

const json::Object *Value::toObject() const
{
    return m_type == Type::Object ? m_object.get() : nullptr;
}

// Null means either that this is no object or that the key is absent. A member holding JSON null
// still answers a pointer, to a Value of Type::Null.
const Value *Value::find(const QString &key) const
{
    if (m_type != Type::Object)
        return nullptr;
    const auto it = m_object->find(key);
    return it == m_object->end() ? nullptr : &it->second;
}

// Types must match before contents count, so Integer 1 and Real 1.0 are unequal although both
// answer 1 from toInteger(). Arrays and objects compare by content, not by pointer, and a Real NaN
// is unequal even to another NaN. precision() plays no part.
bool Value::operator==(const Value &other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Null:
        return true;
    case Type::Bool:
        return m_bool == other.m_bool;
    case Type::Integer:
        return m_integer == other.m_integer;
    case Type::Real:
        return m_real == other.m_real;
    case Type::String:
        return m_string == other.m_string;
    case Type::Array:
        return *m_array == *other.m_array;
    case Type::Object:
        return *m_object == *other.m_object;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

void writeString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative, and the test for <
        // 0x20 below would escape it like a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(hex[byte >> 4]);
                out.append(hex[byte & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// False for infinity and NaN, which JSON has no text for. T decides the digits: to_chars writes
// the shortest text that reads back as the same T, so 0.1f comes out as 0.1, where the same number
// held as a double needs 0.10000000149011612.
template <typename T> bool writeNumber(QByteArray &out, T value)
{
    if (!std::isfinite(value))
        return false;
    // "-0" would read back as the integer 0 and re-encode differently.
    if (value == 0) {
        out.append('0');
        return true;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return false;
    out.append(buffer, int(result.ptr - buffer));
    return true;
}

// Indents by two spaces a level, so depth 2 gives a line break and four spaces. Any layout but
// Pretty gets neither.
void newline(QByteArray &out, Layout layout, int depth)
{
    if (layout != Layout::Pretty)
        return;
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

// Appends value to out and calls itself for elements and members, which sit at depth + 1. False
// stops every level above at once and leaves out half written, so the caller must discard it. The
// accessors can be dereferenced because the switch has already settled the type.
bool writeValue(QByteArray &out, const Value &value, Layout layout, int depth)
{
    switch (value.type()) {
    case Value::Type::Null:
        out.append("null");
        return true;
    case Value::Type::Bool:
        out.append(*value.toBool() ? "true" : "false");
        return true;
    case Value::Type::Integer:
        out.append(QByteArray::number(*value.toInteger()));
        return true;
    case Value::Type::Real:
        // toDouble() answers any real, finite or not; writeNumber refuses the latter.
        if (value.precision() == Value::Precision::Float)
            return writeNumber(out, float(*value.toDouble()));
        return writeNumber(out, *value.toDouble());
    case Value::Type::String:
        writeString(out, *value.toString());
        return true;
    case Value::Type::Array: {
        const json::Array &array = *value.toArray();
        out.append('[');
        for (size_t i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            newline(out, layout, depth + 1);
            if (!writeValue(out, array[i], layout, depth + 1))
                return false;
        }
        if (!array.empty())
            newline(out, layout, depth);
        out.append(']');
        return true;
    }
    case Value::Type::Object: {
        const json::Object &object = *value.toObject();
        // Key order is that of the UTF-8 bytes, which every platform reproduces; QString's
        // own order (UTF-16 units) differs above the basic plane.
        std::vector<std::pair<QByteArray, const Value *>> members;
        members.reserve(object.size());
        for (const auto &[key, member] : object)
            members.emplace_back(key.toUtf8(), &member);
        // U+FF5E is EF BD 9E and U+1F600 is F0 9F 98 80, so the bytes put U+FF5E first, while
        // UTF-16 compares FF5E with D83D and would put it last.
        std::sort(members.begin(), members.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
        out.append('{');
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!first)
                out.append(',');
            first = false;
            newline(out, layout, depth + 1);
            writeString(out, QString::fromUtf8(key));
            out.append(layout == Layout::Pretty ? ": " : ":");
            if (!writeValue(out, *member, layout, depth + 1))
                return false;
        }
        if (!members.empty())
            newline(out, layout, depth);
        out.append('}');
        return true;
    }
    }
    return false;
}

} // namespace

// One infinite or NaN number anywhere makes the whole answer empty rather than a partial text.
std::optional<QByteArray> write(const Value &value, Layout layout)
{
    QByteArray out;
    if (!writeValue(out, value, layout, 0))
        return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Bounds the parser's recursion, and so its use of the stack. The outermost value has depth 0 and
// 256 still passes, so 257 arrays nested in each other parse if the innermost is empty.
constexpr int maxDepth = 256;

// Decodes each sequence and rejects it when truncated, overlong, a surrogate or above U+10FFFF;
// badOffset is set only on failure, to the lead byte of the bad sequence. E2 82 AC, for instance,
// has length 3 and gathers 0x2, 0x82, then 0x20AC, which is above its minimum of 0x800.
bool isValidUtf8(const QByteArray &bytes, qsizetype *badOffset)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2, codePoint = c & 0x1f, minimum = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, codePoint = c & 0x0f, minimum = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, codePoint = c & 0x07, minimum = 0x10000;
        } else {
            *badOffset = i;
            return false;
        }
        if (i + length > size) {
            *badOffset = i;
            return false;
        }
        for (int k = 1; k < length; ++k) {
            if ((data[i + k] & 0xc0) != 0x80) {
                *badOffset = i;
                return false;
            }
            codePoint = (codePoint << 6) | (data[i + k] & 0x3f);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, which needs one byte, not two.
        if (codePoint < minimum || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            *badOffset = i;
            return false;
        }
        i += length;
    }
    return true;
}

// Recursive descent with m_pos as the only cursor. Each rule starts on the first character of its
// item and, on success, leaves m_pos just after the last one; a failure travels up to
// parseDocument() as nullopt. An instance parses one document.
class Parser
{
public:
    explicit Parser(const QByteArray &bytes)
        : m_data(bytes.constData())
        , m_size(bytes.size())
    { }

    std::optional<Value> parseDocument()
    {
        skipWhitespace();
        auto value = parseValue(0);
        if (!value)
            return std::nullopt;
        skipWhitespace();
        if (m_pos != m_size)
            return fail("unexpected text after the value");
        return value;
    }

    ParseError error;

private:
    // Keeps the first message and its offset, and returns nullopt so that a method can end with it
    // whatever its optional holds.
    std::nullopt_t fail(const char *message)
    {
        if (error.message.isEmpty()) {
            error.message = QString::fromLatin1(message);
            error.offset = m_pos;
        }
        return std::nullopt;
    }

    void skipWhitespace()
    {
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    // Moves on only when the whole literal matches, so a mismatch is reported at its start. What
    // follows is not looked at: in truex the x is left for the caller, which rejects it.
    bool consumeLiteral(const char *literal)
    {
        const qsizetype length = qsizetype(std::strlen(literal));
        if (m_size - m_pos < length || std::memcmp(m_data + m_pos, literal, length) != 0)
            return false;
        m_pos += length;
        return true;
    }

    // Picks the rule by the first character; depth counts the containers around this value.
    // Anything unknown goes to parseNumber() and fails there as an invalid value, as does the
    // missing element in [1,].
    std::optional<Value> parseValue(int depth)
    {
        if (depth > maxDepth)
            return fail("nesting too deep");
        if (m_pos >= m_size)
            return fail("unexpected end of input");
        switch (m_data[m_pos]) {
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"': {
            auto text = parseString();
            if (!text)
                return std::nullopt;
            return Value(*text);
        }
        case 't':
            if (consumeLiteral("true"))
                return Value(true);
            return fail("invalid literal");
        case 'f':
            if (consumeLiteral("false"))
                return Value(false);
            return fail("invalid literal");
        case 'n':
            if (consumeLiteral("null"))
                return Value(nullptr);
            return fail("invalid literal");
        default:
            return parseNumber();
        }
    }

    // The test for '}' before the loop is the only way to an empty object; after a comma the loop
    // demands another key, so {"a":1,} fails.
    std::optional<Value> parseObject(int depth)
    {
        ++m_pos; // '{'
        json::Object object;
        skipWhitespace();
        if (m_pos < m_size && m_data[m_pos] == '}') {
            ++m_pos;
            return Value(std::move(object));
        }
        while (true) {
            skipWhitespace();
            if (m_pos >= m_size || m_data[m_pos] != '"')
                return fail("expected a key");
            auto key = parseString();
            if (!key)
                return std::nullopt;
            skipWhitespace();
            if (m_pos >= m_size || m_data[m_pos] != ':')
                return fail("expected ':'");
            ++m_pos;
            skipWhitespace();
            auto member = parseValue(depth + 1);
            if (!member)
                return std::nullopt;
            if (!object.emplace(std::move(*key), std::move(*member)).second)
                return fail("duplicate key");
            skipWhitespace();
            if (m_pos >= m_size)
                return fail("unexpected end of input");
            if (m_data[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_data[m_pos] == '}') {
                ++m_pos;
                return Value(std::move(object));
            }
            return fail("expected ',' or '}'");
        }
    }

    std::optional<Value> parseArray(int depth)
    {
        ++m_pos; // '['
        json::Array array;
        skipWhitespace();
        if (m_pos < m_size && m_data[m_pos] == ']') {
            ++m_pos;
            return Value(std::move(array));
        }
        while (true) {
            skipWhitespace();
            auto element = parseValue(depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
            skipWhitespace();
            if (m_pos >= m_size)
                return fail("unexpected end of input");
            if (m_data[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_data[m_pos] == ']') {
                ++m_pos;
                return Value(std::move(array));
            }
            return fail("expected ',' or ']'");
        }
    }

    // m_pos moves only when all four characters are hex digits, so a bad one is reported at the
    // first of the four. 20ac builds up as 0x2, 0x20, 0x20a, 0x20ac.
    std::optional<unsigned> parseHex4()
    {
        if (m_size - m_pos < 4)
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_data[m_pos + i];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                return std::nullopt;
        }
        m_pos += 4;
        return value;
    }

    // Splits the code point into groups of six bits from the right: U+20AC becomes E2 82 AC. The
    // caller has ruled out lone surrogates, which would give invalid UTF-8.
    static void appendUtf8(QByteArray &out, char32_t codePoint)
    {
        if (codePoint < 0x80) {
            out.append(char(codePoint));
        } else if (codePoint < 0x800) {
            out.append(char(0xc0 | (codePoint >> 6)));
            out.append(char(0x80 | (codePoint & 0x3f)));
        } else if (codePoint < 0x10000) {
            out.append(char(0xe0 | (codePoint >> 12)));
            out.append(char(0x80 | ((codePoint >> 6) & 0x3f)));
            out.append(char(0x80 | (codePoint & 0x3f)));
        } else {
            out.append(char(0xf0 | (codePoint >> 18)));
            out.append(char(0x80 | ((codePoint >> 12) & 0x3f)));
            out.append(char(0x80 | ((codePoint >> 6) & 0x3f)));
            out.append(char(0x80 | (codePoint & 0x3f)));
        }
    }

    // Collects UTF-8 bytes and converts once at the end, so a character of several bytes can be
    // copied byte by byte. parse() has already checked the input, and escapes add only whole
    // characters, so fromUtf8() meets no broken sequence.
    std::optional<QString> parseString()
    {
        ++m_pos; // opening quote
        QByteArray bytes;
        while (true) {
            if (m_pos >= m_size)
                return fail("unterminated string");
            const auto c = static_cast<unsigned char>(m_data[m_pos]);
            if (c == '"') {
                ++m_pos;
                return QString::fromUtf8(bytes);
            }
            if (c < 0x20)
                return fail("control character in string");
            if (c != '\\') {
                bytes.append(char(c));
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (m_pos >= m_size)
                return fail("unterminated escape");
            const char escape = m_data[m_pos++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                bytes.append(escape);
                break;
            case 'b':
                bytes.append('\b');
                break;
            case 'f':
                bytes.append('\f');
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 'r':
                bytes.append('\r');
                break;
            case 't':
                bytes.append('\t');
                break;
            case 'u': {
                auto unit = parseHex4();
                if (!unit)
                    return fail("invalid \\u escape");
                char32_t codePoint = *unit;
                if (codePoint >= 0xdc00 && codePoint <= 0xdfff)
                    return fail("lone low surrogate");
                if (codePoint >= 0xd800 && codePoint <= 0xdbff) {
                    if (!consumeLiteral("\\u"))
                        return fail("lone high surrogate");
                    auto low = parseHex4();
                    if (!low || *low < 0xdc00 || *low > 0xdfff)
                        return fail("lone high surrogate");
                    codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (*low - 0xdc00);
                }
                appendUtf8(bytes, codePoint);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Scans by the JSON grammar first, because from_chars() is looser (it takes 007, and inf for a
    // double), then converts exactly the scanned text. Without a fraction or exponent the result
    // is an Integer if it fits, otherwise a Real.
    std::optional<Value> parseNumber()
    {
        const qsizetype start = m_pos;
        bool integral = true;
        if (m_pos < m_size && m_data[m_pos] == '-')
            ++m_pos;
        if (m_pos >= m_size || !isDigit(m_data[m_pos]))
            return fail("invalid value");
        if (m_data[m_pos] == '0') {
            ++m_pos;
            if (m_pos < m_size && isDigit(m_data[m_pos]))
                return fail("leading zero in number");
        } else {
            while (m_pos < m_size && isDigit(m_data[m_pos]))
                ++m_pos;
        }
        if (m_pos < m_size && m_data[m_pos] == '.') {
            integral = false;
            ++m_pos;
            if (m_pos >= m_size || !isDigit(m_data[m_pos]))
                return fail("digit expected after '.'");
            while (m_pos < m_size && isDigit(m_data[m_pos]))
                ++m_pos;
        }
        if (m_pos < m_size && (m_data[m_pos] == 'e' || m_data[m_pos] == 'E')) {
            integral = false;
            ++m_pos;
            if (m_pos < m_size && (m_data[m_pos] == '+' || m_data[m_pos] == '-'))
                ++m_pos;
            if (m_pos >= m_size || !isDigit(m_data[m_pos]))
                return fail("digit expected in exponent");
            while (m_pos < m_size && isDigit(m_data[m_pos]))
                ++m_pos;
        }
        const char *begin = m_data + start;
        const char *end = m_data + m_pos;
        // 9223372036854775807 stays an Integer; 9223372036854775808 overflows qint64, falls
        // through and becomes a Real.
        if (integral) {
            qint64 integer = 0;
            const auto result = std::from_chars(begin, end, integer);
            if (result.ec == std::errc() && result.ptr == end)
                return Value(integer);
        }
        double real = 0;
        const auto result = std::from_chars(begin, end, real);
        if (result.ec != std::errc() || result.ptr != end || !std::isfinite(real)) {
            // Back to the start, so that the error offset names the number, 1e999 for example, and
            // not the text behind it.
            m_pos = start;
            return fail("number out of range");
        }
        return Value(real);
    }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace

// error may be null and is written only on failure; its offset counts bytes, not characters. As
// UTF-8 is checked first, a bad byte is reported even when a syntax error comes earlier in the
// text.
std::optional<Value> parse(const QByteArray &utf8, ParseError *error)
{
    qsizetype badOffset = 0;
    if (!isValidUtf8(utf8, &badOffset)) {
        if (error)
            *error = ParseError { QStringLiteral("invalid UTF-8"), badOffset };
        return std::nullopt;
    }
    Parser parser(utf8);
    auto value = parser.parseDocument();
    if (!value && error)
        *error = parser.error;
    return value;
}

} // namespace fq::json
