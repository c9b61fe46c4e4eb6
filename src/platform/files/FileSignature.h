// What tells a file as it was read from the same name after someone else wrote it: another file
// renamed over it has another inode, a write into it changes its size or its times.
#pragma once

#include <QtCore/QString>

#include <optional>

struct stat;

namespace fq {

struct FileSignature {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0; // nanoseconds since the epoch
    qint64 changed = 0; // status change, nanoseconds since the epoch

    static FileSignature of(const struct stat &status);
    bool operator==(const FileSignature &) const = default;
};

// None when nothing is there. `follow`: through symbolic links, to the file they lead to.
std::optional<FileSignature> fileSignature(const QString &path, bool follow = true);

} // namespace fq
