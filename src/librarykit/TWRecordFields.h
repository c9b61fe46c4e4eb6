// How the record values of this module read and write keys: a missing key or a value of another
// type reads as nothing (each record then takes its own default), and optional values either
// remove their key or leave it alone.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace fq::recordfields {

std::optional<QString> text(const CloudRecord &record, const QString &key);
// The number view: integers and reals both read.
std::optional<qint64> integer(const CloudRecord &record, const QString &key);
std::optional<QDateTime> date(const CloudRecord &record, const QString &key);
std::optional<CloudAsset> asset(const CloudRecord &record, const QString &key);
// The key's number, or 1 (the first schema version) when it has none.
qint64 schemaVersion(const CloudRecord &record, const QString &key);

// The epoch, 1970-01-01 00:00:00 UTC: the date a record without one reads as.
QDateTime referenceDate();

void setText(CloudRecord &record, const QString &key, const QString &value);
void setInteger(CloudRecord &record, const QString &key, qint64 value);
void setDate(CloudRecord &record, const QString &key, const QDateTime &value);
void setUUID(CloudRecord &record, const QString &key, const QUuid &value);
// Sets the key, or removes it when the value is absent.
void setOrRemove(CloudRecord &record, const QString &key, const std::optional<QString> &value);
void setOrRemove(CloudRecord &record, const QString &key, const std::optional<QDateTime> &value);
// Sets the key to a new asset over the file only when the value names a local file; otherwise
// the key keeps what it holds.
void setAssetWhenLocal(CloudRecord &record, const QString &key, const std::optional<CloudAsset> &value);
// Whether the value names a local file.
bool hasFileLocation(const std::optional<CloudAsset> &value);

// A new record of the type, named by the value in the zone, with the value written into it.
template <class Value>
CloudRecord makeRecord(const QString &recordType, const Value &value, const CloudRecordZoneID &zoneID)
{
    CloudRecord record(recordType, value.recordID(zoneID));
    value.write(record);
    return record;
}

} // namespace fq::recordfields
