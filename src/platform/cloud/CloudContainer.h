// A container of the cloud layer as one user sees it: their private database, the shared database
// of zones other people share with them, the public database everyone reads, and the share links
// they open and accept.
#pragma once

#include "platform/cloud/CloudChangeSignal.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/CloudShareMetadata.h"
#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

namespace fq {

// Whether the container's account can be used, numbered as the cloud service numbers it.
enum class CloudAccountStatus : int {
    CouldNotDetermine = 0,
    Available = 1,
    Restricted = 2,
    NoAccount = 3,
    TemporarilyUnavailable = 4,
};

class CloudContainer
{
public:
    virtual ~CloudContainer() = default;

    virtual QString containerIdentifier() const = 0;
    // The user this container acts for; userRecordName is always present.
    virtual CloudUserIdentity currentUser() const = 0;
    // Asks the store whether the user's account can be used now.
    virtual CloudAccountStatus accountStatus() { return CloudAccountStatus::CouldNotDetermine; }
    virtual CloudDatabase &privateCloudDatabase() = 0;
    virtual CloudDatabase &sharedCloudDatabase() = 0;
    virtual CloudDatabase &publicCloudDatabase() = 0;

    // UnknownItem for a link that names no share of this container; PermissionFailure when the
    // user is not invited and the share admits nobody else.
    virtual CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) = 0;
    // Makes the user an accepting participant; the share's zone then appears in their shared
    // database. Accepting again, or as the owner, changes nothing.
    virtual CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) = 0;

    // A new push signal for this container's user, living on the calling thread; nothing when
    // the container cannot tell (then callers fetch on their own schedule).
    virtual std::unique_ptr<CloudChangeSignal> watchChanges() { return nullptr; }
};

} // namespace fq
