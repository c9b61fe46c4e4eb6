#include "platform/files/FileLock.h"

#include "platform/files/FilePath.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

bool lockWaiting(int fd)
{
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Whether the descriptor is the file the name leads to now (`follow`: through links).
bool isStillNamed(int fd, const QByteArray &name, bool follow)
{
    struct stat opened {
    }, named {
    };
    if (::fstat(fd, &opened) != 0)
        return false;
    const int found = follow ? ::stat(name.constData(), &named) : ::lstat(name.constData(), &named);
    return found == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

QString FileLock::runtimeLockPathFor(const QString &path)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath() + QStringLiteral("/fenquill-locks-") + QString::number(::geteuid());
    else
        folder += QStringLiteral("/fenquill-locks");
    const QByteArray key = QFile::encodeName(path::standardized(QFileInfo(path).absoluteFilePath()));
    return folder + u'/' + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

FileLock::FileLock(const QString &path)
{
    const QString runtimePath = runtimeLockPathFor(path);
    const QByteArray folder = QFile::encodeName(path::deletingLastComponent(runtimePath));
    (void)::mkdir(folder.constData(), 0700); // without it the open below fails and this lock is skipped
    m_runtimeLockPath = QFile::encodeName(runtimePath);
    for (;;) {
        const int fd = ::open(m_runtimeLockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        if (!lockWaiting(fd)) {
            ::close(fd);
            break;
        }
        // Its last holder removes it on release: a lock on a removed file excludes nobody.
        if (isStillNamed(fd, m_runtimeLockPath, /*follow=*/false)) {
            m_runtimeFd = fd;
            break;
        }
        ::close(fd);
    }

    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return; // nothing there yet (or nothing readable): the runtime lock stands alone
        if (!lockWaiting(fd)) {
            ::close(fd);
            return;
        }
        // A writer elsewhere may have renamed a new file over this one while we waited.
        if (isStillNamed(fd, name, /*follow=*/true)) {
            m_fileFd = fd;
            return;
        }
        ::close(fd);
    }
}

FileLock::~FileLock()
{
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    if (m_runtimeFd >= 0) {
        // Removed while still held, so that a waiter who then gets it sees it is gone.
        ::unlink(m_runtimeLockPath.constData());
        ::close(m_runtimeFd);
    }
}

} // namespace fq
