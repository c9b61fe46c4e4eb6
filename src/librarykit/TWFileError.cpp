// File errors and reading; see TWFileError.h.
#include "librarykit/TWFileError.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

TWFileError TWFileError::fromErrno(int errorNumber, const QString &path)
{
    return { errorNumber, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)) };
}

Expected<QByteArray, TWFileError> readWholeFile(const QString &path, std::optional<qint64> maxBytes)
{
    // The encoded name is a temporary that lives until the end of this statement, long enough for
    // the call. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return makeUnexpected(TWFileError::fromErrno(errno, path));
    // The error arrives by value, so errno is read before close() can overwrite it.
    const auto fail = [&](int error) {
        ::close(fd);
        return makeUnexpected(TWFileError::fromErrno(error, path));
    };
    struct stat attributes {};
    if (::fstat(fd, &attributes) != 0)
        return fail(errno);
    // The cap is inclusive: with a cap of 10, a file of 10 bytes passes and one of 11 is refused
    // before memory is reserved.
    if (maxBytes && attributes.st_size > *maxBytes)
        return fail(EFBIG);

    QByteArray bytes;
    bytes.reserve(qsizetype(attributes.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errno);
        if (count == 0)
            break;
        bytes.append(buffer, count);
        // The file may have grown since its size was read.
        if (maxBytes && bytes.size() > *maxBytes)
            return fail(EFBIG);
    }
    ::close(fd);
    return bytes;
}

std::optional<QString> decodeStrictUTF8(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error instead of input held
    // back for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding takes place in the conversion to QString, so the type must be spelled out here:
    // with auto, hasError() would be asked before the bytes were decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace fq
