// The local-copy roots; see SharedRoots.h.
#include "sharing/SharedRoots.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

#include <algorithm>

namespace fq {

// Builds the list afresh from `base` each time: with `/a` it starts with `/a/Shared`. Standardized
// here because the tests below compare plain strings.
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
    // Both sides must be standardized before `isInsideRoots`, which does no cleaning itself.
    return isInsideRoots(sharedCopyRoots(base), path::standardized(url));
}

bool isInsideRoots(const QStringList &roots, const QString &standardizedPath)
{
    return std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) { return isSameOrBelow(standardizedPath, root); });
}

bool isSameOrBelow(const QString &standardizedPath, const QString &standardizedFolder)
{
    const qsizetype length = standardizedFolder.size();
    // The character after the folder must be a slash: for `/a/Shared`, `/a/Shared/x` passes, while
    // `/a/SharedWithMe` has `W` at index 9 and fails. The size test comes first to keep
    // `at(length)` in range.
    return standardizedPath == standardizedFolder
        || (standardizedPath.size() > length && standardizedPath.at(length) == u'/' && standardizedPath.startsWith(standardizedFolder));
}

bool isInsideSharedRoots(const QString &url)
{
    return isInsideSharedRoots(AppPaths::applicationSupport(), url);
}

} // namespace fq
