/*
 * Reads a whole file into memory through a single descriptor, so that replacing the file at the
 * path midway cannot change which file was checked. The size from fstat sets both the limit check
 * and the buffer. After the read, one extra byte and, on request, a second fstat reveal a file
 * that changed meanwhile.
 */
#include "platform/files/BoundedFileReader.h"

#include "platform/files/FileSignature.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// Closes the descriptor on each of the reader's many returns. Copying is deleted because two
// owners would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Returning nullopt lets a caller store the reason and leave in one statement.
std::nullopt_t fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> readBoundedRegularFile(
    const QString &path, qint64 maxBytes, QString *error, FileSignature *signature)
{
    const QByteArray native = path.toUtf8();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return fail(error,
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {
    };
    if (::fstat(fd.get(), &info) != 0)
        return fail(error,
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(info.st_mode))
        return fail(error, QStringLiteral("%1: not a regular file").arg(path));
    // Checked before the buffer is sized, so the limit also bounds the allocation; a file of
    // exactly maxBytes passes.
    if (info.st_size > maxBytes)
        return fail(
            error, QStringLiteral("%1: larger than %2 bytes").arg(path, QString::number(maxBytes)));
    // A regular file never blocks, but clear the flag so short reads mean end of file.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error,
                QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        // The file shrank since fstat; the truncate below drops the unfilled tail.
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    // The file may have grown since fstat; never hand back more than allowed.
    char extra = 0;
    // If fstat said 10 bytes and 10 were read, an 11th means growth. This also refuses files that
    // report size 0 yet yield content.
    if (filled == qsizetype(info.st_size) && ::read(fd.get(), &extra, 1) > 0)
        return fail(error, QStringLiteral("%1: changed while being read").arg(path));
    if (signature) {
        struct stat after {
        };
        if (::fstat(fd.get(), &after) != 0 || !(FileSignature::of(after) == FileSignature::of(info)))
            return fail(error, QStringLiteral("%1: changed while being read").arg(path));
        *signature = FileSignature::of(after);
    }
    return bytes;
}

} // namespace fq
