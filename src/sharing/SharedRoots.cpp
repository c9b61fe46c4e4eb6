// The local-copy roots; see SharedRoots.h.
#include "sharing/SharedRoots.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

namespace fq {

QStringList sharedCopyRoots()
{
    const QString support = AppPaths::applicationSupport();
    QStringList roots;
    for (const char *name : { "Shared", "From My Devices", "SharedWithMe", "FromMyDevices" })
        roots.append(path::standardized(path::appending(support, QString::fromLatin1(name))));
    return roots;
}

bool isInsideSharedRoots(const QString &url)
{
    const QString standardized = path::standardized(url);
    for (const QString &root : sharedCopyRoots()) {
        if (standardized == root || standardized.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace fq
