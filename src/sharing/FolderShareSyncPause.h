// Holds library sync paused for the zones while records move between them, and resumes it however
// the move ends.
#pragma once

#include "sharing/FolderShareService.h"

namespace fq {

class FolderShareSyncPause
{
public:
    FolderShareSyncPause(const FolderShareEnvironment &environment, const QList<CloudRecordZoneID> &zones)
        : m_environment(environment)
    {
        if (m_environment.suspendSync)
            m_environment.suspendSync(zones);
    }
    ~FolderShareSyncPause()
    {
        if (m_environment.resumeSync)
            m_environment.resumeSync();
    }
    FolderShareSyncPause(const FolderShareSyncPause &) = delete;
    FolderShareSyncPause &operator=(const FolderShareSyncPause &) = delete;

private:
    const FolderShareEnvironment &m_environment;
};

} // namespace fq
