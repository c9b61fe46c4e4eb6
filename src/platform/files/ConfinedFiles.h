// Files in trees that other people fill (the local copies of shared folders and of the user's
// other computers): every operation walks from the tree's root one component at a time through
// directory descriptors opened with O_NOFOLLOW, so that a symbolic link anywhere below the root,
// there before the call or planted during it, is never followed and nothing lands outside.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq::confined {

// Every failure is the errno of the call that failed: ELOOP or ENOTDIR where a link or a file
// stands in place of a folder, EXDEV for a path that does not lie strictly below its root.
using Result = Expected<void, int>;

// Whether the path lies strictly below the root, lexically ("." and ".." resolved first).
bool isBelow(const QString &root, const QString &path);

// Makes the folder and the folders above it up to the root (0755 each); an existing folder is
// fine. The root itself must exist; it is the only part of the path that may be a link.
Result makeFolders(const QString &root, const QString &folder);

// Replaces the file as a whole: a hidden temporary in the same folder, flushed, renamed over the
// name. A link at the name is replaced, never written through; a replaced regular file keeps its
// permission bits, a new one gets 0644. The folder must exist.
Result writeFile(const QString &root, const QString &file, const QByteArray &bytes);
// The same, refusing (EEXIST) when the name is taken.
Result writeNewFile(const QString &root, const QString &file, const QByteArray &bytes);
// Copies a file from anywhere (opened as given) into the tree, as writeFile writes.
Result copyFile(const QString &source, const QString &root, const QString &file);

// Renames a file or folder from one tree to a place in another (or the same); a file or an
// empty folder at the target is replaced, as rename(2) replaces.
Result move(const QString &fromRoot, const QString &from, const QString &toRoot, const QString &to);

// Removes a file, a link (itself, not what it points to) or a folder with everything in it.
// Nothing there is success.
Result removeAll(const QString &root, const QString &path);
// Removes an empty folder; a link or a file is left (ENOTDIR).
Result removeEmptyFolder(const QString &root, const QString &folder);

// The file's bytes, at most maxBytes of them (EFBIG beyond); a link is not read (ELOOP).
Expected<QByteArray, int> readFile(const QString &root, const QString &file, qint64 maxBytes);

enum class Kind { missing, file, folder, other };
// What stands at the path, links not followed (a link is `other`).
Kind kindOf(const QString &root, const QString &path);

} // namespace fq::confined
