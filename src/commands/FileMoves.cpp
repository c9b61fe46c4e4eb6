// No-replace moves and the Trash; see FileMoves.h.
#include "commands/FileMoves.h"

#include "platform/files/FilePath.h"
#include "platform/files/NewFile.h"
#include "platform/files/Trash.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::filemoves {
namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
    if (from.compare(to, Qt::CaseInsensitive) == 0 && from != to && isSameFile(from, to)) {
        // A case-insensitive volume finds the source at the new spelling: only the name changes.
        if (::rename(source.constData(), target.constData()) == 0)
            return {};
        return makeUnexpected(systemError(errno));
    }
    const int error = renameNoReplace(from, to);
    if (error == 0)
        return {};
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return makeUnexpected(systemError(error));
    // No atomic no-replace rename here: link refuses an existing name for files; other kinds
    // get a check right before a plain rename.
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        return makeUnexpected(systemError(errno));
    if (S_ISREG(info.st_mode)) {
        if (::link(source.constData(), target.constData()) != 0)
            return makeUnexpected(systemError(errno));
        if (::unlink(source.constData()) != 0) {
            const int unlinkError = errno;
            ::unlink(target.constData());
            return makeUnexpected(systemError(unlinkError));
        }
        return {};
    }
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
