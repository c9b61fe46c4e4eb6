/*
 * Repeats write() until nothing is left or it fails, moving data and size on by what each call
 * took; only EINTR is retried.
 */
#include "platform/files/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace fq::files {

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

} // namespace fq::files
