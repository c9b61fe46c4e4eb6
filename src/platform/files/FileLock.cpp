#include "platform/files/FileLock.h"

#include "platform/files/FilePath.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <map>
#include <mutex>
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

bool exists(const QByteArray &name)
{
    struct stat status {
    };
    return ::lstat(name.constData(), &status) == 0;
}

} // namespace

// --- folder lock ---

struct FolderLock::Holder {
    std::mutex mutex;
    int users = 0; // guarded by mutex
    int fd = -1; // guarded by mutex
};

namespace {

struct FolderLockRegistry {
    std::mutex lock;
    std::map<QString, std::weak_ptr<FolderLock::Holder>> holders;
};

FolderLockRegistry &folderLocks()
{
    static auto *registry = new FolderLockRegistry;
    return *registry;
}

} // namespace

FolderLock::FolderLock(const QString &folder)
    : m_folder(path::standardized(QFileInfo(folder).absoluteFilePath()))
{
    FolderLockRegistry &registry = folderLocks();
    {
        std::lock_guard guard(registry.lock);
        std::weak_ptr<Holder> &slot = registry.holders[m_folder];
        m_holder = slot.lock();
        if (!m_holder) {
            m_holder = std::make_shared<Holder>();
            slot = m_holder;
        }
    }
    // The first user of this process waits for the other processes; the others join it.
    std::lock_guard held(m_holder->mutex);
    if (m_holder->users++ > 0)
        return;
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (!lockWaiting(fd)) {
        ::close(fd);
        return;
    }
    m_holder->fd = fd;
}

FolderLock::~FolderLock()
{
    {
        std::lock_guard held(m_holder->mutex);
        if (--m_holder->users == 0 && m_holder->fd >= 0) {
            ::close(m_holder->fd);
            m_holder->fd = -1;
        }
    }
    FolderLockRegistry &registry = folderLocks();
    std::lock_guard guard(registry.lock);
    m_holder.reset();
    if (const auto found = registry.holders.find(m_folder); found != registry.holders.end() && found->second.expired())
        registry.holders.erase(found);
}

bool FolderLock::held() const
{
    std::lock_guard held(m_holder->mutex);
    return m_holder->fd >= 0;
}

// --- file lock ---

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
    const QByteArray name = QFile::encodeName(path);
    // Taken before the runtime lock, as every holder of several locks takes folders first.
    if (!exists(name))
        m_folderLock = std::make_unique<FolderLock>(path::deletingLastComponent(QFileInfo(path).absoluteFilePath()));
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
    m_folderLock.reset();
}

} // namespace fq
