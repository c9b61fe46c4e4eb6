// Which raw image the editor moves to with Left and Right: the raw files the browser shows, in its
// order, else those of the open folder, else those on disk beside the image; the list wraps
// around at both ends.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

struct RawEditNavigationSources {
    // The images the grid shows, filtered and sorted (folder entries already left out).
    QStringList filteredImages;
    // Every image of the open folder.
    QStringList allImages;
    // The files of a folder on disk (no hidden files, no subfolder contents); empty when it
    // cannot be read. Without one, listFolderFiles.
    std::function<QStringList(const QString &folder)> listFolder;
};

// The raw files among the filtered images when the image is one of them, else among all images
// when it is one of those, else the raw files of the image's folder in the file manager's order
// (then the answer even when the image is not in it).
QStringList rawEditNavigationList(const QString &imageURL, const RawEditNavigationSources &sources);

// The neighbour in the direction (below 1: previous, else next), wrapping; none for direction 0,
// an image not in the list, a list of fewer than two, or a target that is the image itself.
std::optional<QString> rawEditNavigationTarget(
    const QStringList &list, const QString &imageURL, int direction);

// The folder's regular files by QDir, hidden ones left out; empty when it cannot be read.
QStringList listFolderFiles(const QString &folder);

} // namespace fq
