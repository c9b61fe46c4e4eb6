// Path crumbs; see PathCrumbs.h.
#include "sidebar/PathCrumbs.h"

#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"

#include <QtCore/QFileInfo>

namespace fq {

// Builds the crumbs in one walk down the standardized path, growing a running prefix that becomes
// each crumb's id and url. If /Volumes/Disk is a mount point, /Volumes/Disk/a/b.jpg gives Disk, a
// and b.jpg. A missing or empty url gives an empty list.
QList<PathCrumb> pathCrumbs(const std::optional<QString> &url, const QString &rootName,
    const std::function<bool(const QString &)> &isDirectory)
{
    QList<PathCrumb> crumbs;
    if (!url || url->isEmpty())
        return crumbs;
    const QString standardized = path::standardized(*url);
    QString running;
    QString rest;
    if (const auto mount = volumes::volumeMountPath(standardized)) {
        running = *mount;
        crumbs.append({running, running, path::lastComponent(running), true});
        rest = standardized.mid(running.size());
    } else {
        running = QStringLiteral("/");
        crumbs.append({running, running, rootName, true});
        rest = standardized;
    }
    const QStringList components = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        running = path::appending(running, components[i]);
        bool folder = true;
        // The components above the last one must be folders to contain it, so just the last is
        // asked about and a deep path costs one query.
        if (i + 1 == components.size())
            folder = isDirectory ? isDirectory(running) : QFileInfo(running).isDir();
        crumbs.append({running, running, components[i], folder});
    }
    return crumbs;
}

} // namespace fq
