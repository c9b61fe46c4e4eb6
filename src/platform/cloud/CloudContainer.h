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

class CloudContainer
{
public:
    virtual ~CloudContainer() = default;

    virtual QString containerIdentifier() const = 0;
    // The user this container acts for; userRecordName is always present.
    virtual CloudUserIdentity currentUser() const = 0;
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
