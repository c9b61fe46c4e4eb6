/*
 * Keeps crash records as hidden files beside the photos and uses flock to tell live work from
 * dead. Journal::create() writes and flushes the record and holds its lock until discard() or
 * destruction. After a crash the kernel drops the lock, so Abandoned::claim() can take it, and the
 * claimer calls remove() once the work is settled. forEach() walks a folder's journals, hands each
 * readable one to the caller and clears out old ones that cannot be read.
 */
#include "commands/FolderJournal.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "platform/files/WriteAll.h"
#include "utils/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <ctime>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::folderjournal {

// A new or removed name is durable only once its directory is flushed. Failure is not reported, so
// callers cannot rely on having been told.
void flushFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Refusing a slash, "." and ".." keeps a name joined to a folder from leading out of that folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

// --- journal ---

std::optional<Journal> Journal::create(const QString &beside, QLatin1StringView stemPrefix, const QByteArray &contents)
{
    // mkostemp writes the random letters over the six X's in this buffer, so afterwards `name` is
    // the real path.
    QByteArray name = AtomicFile::temporaryPathStart(beside, stemPrefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The journal owns the descriptor from here on, so each return below closes it.
    Journal journal(fd, QFile::decodeName(name));
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (!files::writeAll(fd, contents.constData(), contents.size()) || ::fsync(fd) != 0) {
        journal.discard();
        return std::nullopt;
    }
    flushFolder(path::deletingLastComponent(beside));
    return journal;
}

Journal::Journal(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{ }

// The moved-from object gets -1, which keeps its destructor from closing the descriptor a second
// time.
Journal::Journal(Journal &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{ }

Journal::~Journal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The name goes before the descriptor closes. Closing first would release the lock while the name
// still stood, and another process could claim work that is already finished.
void Journal::discard()
{
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

// --- abandoned journals ---

std::optional<Abandoned> Abandoned::claim(const QString &path)
{
    // A live process holds its journal from before it is written until it is removed: left alone,
    // without waiting for it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return Abandoned(fd, path);
}

Abandoned::Abandoned(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{ }

Abandoned::Abandoned(Abandoned &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{ }

Abandoned::~Abandoned()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Inode numbers are unique only within one device, so both are compared.
bool Abandoned::stillNamed() const
{
    struct stat opened {
    }, named {
    };
    return ::fstat(m_fd, &opened) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
        && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

void Abandoned::remove()
{
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

namespace {

// Removes a journal that does not read once nobody holds it and it is old enough to be whole.
bool removeIfAbandoned(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {
    };
    // The age test covers the gap in create() between making the file and locking it, when a live
    // journal is empty and unlocked.
    const bool abandoned = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && ::time(nullptr) - status.st_mtim.tv_sec >= AtomicFile::staleTemporaryAge && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = abandoned && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

int forEach(const QString &folder, QLatin1StringView stemPrefix, const QString &kind,
    const std::function<Outcome(const QString &path, const QByteArray &contents)> &handle)
{
    const QString start = u'.' + stemPrefix;
    // The names start with a dot, so the listing needs QDir::Hidden to see them.
    const QStringList names = QDir(folder).entryList({ start + u'*' }, QDir::Files | QDir::Hidden | QDir::System);
    int handled = 0;
    for (const QString &name : names) {
        const QString path = path::appending(folder, name);
        // The limit is 1 << 20 = 1048576 bytes. Without contents the handler is not called and the
        // journal counts as unreadable.
        const std::optional<QByteArray> contents = readBoundedRegularFile(path, 1 << 20);
        const Outcome outcome = contents ? handle(path, *contents) : Outcome::unreadable;
        // A journal the handler answers `left` for is neither counted nor removed, so a later look
        // meets it again.
        if (outcome == Outcome::handled)
            ++handled;
        else if (outcome == Outcome::unreadable && removeIfAbandoned(path))
            BufferedLogger::shared().log(QStringLiteral("⚠️ unreadable %1 journal %2 removed").arg(kind, path));
    }
    return handled;
}

} // namespace fq::folderjournal
