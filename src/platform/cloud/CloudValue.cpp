// Typed record values; see CloudValue.h.
#include "platform/cloud/CloudValue.h"


#include <cmath>

namespace fq {

namespace {

// Reads the stored variant as the type the caller asks for and gives nothing on a mismatch instead
// of throwing. Plain accessors take only their own type; the number accessors try their own type
// first and then convert. Every real that becomes an integer, alone or in a list, passes through
// one range check here, because casting a real that does not fit is undefined.
std::optional<qint64> integerPart(double number)
{
    // 2^63 itself does not fit; the lower bound -2^63 does.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// All or nothing: 1.5 followed by a NaN gives nothing, not a list of 1. An empty list converts to
// an empty list.
template <class From, class To, class Convert>
std::optional<QList<To>> convertList(const QList<From> &list, Convert convert)
{
    QList<To> result;
    result.reserve(list.size());
    for (const From &element : list) {
        const std::optional<To> converted = convert(element);
        if (!converted)
            return std::nullopt;
        result.append(*converted);
    }
    return result;
}

} // namespace

CloudValue CloudValue::date(const QDateTime &date)
{
    // Keeps the instant but not the zone: 12:00 at +02:00 is stored as 10:00 UTC.
    return CloudValue(QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC));
}

std::optional<QString> CloudValue::toString() const
{
    return get<QString>();
}

std::optional<qint64> CloudValue::toInt64() const
{
    // Returned as stored, since a detour through double would round large integers.
    if (const auto *integer = std::get_if<qint64>(&m_value))
        return *integer;
    if (const auto *real = std::get_if<double>(&m_value))
        return integerPart(*real);
    return std::nullopt;
}

std::optional<double> CloudValue::toDouble() const
{
    if (const auto *real = std::get_if<double>(&m_value))
        return *real;
    if (const auto *integer = std::get_if<qint64>(&m_value))
        return static_cast<double>(*integer);
    // Integers beyond 2^53 may have been rounded above: 9007199254740993 reads as
    // 9007199254740992.
    return std::nullopt;
}

std::optional<QDateTime> CloudValue::toDate() const
{
    return get<QDateTime>();
}

std::optional<QByteArray> CloudValue::toBytes() const
{
    return get<QByteArray>();
}

std::optional<CloudReference> CloudValue::toReference() const
{
    return get<CloudReference>();
}

std::optional<CloudAsset> CloudValue::toAsset() const
{
    return get<CloudAsset>();
}

std::optional<QStringList> CloudValue::toStringList() const
{
    return get<QStringList>();
}

std::optional<QList<qint64>> CloudValue::toInt64List() const
{
    if (const auto *integers = std::get_if<QList<qint64>>(&m_value))
        return *integers;
    if (const auto *reals = std::get_if<QList<double>>(&m_value))
        return convertList<double, qint64>(*reals, integerPart);
    return std::nullopt;
}

std::optional<QList<double>> CloudValue::toDoubleList() const
{
    if (const auto *reals = std::get_if<QList<double>>(&m_value))
        return *reals;
    if (const auto *integers = std::get_if<QList<qint64>>(&m_value)) {
        // This conversion cannot fail; the optional is there only because convertList expects one.
        return convertList<qint64, double>(
            *integers, [](qint64 n) { return std::optional<double>(double(n)); });
    }
    return std::nullopt;
}

} // namespace fq
