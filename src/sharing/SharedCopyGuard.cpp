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
        if (!joined || path::standardized(*joined) != target)
            continue;
        // A linked folder on the way would lead the write or the removal somewhere else; the
        // target itself may be a link, which is then what is touched.
        QString step = root;
        const QStringList components = target.mid(root.size() + 1).split(QLatin1Char('/'));
        for (qsizetype i = 0; i + 1 < components.size(); ++i) {
            step = path::appending(step, components[i]);
            if (QFileInfo(step).isSymLink())
                return false;
        }
        return true;
    }
    return false;
}

bool removeInsideCopyRoots(const QString &base, const QString &path)
{
    if (!isInsideCopyRoots(base, path))
        return false;
    // A linked copy folder goes as a link: what it points to is not ours.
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
