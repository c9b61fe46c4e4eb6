// A public database that fails requests on cue and records what it was asked, over a real
// embedded one; and a container that hands it out.
#pragma once

#include "librarykit/ForwardingCloudDatabase.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/EmbeddedCloudContainer.h"

#include <QtCore/QTemporaryDir>

#include <deque>
#include <functional>
#include <mutex>

namespace fq::test {

class ScriptedPublicDatabase : public ForwardingCloudDatabase
{
public:
    struct Request {
        qsizetype saving = 0;
        qsizetype deleting = 0;
        QString firstType;
    };
    // Answers an error for a request that should fail, or nothing to let it through.
    using Step = std::function<std::optional<CloudError>(const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting)>;

    using ForwardingCloudDatabase::ForwardingCloudDatabase;

    void script(Step step)
    {
        std::lock_guard lock(m_lock);
        m_steps.push_back(std::move(step));
    }
    QList<Request> requests() const
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }
    // Results of each request come back in reverse order, as a store may finish them.
    bool reverseResults = false;
    // Runs inside each request before it is answered.
    std::function<void()> during;

    Scope scope() const override { return Scope::Public; }
    CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting,
        CloudSavePolicy policy, bool atomically) override
    {
        Step step;
        {
            std::lock_guard lock(m_lock);
            m_requests.append(Request { saving.size(), deleting.size(), saving.isEmpty() ? QString() : saving.first().recordType() });
            if (!m_steps.empty()) {
                step = std::move(m_steps.front());
                m_steps.pop_front();
            }
        }
        if (during)
            during();
        if (step) {
            if (auto error = step(saving, deleting))
                return makeUnexpected(*error);
        }
        auto result = ForwardingCloudDatabase::modifyRecords(saving, deleting, policy, atomically);
        if (result && reverseResults)
            std::reverse(result->saveResults.begin(), result->saveResults.end());
        return result;
    }

private:
    mutable std::mutex m_lock;
    std::deque<Step> m_steps;
    QList<Request> m_requests;
};

// One user's embedded container whose public database is scripted.
class ScriptedContainer : public CloudContainer
{
public:
    explicit ScriptedContainer(const QString &folder)
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_alice");
        m_inner = std::move(*EmbeddedCloudContainer::open(folder, QStringLiteral("iCloud.com.fenquill.library"), user));
        m_public = std::make_unique<ScriptedPublicDatabase>(m_inner->publicCloudDatabase());
    }
    ScriptedPublicDatabase &scripted() { return *m_public; }

    QString containerIdentifier() const override { return m_inner->containerIdentifier(); }
    CloudUserIdentity currentUser() const override { return m_inner->currentUser(); }
    CloudDatabase &privateCloudDatabase() override { return m_inner->privateCloudDatabase(); }
    CloudDatabase &sharedCloudDatabase() override { return m_inner->sharedCloudDatabase(); }
    CloudDatabase &publicCloudDatabase() override { return *m_public; }
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override { return m_inner->fetchShareMetadata(url); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override { return m_inner->acceptShare(metadata); }

private:
    std::unique_ptr<CloudContainer> m_inner;
    std::unique_ptr<ScriptedPublicDatabase> m_public;
};

inline CloudError scriptedError(CloudErrorCode code, std::optional<double> retryAfter = std::nullopt)
{
    return CloudError { code, QStringLiteral("scripted"), nullptr, nullptr, retryAfter };
}

} // namespace fq::test
