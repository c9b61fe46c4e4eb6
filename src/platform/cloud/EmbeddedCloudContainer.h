// The embedded backend of the cloud layer: a container kept on this computer, in one SQLite file
// with its asset files beside it, acting for one user. Several users (several containers opened
// on the same folder, in this process or others) share zones through zone-wide shares.
#pragma once

#include "platform/cloud/CloudContainer.h"

#include <QtCore/QString>

#include <memory>

namespace fq {

namespace embeddedcloud {
class Database;
class Store;
}

class EmbeddedCloudContainer : public CloudContainer
{
public:
    // Share links are this scheme, the container identifier and the share's secret token.
    static inline const QString shareLinkScheme = QStringLiteral("fenquill-share");

    // Opens (creating when missing) the container below the folder, as the user, who becomes
    // known to the container for invitations. InvalidArguments without a user record name or
    // with an identifier that is no plain folder name.
    static CloudResult<std::unique_ptr<EmbeddedCloudContainer>> open(
        const QString &folder, const QString &containerIdentifier, const CloudUserIdentity &user);
    ~EmbeddedCloudContainer() override;

    QString containerIdentifier() const override { return m_identifier; }
    CloudUserIdentity currentUser() const override { return m_user; }
    CloudDatabase &privateCloudDatabase() override;
    CloudDatabase &sharedCloudDatabase() override;
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override;
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override;

private:
    EmbeddedCloudContainer(std::unique_ptr<embeddedcloud::Store> store, QString identifier, CloudUserIdentity user);
    std::optional<QString> shareToken(const QUrl &url) const;

    std::unique_ptr<embeddedcloud::Store> m_store;
    QString m_identifier;
    CloudUserIdentity m_user;
    std::unique_ptr<embeddedcloud::Database> m_private;
    std::unique_ptr<embeddedcloud::Database> m_shared;
};

} // namespace fq
