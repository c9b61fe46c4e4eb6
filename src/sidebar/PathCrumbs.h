// The path bar's crumbs: one per folder from the top of the disk down to the shown item.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

struct PathCrumb
{
    QString id;   // the crumb's path
    QString url;  // the same path
    QString name;
    bool isFolder = true;
    friend bool operator==(const PathCrumb &, const PathCrumb &) = default;
};

// The crumbs for a path (standardized first; links are not resolved). A path on an external disk
// starts at the disk's mount point, named after its last component; any other path starts at "/"
// named `rootName`. Every crumb but the last is a folder; the last is one when `isDirectory`
// says so (it asks the file system by default).
QList<PathCrumb> pathCrumbs(const std::optional<QString> &url, const QString &rootName,
    const std::function<bool(const QString &)> &isDirectory = {});

} // namespace fq
