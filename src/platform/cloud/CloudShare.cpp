// Share records; see CloudShare.h.
#include "platform/cloud/CloudShare.h"

namespace fq {

// Builds share records on top of CloudRecord and edits their participants. The methods use m_share
// unchecked, so the constructors fill it and fromRecord() turns away records without it.
CloudShare::CloudShare(const CloudRecordZoneID &zoneID)
    : CloudRecord(recordTypeName, CloudRecordID { zoneWideShareRecordName, zoneID })
{
    m_share = CloudShareContent {};
}

std::optional<CloudShare> CloudShare::fromRecord(const CloudRecord &record)
{
    if (!record.isShare())
        return std::nullopt;
    // Copies the record, so later edits to the share do not reach the original.
    return CloudShare(record);
}

std::optional<CloudShareParticipant> CloudShare::owner() const
{
    for (const CloudShareParticipant &participant : m_share->participants) {
        if (participant.role == CloudShareParticipant::Role::Owner)
            return participant;
    }
    return std::nullopt;
}

// Changes only the share content, so changedKeys() does not show it.
void CloudShare::addParticipant(const CloudShareParticipant &participant)
{
    m_share->participants.append(participant);
}

void CloudShare::removeParticipant(qsizetype index)
{
    Q_ASSERT_X(index >= 0 && index < m_share->participants.size(), "CloudShare::removeParticipant",
        "no participant at that index");
    // Later participants move down one place: after removing index 1, the former index 2 is 1.
    m_share->participants.removeAt(index);
}

void CloudShare::setParticipantPermission(qsizetype index, Permission permission)
{
    Q_ASSERT_X(index >= 0 && index < m_share->participants.size(),
        "CloudShare::setParticipantPermission", "no participant at that index");
    m_share->participants[index].permission = permission;
}

} // namespace fq
