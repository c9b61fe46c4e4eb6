// The embedded cloud container; see EmbeddedCloudContainer.h.
#include "platform/cloud/EmbeddedCloudContainer.h"

#include "platform/cloud/EmbeddedCloudDatabase.h"
#include "platform/cloud/EmbeddedCloudStore.h"

namespace fq {

using namespace embeddedcloud;
using Permission = CloudShareParticipant::Permission;
using Role = CloudShareParticipant::Role;
using Acceptance = CloudShareParticipant::AcceptanceStatus;

namespace {

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

Unexpected<CloudError> notFound()
{
    return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("no share has that link"));
}

} // namespace

EmbeddedCloudContainer::EmbeddedCloudContainer(std::unique_ptr<Store> store, QString identifier, CloudUserIdentity user)
    : m_store(std::move(store))
    , m_identifier(std::move(identifier))
    , m_user(std::move(user))
{
    const QString prefix = shareLinkScheme + QStringLiteral("://") + m_identifier.toLower() + u'/';
    m_private = std::make_unique<Database>(*m_store, *m_user.userRecordName, CloudDatabase::Scope::Private, prefix);
    m_shared = std::make_unique<Database>(*m_store, *m_user.userRecordName, CloudDatabase::Scope::Shared, prefix);
}

EmbeddedCloudContainer::~EmbeddedCloudContainer() = default;

CloudResult<std::unique_ptr<EmbeddedCloudContainer>> EmbeddedCloudContainer::open(
    const QString &folder, const QString &containerIdentifier, const CloudUserIdentity &user)
{
    if (!isPlainName(containerIdentifier))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a container identifier: ") + containerIdentifier);
    if (!user.userRecordName || user.userRecordName->isEmpty()
        || *user.userRecordName == CloudRecordZoneID::currentUserDefaultName)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a user without a record name"));
    auto store = Store::open(folder + u'/' + containerIdentifier);
    if (!store)
        return makeUnexpected(store.error());
    auto known = (*store)->transact<bool>(Store::Mode::Write, [&](Store::Transaction &transaction) -> CloudResult<bool> {
        if (auto stored = transaction.putUser(user); !stored)
            return makeUnexpected(std::move(stored).error());
        return true;
    });
    if (!known)
        return makeUnexpected(known.error());
    return std::unique_ptr<EmbeddedCloudContainer>(new EmbeddedCloudContainer(std::move(*store), containerIdentifier, user));
}

CloudDatabase &EmbeddedCloudContainer::privateCloudDatabase()
{
    return *m_private;
}

CloudDatabase &EmbeddedCloudContainer::sharedCloudDatabase()
{
    return *m_shared;
}

std::optional<QString> EmbeddedCloudContainer::shareToken(const QUrl &url) const
{
    if (url.scheme() != shareLinkScheme || url.host().compare(m_identifier, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString token = url.path().mid(1);
    if (token.isEmpty() || token.contains(u'/'))
        return std::nullopt;
    return token;
}

CloudResult<CloudShareMetadata> EmbeddedCloudContainer::fetchShareMetadata(const QUrl &url)
{
    const auto token = shareToken(url);
    if (!token)
        return notFound();
    const QString me = *m_user.userRecordName;
    return m_store->transact<CloudShareMetadata>(Store::Mode::Read, [&](Store::Transaction &transaction) -> CloudResult<CloudShareMetadata> {
        const auto zone = transaction.zoneWithShareToken(*token);
        if (!zone)
            return makeUnexpected(zone.error());
        if (!*zone)
            return notFound();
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
        if (metadata.participantRole == Role::Unknown) {
            if ((*share)->publicPermission() == Permission::None)
                return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the share admits only invited people"));
            metadata.participantRole = Role::PublicUser;
            metadata.participantPermission = (*share)->publicPermission();
        }
        metadata.share = std::move(**share);
        return metadata;
    });
}

CloudResult<CloudShare> EmbeddedCloudContainer::acceptShare(const CloudShareMetadata &metadata)
{
    const auto token = shareToken(metadata.url);
    if (!token)
        return notFound();
    const QString me = *m_user.userRecordName;
    return m_store->transact<CloudShare>(Store::Mode::Write, [&](Store::Transaction &transaction) -> CloudResult<CloudShare> {
        const auto zone = transaction.zoneWithShareToken(*token);
        if (!zone)
            return makeUnexpected(zone.error());
        if (!*zone)
            return notFound();
        auto stored = transaction.share(**zone);
        if (!stored)
            return makeUnexpected(stored.error());
        if (!*stored)
            return notFound();
        StoredShare share = **stored;
        if ((*zone)->owner != me) {
            auto own = std::find_if(share.participants.begin(), share.participants.end(),
                [&](const StoredParticipant &participant) { return participant.userRecordName == me; });
            if (own == share.participants.end()) {
                if (share.publicPermission != Permission::ReadOnly && share.publicPermission != Permission::ReadWrite)
                    return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("the share admits only invited people"));
                share.participants.append({ me, Role::PublicUser, share.publicPermission, Acceptance::Pending });
                own = share.participants.end() - 1;
            }
            if (own->acceptance == Acceptance::Removed)
                return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("removed from the share"));
            if (own->acceptance != Acceptance::Accepted) {
                own->acceptance = Acceptance::Accepted;
                if (auto saved = transaction.putShare(**zone, share); !saved)
                    return makeUnexpected(std::move(saved).error());
                // The share changed: whoever holds it must read it again before editing it.
                const auto record = transaction.record(**zone, CloudShare::zoneWideShareRecordName);
                if (!record)
                    return makeUnexpected(record.error());
                const auto tag = transaction.putRecord(**zone, CloudShare::zoneWideShareRecordName,
                    CloudShare::recordTypeName, *record ? (*record)->fields : cloudcodec::Fields());
                if (!tag)
                    return makeUnexpected(tag.error());
            }
        }
        auto accepted = m_shared->readShare(transaction, **zone);
        if (!accepted)
            return makeUnexpected(accepted.error());
        return **accepted;
    });
}

} // namespace fq
