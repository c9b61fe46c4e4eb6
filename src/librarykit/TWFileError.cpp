// File errors; see TWFileError.h.
#include "librarykit/TWFileError.h"

#include <cstring>

namespace fq {

TWFileError TWFileError::fromErrno(int errorNumber, const QString &path)
{
    return { errorNumber, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)) };
}

} // namespace fq
