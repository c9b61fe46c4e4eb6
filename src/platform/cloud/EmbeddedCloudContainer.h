// The embedded backend of the cloud layer: a container kept on this computer, in one SQLite file
// with its asset files beside it, acting for one user. Several users (several containers opened
// on the same folder, in this process or others) share zones through zone-wide shares.
#pragma once

#include "platform/cloud/CloudStoreContainer.h"

#include <QtCore/QString>

#include <memory>

namespace fq {

class EmbeddedCloudContainer : public CloudStoreContainer
{
public:
    // Opens (creating when missing) the container below the folder, as the user, who becomes
    // known to the container for invitations. InvalidArguments without a user record name or
    // with an identifier that is no plain folder name.
    static CloudResult<std::unique_ptr<EmbeddedCloudContainer>> open(
        const QString &folder, const QString &containerIdentifier, const CloudUserIdentity &user);

    std::unique_ptr<CloudChangeSignal> watchChanges() override;

private:
    using CloudStoreContainer::CloudStoreContainer;
};

} // namespace fq
