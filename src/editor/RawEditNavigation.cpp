/*
 * Builds the list of raw files to step through and picks the current image's neighbour in it.
 * Paths are compared in standardized form, but the lists and the target keep the spelling of their
 * source. The two functions share no state: the caller passes the list from one to the other.
 */
#include "editor/RawEditNavigation.h"

#include "browser/GridSort.h"
#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>

#include <algorithm>

namespace fq {

namespace {

QStringList rawOnly(const QStringList &images)
{
    QStringList raws;
    for (const QString &image : images) {
        if (isRawFile(image))
            raws.append(image);
    }
    return raws;
}

qsizetype indexOfImage(const QStringList &list, const QString &imageURL)
{
    const QString key = path::standardized(imageURL);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (path::standardized(list[i]) == key)
            return i;
    }
    return -1;
}

} // namespace

QStringList listFolderFiles(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot))
        files.append(dir.filePath(name));
    return files;
}

QStringList rawEditNavigationList(const QString &imageURL, const RawEditNavigationSources &sources)
{
    for (const QStringList *images : { &sources.filteredImages, &sources.allImages }) {
        QStringList raws = rawOnly(*images);
        if (indexOfImage(raws, imageURL) >= 0)
            return raws;
    }
    const QString folder = path::deletingLastComponent(path::standardized(imageURL));
    QStringList raws = rawOnly(sources.listFolder ? sources.listFolder(folder) : listFolderFiles(folder));
    // Only file names are compared; names that rank equal keep their listing order.
    std::stable_sort(raws.begin(), raws.end(), [](const QString &a, const QString &b) {
        return finderCompare(path::lastComponent(a), path::lastComponent(b)) < 0;
    });
    return raws;
}

std::optional<QString> rawEditNavigationTarget(
    const QStringList &list, const QString &imageURL, int direction)
{
    if (direction == 0)
        return std::nullopt;
    const qsizetype index = indexOfImage(list, imageURL);
    const qsizetype count = list.size();
    if (index < 0 || count < 2)
        return std::nullopt;
    const qsizetype step = direction < 1 ? -1 : 1;
    // The remainder of a negative number is negative in C++, so count is added before the second
    // one: index 0 of 5 going back gives -1, then 4.
    const QString &target = list[((index + step) % count + count) % count];
    // Reached when the list holds the same image twice in a row.
    if (path::standardized(target) == path::standardized(imageURL))
        return std::nullopt;
    return target;
}

} // namespace fq
