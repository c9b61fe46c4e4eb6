// The embedded cloud container; see EmbeddedCloudContainer.h.
#include "platform/cloud/EmbeddedCloudContainer.h"

#include "platform/cloud/EmbeddedCloudStore.h"

#include <QtCore/QFile>
#include <QtCore/QFileSystemWatcher>

namespace fq {

namespace {

// Watches the user's two change counters (inotify; Qt polls where inotify is unavailable).
class EmbeddedChangeSignal : public CloudChangeSignal
{
public:
    // The starting point is a counter file for each scope, which must exist on disk before it is
    // watched: QFileSystemWatcher does not add a path that is missing.
    EmbeddedChangeSignal(const QString &privateCounter, const QString &sharedCounter)
        : m_private(privateCounter)
        , m_shared(sharedCounter)
    {
        for (const QString &path : { m_private, m_shared }) {
            QFile counter(path);
            // An existing counter is left alone, because opening it with WriteOnly would truncate
            // it. A missing one is created empty, which advanceCounters() reads as 0.
            if (!counter.exists())
                (void)counter.open(QIODevice::WriteOnly);
        }
        m_watcher.addPaths({ m_private, m_shared });
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString &path) {
            // A counter removed and made again is watched again.
            if (!m_watcher.files().contains(path))
                m_watcher.addPath(path);
            emit changesWaiting(path == m_private ? CloudDatabase::Scope::Private : CloudDatabase::Scope::Shared);
        });
    }

private:
    QString m_private;
    QString m_shared;
    QFileSystemWatcher m_watcher;
};

// The identifier becomes one folder name below the container folder, so anything that would name
// another level is refused: "a.b" passes, while "..", "a/b" and the empty string do not.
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
    // Rows and counter files are keyed by the record name, so the placeholder for the current user
    // is refused along with a missing or empty name.
    if (!user.userRecordName || user.userRecordName->isEmpty()
        || *user.userRecordName == CloudRecordZoneID::currentUserDefaultName)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a user without a record name"));
    auto store = EmbeddedCloudStore::open(folder + u'/' + containerIdentifier);
    if (!store)
        return makeUnexpected(store.error());
    (*store)->setUser(*user.userRecordName);
    // The user row is written on each opening and replaces the earlier one, so a changed address
    // or name reaches the look-ups of other users.
    auto known = (*store)->transact<bool>(cloudstore::Store::Mode::Write, [&](cloudstore::Transaction &transaction) -> CloudResult<bool> {
        if (auto stored = transaction.putUser(user); !stored)
            return makeUnexpected(std::move(stored).error());
        return true;
    });
    if (!known)
        return makeUnexpected(known.error());
    return std::unique_ptr<EmbeddedCloudContainer>(new EmbeddedCloudContainer(std::move(*store), containerIdentifier, user));
}

std::unique_ptr<CloudChangeSignal> EmbeddedCloudContainer::watchChanges()
{
    // The downcast relies on open() having handed the base class an EmbeddedCloudStore.
    const auto &embedded = static_cast<const EmbeddedCloudStore &>(store());
    // open() refused users without a record name, so the optional holds a value here.
    const QString me = *currentUser().userRecordName;
    return std::make_unique<EmbeddedChangeSignal>(
        embedded.counterPath(me, CloudDatabase::Scope::Private), embedded.counterPath(me, CloudDatabase::Scope::Shared));
}

} // namespace fq
