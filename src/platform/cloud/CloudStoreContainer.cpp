// A container over a cloud store; see CloudStoreContainer.h.
#include "platform/cloud/CloudStoreContainer.h"

#include "platform/cloud/CloudStoreDatabase.h"
#include "platform/cloud/CloudStore.h"

namespace fq {

using namespace cloudstore;
using Permission = CloudShareParticipant::Permission;
using Role = CloudShareParticipant::Role;

namespace {

// A malformed link, a token that no zone has and a zone whose share is gone get this same answer,
// so a caller cannot tell them apart.
Unexpected<CloudError> notFound()
{
    return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("no share has that link"));
}

} // namespace

QString CloudStoreContainer::shareLinkHost(const QString &containerIdentifier)
{
    // The prefix is looked for after lower-casing, so its capitals do not matter:
    // "iCloud.com.fenquill.library" gives "com.fenquill.library". An identifier without the prefix
    // comes back whole, in lower case.
    static const QLatin1StringView storePrefix("icloud.");
    const QString host = containerIdentifier.toLower();
    return host.startsWith(storePrefix) ? host.mid(storePrefix.size()) : host;
}

bool CloudStoreContainer::isShareLinkHost(const QString &host, const QString &containerIdentifier)
{
    // QUrl hands out hosts in lower case while the identifier may hold capitals, so both
    // comparisons ignore case.
    return host.compare(shareLinkHost(containerIdentifier), Qt::CaseInsensitive) == 0
        || host.compare(containerIdentifier, Qt::CaseInsensitive) == 0;
}

CloudStoreContainer::CloudStoreContainer(std::unique_ptr<Store> store, QString identifier, CloudUserIdentity user)
    : m_store(std::move(store))
    , m_identifier(std::move(identifier))
    , m_user(std::move(user))
{
    // The user must carry a record name, which is dereferenced here without a check. The prefix
    // ends in a slash so that a database makes a link by appending the token. The three databases
    // refer to the one store; m_store is declared before them and so is destroyed after them.
    const QString prefix = shareLinkScheme + QStringLiteral("://") + shareLinkHost(m_identifier) + u'/';
    m_private = std::make_unique<Database>(*m_store, *m_user.userRecordName, CloudDatabase::Scope::Private, prefix);
    m_shared = std::make_unique<Database>(*m_store, *m_user.userRecordName, CloudDatabase::Scope::Shared, prefix);
    m_public = std::make_unique<Database>(*m_store, *m_user.userRecordName, CloudDatabase::Scope::Public, prefix);
}

// Defined here because the header only forward-declares Store and Database, and the unique
// pointers need the complete types to delete them.
CloudStoreContainer::~CloudStoreContainer() = default;

CloudAccountStatus CloudStoreContainer::accountStatus()
{
    // The user is known to the store: the account works.
    const auto known = m_store->transact<bool>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<bool> {
        const auto user = transaction.user(*m_user.userRecordName);
        // Two levels of absence: a failed look-up is an error, sorted by its cause below, while a
        // look-up that finds nobody is an answer and means no account.
        if (!user)
            return makeUnexpected(user.error());
        return user->has_value();
    });
    if (known)
        return *known ? CloudAccountStatus::Available : CloudAccountStatus::NoAccount;
    if (known.error().isNetworkFailure())
        return CloudAccountStatus::TemporarilyUnavailable;
    if (known.error().code == CloudErrorCode::NotAuthenticated)
        return CloudAccountStatus::NoAccount;
    return CloudAccountStatus::CouldNotDetermine;
}

CloudDatabase &CloudStoreContainer::privateCloudDatabase()
{
    return *m_private;
}

CloudDatabase &CloudStoreContainer::sharedCloudDatabase()
{
    return *m_shared;
}

CloudDatabase &CloudStoreContainer::publicCloudDatabase()
{
    return *m_public;
}

std::optional<QString> CloudStoreContainer::shareToken(const QUrl &url) const
{
    if (url.scheme() != shareLinkScheme || !isShareLinkHost(url.host(), m_identifier))
        return std::nullopt;
    // The path "/abc" gives the token "abc". An empty rest or a further slash cannot be a token,
    // since tokens are plain hexadecimal.
    const QString token = url.path().mid(1);
    if (token.isEmpty() || token.contains(u'/'))
        return std::nullopt;
    return token;
}

CloudResult<CloudShareMetadata> CloudStoreContainer::fetchShareMetadata(const QUrl &url)
{
    const auto token = shareToken(url);
    if (!token)
        return notFound();
    const QString me = *m_user.userRecordName;
    return m_store->transact<CloudShareMetadata>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<CloudShareMetadata> {
        const auto zone = transaction.zoneWithShareToken(*token);
        if (!zone)
            return makeUnexpected(zone.error());
        if (!*zone)
            return notFound();
        // readShare does not go through Database::resolve, which would turn away a user who has
        // not accepted yet. Here the token alone leads to the share.
        auto share = m_private->readShare(transaction, **zone);
        if (!share)
            return makeUnexpected(share.error());
        if (!*share)
            return notFound();

        CloudShareMetadata metadata;
        metadata.containerIdentifier = m_identifier;
        metadata.zoneID = m_shared->zoneID(**zone);
        metadata.url = *(*share)->url();
        for (const CloudShareParticipant &participant : (*share)->participants()) {
            if (participant.role == Role::Owner) {
                metadata.owner = participant;
                metadata.ownerIdentityNameComponents = participant.nameComponents;
            }
            if (participant.userRecordName == me) {
                metadata.participantRole = participant.role;
                metadata.participantStatus = participant.acceptanceStatus;
                metadata.participantPermission = participant.permission;
            }
        }
        // No participant entry was the user's. If the link admits anyone, the metadata shows the
        // role and right they would get by accepting; nothing is stored until acceptShare.
        if (metadata.participantRole == Role::Unknown) {
            if ((*share)->publicPermission() == Permission::None)
                return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the share admits only invited people"));
            metadata.participantRole = Role::PublicUser;
            metadata.participantPermission = (*share)->publicPermission();
        }
        // The share is moved out last, because the participants and the public permission are read
        // from it above.
        metadata.share = std::move(**share);
        return metadata;
    });
}

CloudResult<CloudShare> CloudStoreContainer::acceptShare(const CloudShareMetadata &metadata)
{
    const auto token = shareToken(metadata.url);
    if (!token)
        return notFound();
    const QString me = *m_user.userRecordName;
    return m_store->transact<CloudShare>(Store::Mode::Write, [&](Transaction &transaction) -> CloudResult<CloudShare> {
        // Of the metadata only the link counts; the store decides again whether the user is
        // admitted. Accepting comes before reading, in one transaction, so the returned share
        // already lists the user as accepted, and a failure further down undoes the acceptance.
        if (auto accepted = transaction.acceptShare(*token, me); !accepted)
            return makeUnexpected(std::move(accepted).error());
        const auto zone = transaction.zoneWithShareToken(*token);
        if (!zone)
            return makeUnexpected(zone.error());
        if (!*zone)
            return notFound();
        auto share = m_shared->readShare(transaction, **zone);
        if (!share)
            return makeUnexpected(share.error());
        if (!*share)
            return notFound();
        return **share;
    });
}

} // namespace fq
