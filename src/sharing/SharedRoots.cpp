// The local-copy roots; see SharedRoots.h.
#include "sharing/SharedRoots.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

namespace fq {

QStringList sharedCopyRoots(const QString &base)
{
    QStringList roots;
    for (const char *name : { "Shared", "From My Devices", "SharedWithMe", "FromMyDevices" })
        roots.append(path::standardized(path::appending(base, QString::fromLatin1(name))));
    return roots;
}

QStringList sharedCopyRoots()
{
    return sharedCopyRoots(AppPaths::applicationSupport());
}

bool isInsideSharedRoots(const QString &base, const QString &url)
{
    const QString standardized = path::standardized(url);
    for (const QString &root : sharedCopyRoots(base)) {
        if (standardized == root || standardized.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool isInsideSharedRoots(const QString &url)
{
    return isInsideSharedRoots(AppPaths::applicationSupport(), url);
}

} // namespace fq
