// Cloud records; see CloudRecord.h.
#include "platform/cloud/CloudRecord.h"

namespace fq {

// Keeps a record's values in an ordered map beside a set of changed keys. setValue() and
// removeValue() update both together.
CloudRecord::CloudRecord(QString recordType, CloudRecordID recordID)
    : m_recordType(std::move(recordType))
    , m_recordID(std::move(recordID))
{ }

const CloudValue *CloudRecord::value(const QString &key) const
{
    const auto found = m_fields.find(key);
    // Points into the map, so it is valid only until the key is removed or the record goes away.
    return found == m_fields.end() ? nullptr : &found->second;
}

void CloudRecord::setValue(const QString &key, CloudValue value)
{
    m_fields.insert_or_assign(key, std::move(value));
    m_changedKeys.insert(key);
}

void CloudRecord::removeValue(const QString &key)
{
    m_fields.erase(key);
    // Marked even when the key held no value.
    m_changedKeys.insert(key);
}

QStringList CloudRecord::allKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_fields.size()));
    for (const auto &[key, value] : m_fields)
        keys.append(key);
    return keys;
}

} // namespace fq
