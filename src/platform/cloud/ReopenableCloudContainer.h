// A container that stays the same object while the account behind it changes: every call goes to
// the container opened last. Reopening opens a new one (another user, another server, or a server
// that is reachable again); the ones it replaces stay alive for the life of the process, so that a
// database reference taken before, or a request still running on it, never outlives its container.
#pragma once

#include "platform/cloud/CloudContainer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fq {

class ReopenableCloudContainer final : public CloudContainer
{
public:
    using Opener = std::function<std::unique_ptr<CloudContainer>()>;

    // Opens the first container at once. Any thread.
    explicit ReopenableCloudContainer(Opener opener);

    void reopen();
    // How many times it was opened, the first time included.
    int generation() const;

    QString containerIdentifier() const override;
    CloudUserIdentity currentUser() const override;
    CloudAccountStatus accountStatus() override;
    CloudDatabase &privateCloudDatabase() override;
    CloudDatabase &sharedCloudDatabase() override;
    CloudDatabase &publicCloudDatabase() override;
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override;
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override;
    std::unique_ptr<CloudChangeSignal> watchChanges() override;

private:
    CloudContainer &current() const;

    Opener m_opener;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CloudContainer>> m_opened; // the last one is current
};

} // namespace fq
