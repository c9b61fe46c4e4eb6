// The sync folder; see SyncStore.h.
#include "sync/SyncStore.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

namespace fq {

QString SyncStore::syncDirectoryURL()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("sync"));
}

QString SyncStore::libraryDatabasePath()
{
    return path::appending(syncDirectoryURL(), QStringLiteral("library.sqlite"));
}

} // namespace fq
