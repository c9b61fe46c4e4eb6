// Writing a whole buffer to a file descriptor, through short writes and interrupted calls.
#pragma once

#include <QtCore/QtGlobal>

namespace fq::files {

// False with errno set by the write that failed.
bool writeAll(int fd, const char *data, qint64 size);

} // namespace fq::files
