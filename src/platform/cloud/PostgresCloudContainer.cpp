// The server cloud container; see PostgresCloudContainer.h.
#include "platform/cloud/PostgresCloudContainer.h"

#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresCloudStore.h"
#include "platform/cloud/PostgresConnection.h"

namespace fq {

CloudResult<std::unique_ptr<PostgresCloudContainer>> PostgresCloudContainer::open(const QString &connectionText,
    const QByteArray &password, const QString &containerIdentifier, const QString &cacheFolder,
    const std::optional<PersonNameComponents> &name)
{
    if (containerIdentifier.isEmpty() || containerIdentifier.contains(u'/'))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a container identifier: ") + containerIdentifier);
    auto connection = PostgresConnection::open(connectionText, password);
    if (!connection)
        return makeUnexpected(connection.error());
    const auto version = (*connection)->exec("SELECT value FROM fq.meta WHERE key = 'schemaVersion'");
    if (!version || version->isEmpty()) {
        return cloudFailure(CloudErrorCode::InvalidArguments,
            QStringLiteral("the server holds no library (run fenquill-cloud-admin init), or this user may not read it"));
    }
    if (version->text(0, 0).toInt() != postgrescloud::schemaVersion)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("the library server's schema is version ") + version->text(0, 0));
    auto store = std::make_unique<PostgresCloudStore>(std::move(*connection), cacheFolder);
    const QString me = store->userRecordName();
    auto identity = store->transact<CloudUserIdentity>(cloudstore::Store::Mode::Write,
        [&](cloudstore::Transaction &transaction) -> CloudResult<CloudUserIdentity> {
            auto known = transaction.user(me);
            if (!known)
                return makeUnexpected(known.error());
            if (!*known)
                return cloudFailure(CloudErrorCode::NotAuthenticated, QStringLiteral("not a user of this library: ") + me);
            if (name) {
                CloudUserIdentity named = **known;
                named.nameComponents = name;
                if (auto stored = transaction.putUser(named); !stored)
                    return makeUnexpected(stored.error());
                return named;
            }
            return **known;
        });
    if (!identity)
        return makeUnexpected(identity.error());
    return std::unique_ptr<PostgresCloudContainer>(new PostgresCloudContainer(std::move(store), containerIdentifier, *identity));
}

} // namespace fq
