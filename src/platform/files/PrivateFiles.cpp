// Private folders and files; see PrivateFiles.h.
#include "platform/files/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::privatefiles {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Narrows the mode of what is there (never through a link) to the user's own bits.
void narrow(const QString &path, mode_t allowed)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 07777 & ~allowed) != 0)
        ::chmod(name.constData(), info.st_mode & allowed);
}

} // namespace

bool makeFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(absolute).isDir()) {
        // Missing parents are made first, by recursion, and so get the private mode too; parents
        // that exist keep theirs. The comparison with the path itself stops at the root.
        const QString parent = QFileInfo(absolute).absolutePath();
        if (parent != absolute && !QFileInfo(parent).isDir() && !makeFolder(parent))
            return false;
        // EEXIST may mean another process made the folder meanwhile; if a file stands there
        // instead, the last isDir returns false.
        if (::mkdir(QFile::encodeName(absolute).constData(), folderMode) != 0 && errno != EEXIST)
            return false;
    }
    narrow(absolute, folderMode);
    return QFileInfo(absolute).isDir();
}

bool prepareFile(const QString &path)
{
    if (!makeFolder(QFileInfo(path).absolutePath()))
        return false;
    // There is no O_TRUNC, so existing contents stay; a link at the name makes the open fail.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, fileMode);
    if (fd < 0)
        return false;
    struct stat info {};
    // The mode given to open counts only for a new file. An existing 0644 has 0044 outside 0600
    // and is narrowed to 0600.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777 & ~fileMode) != 0)
        ::fchmod(fd, info.st_mode & fileMode);
    ::close(fd);
    // Companions that do not exist are passed over, not created.
    for (const char *companion : { "-wal", "-shm", "-journal" })
        narrow(path + QLatin1StringView(companion), fileMode);
    return true;
}

} // namespace fq::privatefiles
