/*
 * Takes a file's identity, size and times from one stat result, so that two signatures can be
 * compared field by field; the path version only chooses between stat and lstat first.
 */
#include "platform/files/FileSignature.h"

#include <QtCore/QFile>

#include <sys/stat.h>

namespace fq {

FileSignature FileSignature::of(const struct stat &status)
{
    const auto nanoseconds = [](const struct timespec &time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    // Positional: the order must match the field declarations.
    return FileSignature { quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
        nanoseconds(status.st_mtim), nanoseconds(status.st_ctim) };
}

std::optional<FileSignature> fileSignature(const QString &path, bool follow)
{
    struct stat status {
    };
    const QByteArray name = QFile::encodeName(path);
    if ((follow ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        return std::nullopt;
    return FileSignature::of(status);
}

} // namespace fq
