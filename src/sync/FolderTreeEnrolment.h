// The folders below a browsed folder as the library takes them in: the tree the settings' sheet
// names when sync is turned on, and the tree a share plans.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>

namespace fq {

class LibrarySyncCore;

namespace folderTree {

struct Listing {
    QString folder;
    QStringList images;
};
// A folder's images as the browser lists them (the caller knows the browser's rules).
using ImageLister = std::function<QStringList(const QString &folder)>;

// Every folder below `folderURL` (not the folder itself) the browser would show, in walk order,
// with its images: hidden folders and excluded ones stay out, as when browsed, and links are not
// followed out of the tree. Any thread; reads the disk.
QList<Listing> subfolderListings(const QString &folderURL, const ImageLister &imagesOf);

// Scans into the library, one after another, each folder below `folderURL` it does not know yet,
// waiting for each at most `deadline`; nothing while sync is off. Answers the folders that were
// not in the library in time. Never on the main thread or the core's queues.
QStringList enrollUnlistedSubfolders(LibrarySyncCore &core, const QString &folderURL, const ImageLister &imagesOf,
    std::chrono::milliseconds deadline = std::chrono::minutes(2));

} // namespace folderTree
} // namespace fq
