// Content fingerprints; see TWFingerprint.h.
#include "librarykit/TWFingerprint.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// Closes the descriptor on every path out; a failure to close is of no interest to a reader.
struct Descriptor {
    // The default equals what open() returns on failure, so the destructor has nothing to close in
    // either case.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString TWFingerprint::make(qint64 byteSize, const QByteArray &head)
{
    const QByteArray digest = QCryptographicHash::hash(head, QCryptographicHash::Sha256);
    // The digest part has 64 digits whatever the input, so an empty file gives "0-" and the digest
    // of no bytes.
    return QString::number(byteSize) + u'-' + QString::fromLatin1(digest.toHex());
}

QString TWFingerprint::ofData(const QByteArray &data)
{
    // left() gives the whole data when it is shorter than the head, matching the short read in
    // ofFile, so equal content gets equal fingerprints from both.
    return make(data.size(), data.left(headByteCount));
}

Expected<QString, TWFileError> TWFingerprint::ofFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    Descriptor file { ::open(encoded.constData(), O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0)
        return makeUnexpected(TWFileError::fromErrno(errno, path));
    struct stat attributes {};
    if (::stat(encoded.constData(), &attributes) != 0)
        return makeUnexpected(TWFileError::fromErrno(errno, path));

    // The buffer may start uninitialized because truncate() below drops whatever the reads did not
    // fill.
    QByteArray head(headByteCount, Qt::Uninitialized);
    qsizetype filled = 0;
    // One read may deliver less than asked, so reading goes on until the head is full or the file
    // ends. A file of 1000 bytes fills 1000, and the next read returns 0.
    while (filled < headByteCount) {
        const ssize_t count = ::read(file.fd, head.data() + filled, size_t(headByteCount - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return makeUnexpected(TWFileError::fromErrno(errno, path));
        if (count == 0)
            break;
        filled += count;
    }
    head.truncate(filled);
    return make(qint64(attributes.st_size), head);
}

} // namespace fq
