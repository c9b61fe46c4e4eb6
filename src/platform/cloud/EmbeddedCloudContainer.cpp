// The embedded cloud container; see EmbeddedCloudContainer.h.
#include "platform/cloud/EmbeddedCloudContainer.h"

#include "platform/cloud/EmbeddedCloudStore.h"

namespace fq {

namespace {

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace

CloudResult<std::unique_ptr<EmbeddedCloudContainer>> EmbeddedCloudContainer::open(
    const QString &folder, const QString &containerIdentifier, const CloudUserIdentity &user)
{
    if (!isPlainName(containerIdentifier))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a container identifier: ") + containerIdentifier);
    if (!user.userRecordName || user.userRecordName->isEmpty()
        || *user.userRecordName == CloudRecordZoneID::currentUserDefaultName)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a user without a record name"));
    auto store = EmbeddedCloudStore::open(folder + u'/' + containerIdentifier);
    if (!store)
        return makeUnexpected(store.error());
    (*store)->setUser(*user.userRecordName);
    auto known = (*store)->transact<bool>(cloudstore::Store::Mode::Write, [&](cloudstore::Transaction &transaction) -> CloudResult<bool> {
        if (auto stored = transaction.putUser(user); !stored)
            return makeUnexpected(std::move(stored).error());
        return true;
    });
    if (!known)
        return makeUnexpected(known.error());
    return std::unique_ptr<EmbeddedCloudContainer>(new EmbeddedCloudContainer(std::move(*store), containerIdentifier, user));
}

} // namespace fq
