#include "platform/files/AtomicFile.h"

#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "platform/files/NewFile.h"
#include "platform/files/WriteAll.h"

#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

constexpr mode_t newFileMode = 0644;

QString systemErrorText(int errorNumber)
{
    char buffer[256];
    // GNU strerror_r: answers a pointer that may or may not be the buffer.
    return QString::fromLocal8Bit(::strerror_r(errorNumber, buffer, sizeof buffer));
}

Unexpected<AtomicWriteError> failure(const QString &path, const char *step, int errorNumber)
{
    return makeUnexpected(AtomicWriteError { errorNumber,
        QStringLiteral("Could not write \"%1\" (%2): %3")
            .arg(path, QString::fromLatin1(step), systemErrorText(errorNumber)) });
}

// Closes and removes the temporary unless it was renamed into place.
class TemporaryFile
{
public:
    TemporaryFile(int fd, QByteArray name)
        : m_fd(fd)
        , m_name(std::move(name))
    { }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_name.constData());
    }

    int fd() const { return m_fd; }
    const QByteArray &name() const { return m_name; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    void commit() { m_committed = true; }

private:
    int m_fd;
    QByteArray m_name;
    bool m_committed = false;
};

// The name, shortened when needed so that ".<stemPrefix><name>.XXXXXX" still fits in one
// directory entry; a cut never splits a UTF-8 sequence.
QByteArray temporaryStem(QByteArray name, qsizetype stemPrefixSize)
{
    const qsizetype room = NAME_MAX - qsizetype(sizeof ".XXXXXX" - 1) - 1 - stemPrefixSize;
    if (name.size() <= room)
        return name;
    name.truncate(room);
    qsizetype lead = name.size() - 1;
    while (lead > 0 && (uchar(name[lead]) & 0xC0) == 0x80)
        --lead;
    const uchar first = uchar(name[lead]);
    const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (lead + length > name.size())
        name.truncate(lead);
    return name;
}

std::function<void(const QString &)> &beforeReplacing()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

Unexpected<AtomicWriteError> changedMeanwhile(const QString &path)
{
    auto changed = failure(path, "replace a file another program saved meanwhile", EAGAIN);
    AtomicWriteError error = std::move(changed).error();
    error.changedMeanwhile = true;
    return makeUnexpected(std::move(error));
}

// Renames the temporary over the target unless the target is no longer what was read: 0, or the
// errno (EAGAIN: changed meanwhile).
int renameIfUnchanged(const QByteArray &temporary, const QString &path, const DocumentRead &read)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    if (!read.signature) {
        // Nothing was there: nothing may be replaced, which the system itself can promise.
        const int error = renameNoReplace(QFile::decodeName(temporary), path);
        if (error == 0)
            return 0;
        if (error == EEXIST)
            return EAGAIN;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
            return error;
        struct stat status {
        };
        if (::lstat(encodedPath.constData(), &status) == 0)
            return EAGAIN;
    } else {
        // The bytes first: a program that writes into the file within one tick of the clock keeps
        // its times. Then, right before the rename, the inode, size and times.
        FileSignature now;
        const std::optional<QByteArray> bytes = readBoundedRegularFile(path, std::max<qint64>(read.bytes.size(), 1), nullptr, &now);
        if (!bytes || *bytes != read.bytes || now != *read.signature || fileSignature(path) != read.signature)
            return EAGAIN;
    }
    return ::rename(temporary.constData(), encodedPath.constData()) == 0 ? 0 : errno;
}

// Writes the temporary beside the target and renames it into place. `owner` is the replaced
// file's status when its owner and group are to be kept; `unchangedSince`, what the writer read.
Expected<void, AtomicWriteError> replaceFile(const QString &path, const QByteArray &data, mode_t finalMode,
    const struct stat *owner, const DocumentRead *unchangedSince = nullptr)
{
    const QString directory = path::deletingLastComponent(path);
    const QByteArray encodedPath = QFile::encodeName(path);

    QByteArray templateName = AtomicFile::temporaryPathStart(path, {}) + "XXXXXX";
    const int fd = ::mkostemp(templateName.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(path, "create temporary", errno);
    TemporaryFile temporary(fd, templateName);
    // Held until the descriptor closes: a temporary nobody holds was left by a writer that died.
    (void)::flock(fd, LOCK_EX | LOCK_NB);

    if (!files::writeAll(fd, data.constData(), data.size()))
        return failure(path, "write", errno);
    // Best effort: only root may give a file away, and a user may give it only to a group of
    // theirs; what cannot be kept stays the writer's.
    if (owner && owner->st_uid != ::geteuid() && ::geteuid() == 0)
        (void)::fchown(fd, owner->st_uid, owner->st_gid);
    else if (owner && owner->st_gid != ::getegid())
        (void)::fchown(fd, uid_t(-1), owner->st_gid);
    if (::fchmod(fd, finalMode) != 0)
        return failure(path, "set permissions", errno);
    if (::fsync(fd) != 0)
        return failure(path, "flush", errno);
    if (temporary.close() != 0)
        return failure(path, "close", errno);
    if (const auto &hook = beforeReplacing())
        hook(path);
    if (unchangedSince) {
        if (const int error = renameIfUnchanged(temporary.name(), path, *unchangedSince); error == EAGAIN)
            return changedMeanwhile(path);
        else if (error != 0)
            return failure(path, "rename", error);
    } else if (::rename(temporary.name().constData(), encodedPath.constData()) != 0) {
        return failure(path, "rename", errno);
    }
    temporary.commit();

    // The rename is done and cannot be taken back; a directory that refuses fsync (some
    // filesystems answer EINVAL) does not make the write a failure.
    const int directoryFd = ::open(
        QFile::encodeName(directory.isEmpty() ? QStringLiteral(".") : directory).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return {};
}

bool isValidTarget(const QString &path)
{
    const QString name = path::lastComponent(path);
    return !name.isEmpty() && name != u"/" && !path.endsWith(u'/');
}

bool isWritableStatus(const QString &path, const struct stat &status)
{
    if (::geteuid() == 0)
        return (status.st_mode & S_IWUSR) != 0;
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// Follows the symbolic links at the path to the file they end at; `status` receives that file's
// status when it exists.
Expected<QString, AtomicWriteError> followLinks(
    const QString &path, struct stat &status, bool &exists)
{
    // As many links as the system itself follows in one path before it answers ELOOP.
    constexpr int maximumLinks = 40;
    QString current = path;
    for (int followed = 0;; ++followed) {
        if (::lstat(QFile::encodeName(current).constData(), &status) != 0) {
            if (errno != ENOENT)
                return failure(path, "examine", errno);
            if (followed > 0) // writing would create a file wherever the dangling link points
                return failure(path, "follow link to a missing file", ENOENT);
            exists = false;
            return current;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return current;
        }
        if (followed == maximumLinks)
            return failure(path, "follow links", ELOOP);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(
            QFile::encodeName(current).constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return failure(path, "read link", errno);
        if (length >= target.size())
            return failure(path, "read link", ENAMETOOLONG);
        target.truncate(length);
        // A relative link is read against the folder holding the link, as the system reads it.
        const QString decoded = QFile::decodeName(target);
        current = decoded.startsWith(u'/')
            ? decoded
            : path::appending(path::deletingLastComponent(current), decoded);
    }
}

// The stem of a ".<stem>.XXXXXX" temporary's name; none for any other name.
std::optional<QStringView> temporaryStemOf(QStringView name)
{
    constexpr qsizetype tail = qsizetype(sizeof ".XXXXXX" - 1);
    if (name.size() < 2 + tail || !name.startsWith(u'.') || name[name.size() - tail] != u'.')
        return std::nullopt;
    for (const QChar character : name.right(tail - 1)) {
        if (!(character.isDigit() || (character.unicode() < 128 && character.isLetter())))
            return std::nullopt;
    }
    return name.mid(1, name.size() - 1 - tail);
}

} // namespace

QByteArray AtomicFile::temporaryPathStart(const QString &path, QLatin1StringView stemPrefix)
{
    QByteArray start = QFile::encodeName(path::deletingLastComponent(path));
    if (!start.isEmpty() && !start.endsWith('/'))
        start += '/';
    start += '.';
    start.append(stemPrefix.data(), stemPrefix.size());
    start += temporaryStem(QFile::encodeName(path::lastComponent(path)), stemPrefix.size());
    start += '.';
    return start;
}

int AtomicFile::removeStaleTemporaries(const QString &directory, const QString &targetSuffix)
{
    return removeStaleTemporaries(directory, [&targetSuffix](QStringView stem) {
        return stem.size() > targetSuffix.size() && stem.endsWith(targetSuffix, Qt::CaseInsensitive);
    });
}

int AtomicFile::removeStaleTemporariesWithPrefix(const QString &directory, const QString &stemPrefix)
{
    return removeStaleTemporaries(directory, [&stemPrefix](QStringView stem) {
        return stem.size() > stemPrefix.size() && stem.startsWith(stemPrefix);
    });
}

int AtomicFile::removeStaleTemporaries(
    const QString &directory, const std::function<bool(QStringView stem)> &isTemporaryStem)
{
    const int directoryFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return 0;
    DIR *stream = ::fdopendir(directoryFd);
    if (!stream) {
        ::close(directoryFd);
        return 0;
    }
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent *entry = ::readdir(stream)) {
        if (entry->d_name[0] != '.' || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const std::optional<QStringView> stem = temporaryStemOf(name);
        if (!stem || !isTemporaryStem(*stem))
            continue;
        const int fd = ::openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {
        };
        // A live writer holds its temporary locked; the age covers the instant between its
        // creation and the lock.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && now - status.st_mtim.tv_sec >= staleTemporaryAge
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named {
            };
            if (::fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
                && named.st_ino == status.st_ino && named.st_dev == status.st_dev
                && ::unlinkat(directoryFd, entry->d_name, 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(stream);
    return removed;
}

void AtomicFile::removeStaleTemporariesOnce(const QString &directory, const QString &targetSuffix)
{
    static QMutex lock;
    static QSet<QString> swept;
    {
        const QMutexLocker guard(&lock);
        if (swept.contains(directory + u'\n' + targetSuffix))
            return;
        swept.insert(directory + u'\n' + targetSuffix);
    }
    removeStaleTemporaries(directory, targetSuffix);
}

Expected<void, AtomicWriteError> AtomicFile::write(
    const QString &path, const QByteArray &data, std::optional<unsigned> mode)
{
    if (!isValidTarget(path))
        return failure(path, "invalid file name", EINVAL);
    mode_t finalMode = newFileMode;
    struct stat existing {
    };
    if (mode)
        finalMode = mode_t(*mode) & 07777;
    else if (::stat(QFile::encodeName(path).constData(), &existing) == 0)
        finalMode = existing.st_mode & 07777;
    return replaceFile(path, data, finalMode, nullptr);
}

Expected<QString, AtomicWriteError> AtomicFile::linkTarget(const QString &path)
{
    if (!isValidTarget(path))
        return failure(path, "invalid file name", EINVAL);
    struct stat status {
    };
    bool exists = false;
    return followLinks(path, status, exists);
}

Expected<QString, AtomicWriteError> AtomicFile::documentTarget(const QString &path)
{
    if (!isValidTarget(path))
        return failure(path, "invalid file name", EINVAL);
    struct stat status {
    };
    bool exists = false;
    auto target = followLinks(path, status, exists);
    if (!target || !exists)
        return target;
    if (!isWritableStatus(*target, status)) {
        auto refused = failure(path, "read-only file", EACCES);
        AtomicWriteError error = std::move(refused).error();
        error.readOnly = true;
        return makeUnexpected(std::move(error));
    }
    return target;
}

namespace {

Expected<void, AtomicWriteError> writeDocumentChecked(
    const QString &path, const QByteArray &data, const DocumentRead *unchangedSince)
{
    const auto target = AtomicFile::documentTarget(path);
    if (!target)
        return makeUnexpected(target.error());
    struct stat existing {
    };
    if (::stat(QFile::encodeName(*target).constData(), &existing) != 0)
        return replaceFile(*target, data, newFileMode, nullptr, unchangedSince);
    if (!S_ISREG(existing.st_mode))
        return failure(path, "replace something that is not a file", EISDIR);
    return replaceFile(*target, data, existing.st_mode & 07777, &existing, unchangedSince);
}

} // namespace

Expected<void, AtomicWriteError> AtomicFile::writeDocument(const QString &path, const QByteArray &data)
{
    return writeDocumentChecked(path, data, nullptr);
}

Expected<void, AtomicWriteError> AtomicFile::writeDocument(
    const QString &path, const QByteArray &data, const DocumentRead &unchangedSince)
{
    return writeDocumentChecked(path, data, &unchangedSince);
}

void AtomicFile::setBeforeReplacingForTesting(std::function<void(const QString &path)> hook)
{
    beforeReplacing() = std::move(hook);
}

bool AtomicFile::isWritableDocument(const QString &path)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return isWritableStatus(path, status);
}

} // namespace fq
