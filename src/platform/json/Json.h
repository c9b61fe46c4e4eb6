// Deterministic JSON for bytes that are compared or travel between devices: one writer with
// sorted keys and shortest number text, and a strict reader whose typed accessors refuse a value
// of the wrong kind. QJsonDocument can do neither (it reorders nothing reliably, loses 64-bit
// integers and prints floats at double precision).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fq::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<QString, Value>;

// One JSON value. A real remembers the precision of the field it came from, so that a 32-bit
// float is written with the shortest text that reads back as the same float, not as its longer
// double expansion.
class Value
{
public:
    enum class Type { Null, Bool, Integer, Real, String, Array, Object };
    enum class Precision { Double, Float };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool value)
        : m_type(Type::Bool)
        , m_bool(value)
    { }
    Value(int value)
        : m_type(Type::Integer)
        , m_integer(value)
    { }
    Value(qint64 value)
        : m_type(Type::Integer)
        , m_integer(value)
    { }
    Value(double value)
        : m_type(Type::Real)
        , m_real(value)
    { }
    Value(float value)
        : m_type(Type::Real)
        , m_precision(Precision::Float)
        , m_real(value)
    { }
    Value(const char *utf8)
        : m_type(Type::String)
        , m_string(QString::fromUtf8(utf8))
    { }
    Value(QString value)
        : m_type(Type::String)
        , m_string(std::move(value))
    { }
    Value(json::Array value);
    Value(json::Object value);

    Type type() const { return m_type; }
    Precision precision() const { return m_precision; }
    bool isNull() const { return m_type == Type::Null; }
    bool isNumber() const { return m_type == Type::Integer || m_type == Type::Real; }

    // Strict accessors: nothing when the value is of another kind. A number is a real whatever
    // its text; an integer must be a whole number in range ("2" and "2.0" yes, "2.5" no).
    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toDouble() const;
    // Nothing also when the number does not fit a finite float.
    std::optional<float> toFloat() const;
    std::optional<QString> toString() const;
    const json::Array *toArray() const;
    const json::Object *toObject() const;

    // Member of an object, or nullptr when this is not an object or has no such key.
    const Value *find(const QString &key) const;

    bool operator==(const Value &other) const;

private:
    Type m_type = Type::Null;
    Precision m_precision = Precision::Double;
    bool m_bool = false;
    qint64 m_integer = 0;
    double m_real = 0;
    QString m_string;
    std::shared_ptr<const json::Array> m_array;
    std::shared_ptr<const json::Object> m_object;
};

enum class Layout { Compact, Pretty };

// UTF-8 bytes with object keys in ascending order of their UTF-8 bytes. Compact has no
// whitespace; Pretty indents by two spaces. Fails (nothing) on a non-finite number.
std::optional<QByteArray> write(const Value &value, Layout layout = Layout::Compact);

struct ParseError {
    QString message;
    qsizetype offset = 0;
};

// Strict RFC 8259: one value, no comments, no trailing commas, no duplicate keys, valid UTF-8,
// finite numbers, nesting at most 256 deep. Integers without fraction or exponent that fit 64
// bits read as integers, every other number as a double.
std::optional<Value> parse(const QByteArray &utf8, ParseError *error = nullptr);

} // namespace fq::json
