// The typed values a cloud record holds under its keys: texts, 64-bit integers, reals, dates,
// bytes, references to other records, file assets and lists of texts or numbers.
#pragma once

#include "platform/cloud/CloudRecordID.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <variant>

namespace fq {

// A pointer from one record to another. With DeleteSelf, deleting the target deletes the record
// that points to it (in the public database); otherwise the store never acts on it.
struct CloudReference {
    enum class Action { None, DeleteSelf };

    CloudRecordID recordID;
    Action action = Action::None;

    bool operator==(const CloudReference &) const = default;
};

// A file that travels with a record. A record to be saved names a local file; a fetched record
// names the store's copy, which belongs to the store: read it or copy it, never change or move it.
// An asset without a file location carries no content.
struct CloudAsset {
    std::optional<QString> fileURL;

    bool operator==(const CloudAsset &) const = default;
};

class CloudValue
{
public:
    enum class Type { String, Int64, Double, Date, Bytes, Reference, Asset, StringList, Int64List, DoubleList };

    static CloudValue string(QString text) { return CloudValue(std::move(text)); }
    static CloudValue integer(qint64 number) { return CloudValue(number); }
    static CloudValue real(double number) { return CloudValue(number); }
    // Dates keep whole milliseconds, in UTC.
    static CloudValue date(const QDateTime &date);
    static CloudValue bytes(QByteArray data) { return CloudValue(std::move(data)); }
    static CloudValue reference(CloudReference reference) { return CloudValue(std::move(reference)); }
    static CloudValue asset(CloudAsset asset) { return CloudValue(std::move(asset)); }
    static CloudValue stringList(QStringList texts) { return CloudValue(std::move(texts)); }
    static CloudValue integerList(QList<qint64> numbers) { return CloudValue(std::move(numbers)); }
    static CloudValue realList(QList<double> numbers) { return CloudValue(std::move(numbers)); }

    Type type() const { return static_cast<Type>(m_value.index()); }

    // Each accessor gives nothing for a value of another type, except the number views: an integer
    // and a real both read as either. A real read as an integer drops its fraction (toward zero);
    // one that is not finite or does not fit 64 bits reads as nothing.
    std::optional<QString> toString() const;
    bool isNumber() const { return type() == Type::Int64 || type() == Type::Double; }
    std::optional<qint64> toInt64() const;
    std::optional<double> toDouble() const;
    std::optional<QDateTime> toDate() const;
    std::optional<QByteArray> toBytes() const;
    std::optional<CloudReference> toReference() const;
    std::optional<CloudAsset> toAsset() const;
    std::optional<QStringList> toStringList() const;
    // Lists of integers and of reals both read as lists of numbers, element by element as above.
    std::optional<QList<qint64>> toInt64List() const;
    std::optional<QList<double>> toDoubleList() const;

    bool operator==(const CloudValue &) const = default;

private:
    using Storage = std::variant<QString, qint64, double, QDateTime, QByteArray, CloudReference,
        CloudAsset, QStringList, QList<qint64>, QList<double>>;

    template <class T>
    explicit CloudValue(T value)
        : m_value(std::in_place_type<T>, std::move(value))
    { }

    template <class T> std::optional<T> get() const
    {
        if (const T *value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    Storage m_value;
};

} // namespace fq
