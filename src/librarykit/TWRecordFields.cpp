// Reading and writing record keys; see TWRecordFields.h.
#include "librarykit/TWRecordFields.h"

#include "librarykit/TWAssetID.h"

namespace fq::recordfields {

namespace {

// Shared body of the typed readers. The caller passes a pointer to the CloudValue conversion it
// wants, and that conversion's own optional result is returned as it is, so a missing key and a
// refused conversion look the same to the caller.
template <class T, class Read>
std::optional<T> read(const CloudRecord &record, const QString &key, Read readValue)
{
    const CloudValue *value = record.value(key);
    if (!value)
        return std::nullopt;
    return (value->*readValue)();
}

} // namespace

std::optional<QString> text(const CloudRecord &record, const QString &key)
{
    return read<QString>(record, key, &CloudValue::toString);
}

std::optional<qint64> integer(const CloudRecord &record, const QString &key)
{
    return read<qint64>(record, key, &CloudValue::toInt64);
}

std::optional<QDateTime> date(const CloudRecord &record, const QString &key)
{
    return read<QDateTime>(record, key, &CloudValue::toDate);
}

std::optional<CloudAsset> asset(const CloudRecord &record, const QString &key)
{
    return read<CloudAsset>(record, key, &CloudValue::toAsset);
}

// A value that does not read as a number also counts as version 1, not just a missing key.
qint64 schemaVersion(const CloudRecord &record, const QString &key)
{
    return integer(record, key).value_or(1);
}

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

// An empty text is stored as a value; it does not remove the key. Use setOrRemove() where absence
// matters.
void setText(CloudRecord &record, const QString &key, const QString &value)
{
    record.setValue(key, CloudValue::string(value));
}

void setInteger(CloudRecord &record, const QString &key, qint64 value)
{
    record.setValue(key, CloudValue::integer(value));
}

void setDate(CloudRecord &record, const QString &key, const QDateTime &value)
{
    record.setValue(key, CloudValue::date(value));
}

// Stored as text, so it is read back with text() and then parsed.
void setUUID(CloudRecord &record, const QString &key, const QUuid &value)
{
    setText(record, key, TWAssetID::uuidText(value));
}

void setOrRemove(CloudRecord &record, const QString &key, const std::optional<QString> &value)
{
    if (value)
        setText(record, key, *value);
    else
        record.removeValue(key);
}

// With two overloads, a bare std::nullopt is ambiguous; callers must pass a typed optional.
void setOrRemove(CloudRecord &record, const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        setDate(record, key, *value);
    else
        record.removeValue(key);
}

// The optional is tested first, so an absent asset is never dereferenced.
bool hasFileLocation(const std::optional<CloudAsset> &value)
{
    return value && value->fileURL;
}

void setAssetWhenLocal(CloudRecord &record, const QString &key, const std::optional<CloudAsset> &value)
{
    // The new asset carries just the file location, so other members of the given value do not
    // travel along. Without a local file nothing is written, which keeps an asset the record
    // already holds.
    if (hasFileLocation(value))
        record.setValue(key, CloudValue::asset(CloudAsset { value->fileURL }));
}

} // namespace fq::recordfields
