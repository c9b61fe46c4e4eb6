// Moves that never replace what lies at the destination, and taking files back from the Trash.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

#include <optional>

namespace fq::filemoves {

// Renames `from` to `to` unless something (a dangling link included) is at `to`. On file systems
// without an atomic no-replace rename a file is linked then unlinked, and where there are no hard
// links either (FAT and exFAT cards) the name is looked at and the file renamed under the folder's
// lock, which this program's other processes take too; the error text names the system's reason.
// A rename to another spelling of the same file (isSameFile) is a plain rename.
Expected<void, QString> moveNoReplace(const QString &from, const QString &to);

// Whether anything, a dangling symbolic link included, is at the path.
bool itemExists(const QString &path);
// The same file: one device and inode, or, on a volume that finds a name in any case (FAT and
// exFAT cards, where each spelling may get an inode number of its own), two spellings of one name
// in a folder that lists only one of them.
bool isSameFile(const QString &a, const QString &b);

// What tells one file from another that later takes its name: its device and inode (a link is
// itself, not what it points to).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
// None when nothing is at the path.
std::optional<FileIdentity> identityOf(const QString &path);

// Moves the file to the user's Trash; answers its place there.
Expected<QString, QString> moveToTrash(const QString &path);
// Moves a trashed file back to `to` without replacing and removes its ".trashinfo".
Expected<void, QString> restoreFromTrash(const QString &trashedPath, const QString &to);

} // namespace fq::filemoves
