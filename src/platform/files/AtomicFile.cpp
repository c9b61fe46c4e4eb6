#include "platform/files/AtomicFile.h"

#include "platform/files/FilePath.h"

#include <QtCore/QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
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

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The target's name, shortened when needed so that ".<name>.XXXXXX" still fits in one directory
// entry; a cut never splits a UTF-8 sequence.
QByteArray temporaryStem(QByteArray name)
{
    constexpr qsizetype room = NAME_MAX - qsizetype(sizeof ".XXXXXX" - 1) - 1;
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

} // namespace

Expected<void, AtomicWriteError> AtomicFile::write(
    const QString &path, const QByteArray &data, std::optional<unsigned> mode)
{
    const QString name = path::lastComponent(path);
    if (name.isEmpty() || name == u"/" || path.endsWith(u'/'))
        return failure(path, "invalid file name", EINVAL);
    const QString directory = path::deletingLastComponent(path);
    const QByteArray encodedPath = QFile::encodeName(path);

    mode_t finalMode = newFileMode;
    struct stat existing {
    };
    if (mode)
        finalMode = mode_t(*mode) & 07777;
    else if (::stat(encodedPath.constData(), &existing) == 0)
        finalMode = existing.st_mode & 07777;

    QByteArray templateName = QFile::encodeName(directory);
    if (!templateName.isEmpty() && !templateName.endsWith('/'))
        templateName += '/';
    templateName += '.' + temporaryStem(QFile::encodeName(name)) + ".XXXXXX";
    const int fd = ::mkostemp(templateName.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(path, "create temporary", errno);
    TemporaryFile temporary(fd, templateName);

    if (!writeAll(fd, data.constData(), data.size()))
        return failure(path, "write", errno);
    if (::fchmod(fd, finalMode) != 0)
        return failure(path, "set permissions", errno);
    if (::fsync(fd) != 0)
        return failure(path, "flush", errno);
    if (temporary.close() != 0)
        return failure(path, "close", errno);
    if (::rename(temporary.name().constData(), encodedPath.constData()) != 0)
        return failure(path, "rename", errno);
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

} // namespace fq
