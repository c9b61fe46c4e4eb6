#include "sharing/SharedCopyGuard.h"

#include "librarykit/TWSafePath.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedFolderLocalCopies.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <optional>

namespace fq::sharedcopies {

bool isInsideCopyRoots(const QString &base, const QString &path)
{
    const QString target = path::standardized(path);
    for (const bool fromDevice : { false, true }) {
        const QString root = path::standardized(rootURL(base, fromDevice));
        if (!target.startsWith(root + QLatin1Char('/')))
            continue;
        const auto joined = TWSafePath::join(root, target.mid(root.size() + 1));
        if (joined && path::standardized(*joined) == target)
            return true;
    }
    return false;
}

bool removeInsideCopyRoots(const QString &base, const QString &path)
{
    if (!isInsideCopyRoots(base, path))
        return false;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

std::optional<QString> moveInsideCopyRoots(const QString &base, const QString &from, const QString &to)
{
    if (!isInsideCopyRoots(base, from) || !isInsideCopyRoots(base, to))
        return QStringLiteral("outside the local copies");
    if (!QDir().rename(from, to))
        return QStringLiteral("cannot move %1 to %2").arg(from, to);
    return std::nullopt;
}

} // namespace fq::sharedcopies
