// No-replace moves and the Trash; see FileMoves.h.
#include "commands/FileMoves.h"

#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/files/NewFile.h"
#include "platform/files/Trash.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::filemoves {
namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether the folder lists an entry spelled exactly so, byte for byte.
bool listsExactly(const QString &folder, const QString &name)
{
    DIR *stream = ::opendir(QFile::encodeName(folder).constData());
    if (!stream)
        return true; // unknown: taken as listed, which never lets a rename replace anything
    const QByteArray wanted = QFile::encodeName(name);
    bool found = false;
    while (const dirent *entry = ::readdir(stream)) {
        if (wanted == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found;
}

QString folded(const QString &name) { return name.normalized(QString::NormalizationForm_C).toCaseFolded(); }

// The errors of a file system that has no hard links, or none for this file.
bool linksUnavailable(int error)
{
    return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
}

} // namespace

bool itemExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first {}, second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0
        || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;
    // Found under both spellings of one folder while it lists only the first: the volume found the
    // first under the second.
    const QString folder = path::deletingLastComponent(a);
    if (first.st_dev != second.st_dev || folder != path::deletingLastComponent(b))
        return false;
    const QString nameA = path::lastComponent(a), nameB = path::lastComponent(b);
    return nameA != nameB && folded(nameA) == folded(nameB) && !listsExactly(folder, nameB)
        && listsExactly(folder, nameA);
}

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity { quint64(info.st_dev), quint64(info.st_ino) };
}

Expected<void, QString> moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (from != to && isSameFile(from, to)) {
        // Another spelling of the same name on a volume that finds names in any case: only the
        // name changes.
        if (::rename(source.constData(), target.constData()) == 0)
            return {};
        return makeUnexpected(systemError(errno));
    }
    const int error = renameNoReplace(from, to);
    if (error == 0)
        return {};
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return makeUnexpected(systemError(error));
    // No atomic no-replace rename here: link refuses an existing name for files.
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        return makeUnexpected(systemError(errno));
    if (S_ISREG(info.st_mode)) {
        if (::link(source.constData(), target.constData()) == 0) {
            if (::unlink(source.constData()) != 0) {
                const int unlinkError = errno;
                ::unlink(target.constData());
                return makeUnexpected(systemError(unlinkError));
            }
            return {};
        }
        if (!linksUnavailable(errno))
            return makeUnexpected(systemError(errno));
    }
    // Nor hard links (FAT and exFAT cards), or not a file: the name is looked at and the file
    // renamed while this program's other processes, which make names in the folder under its
    // lock, and its other threads wait.
    static std::mutex renames;
    const std::lock_guard inProcess(renames);
    const FolderLock folderLock(path::deletingLastComponent(to));
    if (itemExists(to))
        return makeUnexpected(systemError(EEXIST));
    if (::rename(source.constData(), target.constData()) != 0)
        return makeUnexpected(systemError(errno));
    return {};
}

Expected<QString, QString> moveToTrash(const QString &path)
{
    return trash::moveToTrash(path);
}

Expected<void, QString> restoreFromTrash(const QString &trashedPath, const QString &to)
{
    auto moved = moveNoReplace(trashedPath, to);
    if (!moved)
        return moved;
    // ".../Trash/files/NAME" keeps its record in ".../Trash/info/NAME.trashinfo".
    const QString filesFolder = path::deletingLastComponent(trashedPath);
    if (path::lastComponent(filesFolder) == QLatin1String("files")) {
        const QString info = path::appending(
            path::appending(path::deletingLastComponent(filesFolder), QStringLiteral("info")),
            path::lastComponent(trashedPath) + QStringLiteral(".trashinfo"));
        QFile::remove(info);
    }
    return {};
}

} // namespace fq::filemoves
