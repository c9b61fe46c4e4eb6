// One record of the cloud layer: its type, its identifier, its keys with their typed values, the
// change tag of the stored version it was read from, and — for a share record — the share's
// permission, link and participants.
#pragma once

#include "platform/cloud/CloudRecordID.h"
#include "platform/cloud/CloudShareParticipant.h"
#include "platform/cloud/CloudValue.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <map>
#include <optional>
#include <set>

namespace fq {

// What a share record holds besides its keys. The store assigns the link and keeps the owner and
// each participant's acceptance; the owner of the share sets the rest.
struct CloudShareContent {
    CloudShareParticipant::Permission publicPermission = CloudShareParticipant::Permission::None;
    std::optional<QUrl> url;
    QList<CloudShareParticipant> participants;

    bool operator==(const CloudShareContent &) const = default;
};

// A plain value: copies are independent. Setting or removing a key marks it changed; the store
// hands back records with no changed keys. Not for use by two threads at once.
class CloudRecord
{
public:
    CloudRecord() = default;
    CloudRecord(QString recordType, CloudRecordID recordID);

    const QString &recordType() const { return m_recordType; }
    const CloudRecordID &recordID() const { return m_recordID; }
    // The tag of the stored version this record was read from; none for a record made here.
    const std::optional<QString> &recordChangeTag() const { return m_changeTag; }
    // The user record names of whoever first saved the record and whoever saved it last, as the
    // store set them; none for a record made here.
    const std::optional<QString> &creatorUserRecordName() const { return m_creator; }
    const std::optional<QString> &lastModifiedUserRecordName() const { return m_lastModifier; }

    // The value under the key, or nullptr when the record has none.
    const CloudValue *value(const QString &key) const;
    bool contains(const QString &key) const { return m_fields.count(key) != 0; }
    void setValue(const QString &key, CloudValue value);
    void removeValue(const QString &key);
    // Every key that holds a value, in ascending order.
    QStringList allKeys() const;
    // The keys set or removed since the record was made or read from the store.
    const std::set<QString> &changedKeys() const { return m_changedKeys; }

    bool isShare() const { return m_share.has_value(); }
    const std::optional<CloudShareContent> &shareContent() const { return m_share; }

    bool operator==(const CloudRecord &) const = default;

    // For the stores: the state of a record as stored.
    void setRecordChangeTag(std::optional<QString> tag) { m_changeTag = std::move(tag); }
    void setAuthors(std::optional<QString> creator, std::optional<QString> lastModifier)
    {
        m_creator = std::move(creator);
        m_lastModifier = std::move(lastModifier);
    }
    void clearChangedKeys() { m_changedKeys.clear(); }
    void setShareContent(std::optional<CloudShareContent> content) { m_share = std::move(content); }
    const std::map<QString, CloudValue> &fields() const { return m_fields; }

protected:
    std::optional<CloudShareContent> m_share;

private:
    QString m_recordType;
    CloudRecordID m_recordID;
    std::map<QString, CloudValue> m_fields;
    std::set<QString> m_changedKeys;
    std::optional<QString> m_changeTag;
    std::optional<QString> m_creator;
    std::optional<QString> m_lastModifier;
};

} // namespace fq
