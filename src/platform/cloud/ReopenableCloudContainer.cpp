// The reopenable container; see ReopenableCloudContainer.h.
#include "platform/cloud/ReopenableCloudContainer.h"

namespace fq {

// Passes every container call to the newest entry of a list that only grows. current() picks that
// entry under the lock, but the forwarded call runs after its release, so a slow request does not
// hold up reopen(). The constructor opens the first entry, so the list is never empty when a call
// arrives.
ReopenableCloudContainer::ReopenableCloudContainer(Opener opener)
    : m_opener(std::move(opener))
{
    reopen();
}

void ReopenableCloudContainer::reopen()
{
    // Opened outside the lock: a server may take its time to answer.
    std::unique_ptr<CloudContainer> opened = m_opener();
    // With overlapping reopens, the last to append becomes current, not the last to start. If the
    // opener throws, the list is unchanged.
    std::lock_guard lock(m_lock);
    m_opened.push_back(std::move(opened));
}

int ReopenableCloudContainer::generation() const
{
    std::lock_guard lock(m_lock);
    return int(m_opened.size());
}

CloudContainer &ReopenableCloudContainer::current() const
{
    std::lock_guard lock(m_lock);
    // The reference outlives the lock: a growing vector moves its pointers, not the containers
    // they own.
    return *m_opened.back();
}

QString ReopenableCloudContainer::containerIdentifier() const { return current().containerIdentifier(); }
CloudUserIdentity ReopenableCloudContainer::currentUser() const { return current().currentUser(); }
CloudAccountStatus ReopenableCloudContainer::accountStatus() { return current().accountStatus(); }
CloudDatabase &ReopenableCloudContainer::privateCloudDatabase() { return current().privateCloudDatabase(); }
CloudDatabase &ReopenableCloudContainer::sharedCloudDatabase() { return current().sharedCloudDatabase(); }
CloudDatabase &ReopenableCloudContainer::publicCloudDatabase() { return current().publicCloudDatabase(); }

CloudResult<CloudShareMetadata> ReopenableCloudContainer::fetchShareMetadata(const QUrl &url)
{
    return current().fetchShareMetadata(url);
}

CloudResult<CloudShare> ReopenableCloudContainer::acceptShare(const CloudShareMetadata &metadata)
{
    return current().acceptShare(metadata);
}

std::unique_ptr<CloudChangeSignal> ReopenableCloudContainer::watchChanges() { return current().watchChanges(); }

} // namespace fq
