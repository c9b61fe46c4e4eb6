// A container over a cloud store, acting for one user: the private and shared databases, and
// share links opened and accepted. The backends differ only in their store.
#pragma once

#include "platform/cloud/CloudContainer.h"

#include <QtCore/QString>

#include <memory>

namespace fq {

namespace cloudstore {
class Database;
class Store;
}

class CloudStoreContainer : public CloudContainer
{
public:
    // Share links are this scheme, the library's link host and the share's secret token.
    static inline const QString shareLinkScheme = QStringLiteral("fenquill-share");
    // The container identifier keeps the "iCloud." its stores were first named with; links a
    // person reads and passes on name the library only ("com.fenquill.library").
    static QString shareLinkHost(const QString &containerIdentifier);
    // The link host, or the whole identifier, which links handed out before named.
    static bool isShareLinkHost(const QString &host, const QString &containerIdentifier);

    ~CloudStoreContainer() override;

    QString containerIdentifier() const override { return m_identifier; }
    CloudUserIdentity currentUser() const override { return m_user; }
    CloudAccountStatus accountStatus() override;
    CloudDatabase &privateCloudDatabase() override;
    CloudDatabase &sharedCloudDatabase() override;
    CloudDatabase &publicCloudDatabase() override;
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override;
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override;

protected:
    CloudStoreContainer(std::unique_ptr<cloudstore::Store> store, QString identifier, CloudUserIdentity user);
    cloudstore::Store &store() { return *m_store; }
    const cloudstore::Store &store() const { return *m_store; }

private:
    std::optional<QString> shareToken(const QUrl &url) const;

    std::unique_ptr<cloudstore::Store> m_store;
    QString m_identifier;
    CloudUserIdentity m_user;
    std::unique_ptr<cloudstore::Database> m_private;
    std::unique_ptr<cloudstore::Database> m_shared;
    std::unique_ptr<cloudstore::Database> m_public;
};

} // namespace fq
