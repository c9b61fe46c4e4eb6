// The atomic file copy; see AtomicFileCopy.h.
#include "platform/files/AtomicFileCopy.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstdio>

namespace fq {

std::optional<QString> copyItemAtomically(const QString &source, const QString &destination)
{
    const QFileInfo target(destination);
    // mkpath also succeeds when the folder is already there, so only a real failure ends the copy
    // here, before anything is written.
    if (!QDir().mkpath(target.absolutePath()))
        return QStringLiteral("cannot create ") + target.absolutePath();
    // Beside the destination, so that the rename stays on one file system.
    const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".incoming-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    // QFile::copy refuses to overwrite, so a leftover of the same name would make it fail.
    QFile::remove(temporary);
    QFile input(source);
    if (!input.copy(temporary)) {
        QFile::remove(temporary);
        return input.errorString();
    }
    // The system's rename replaces an existing destination in one step, where QFile::rename would
    // refuse.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0) {
        // Saved first, since the removal below may change errno.
        const int error = errno;
        QFile::remove(temporary);
        return QStringLiteral("rename di %1 fallito (errno %2)").arg(target.fileName()).arg(error);
    }
    return std::nullopt;
}

} // namespace fq
