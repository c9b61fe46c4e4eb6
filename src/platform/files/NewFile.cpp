// Hidden temporaries published without replacing; see NewFile.h.
#include "platform/files/NewFile.h"

#include "platform/files/FilePath.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// Bounds the retries when random names collide.
constexpr int kCreateAttempts = 100;

int flushToDisk(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is saved before close, which may overwrite it.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Where renameat2 cannot refuse to replace, a hard link can: link fails on an existing name.
int linkThenUnlink(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    return errno;
}

Expected<NewFile, int> NewFile::createBeside(const QString &destination)
{
    const QString folder = path::deletingLastComponent(destination);
    const QString name = path::lastComponent(destination);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // The number is padded to eight hex digits: 0x1a2b for "b.jpg" gives ".b.jpg.00001a2b".
        const QString candidate = path::appending(folder,
            QLatin1Char('.') + name + QLatin1Char('.')
                + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        // O_EXCL makes the check and the creation one step, so a file or link already at the name
        // is never opened.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return NewFile(candidate);
        }
        // Only a taken name is worth another random number; other errors are returned at once.
        if (errno != EEXIST)
            return makeUnexpected(errno);
    }
    return makeUnexpected(EEXIST);
}

NewFile::NewFile(QString temporaryPath)
    : m_temporaryPath(std::move(temporaryPath))
{ }

// Empties the source, so that its destructor does not unlink the file now owned here.
NewFile::NewFile(NewFile &&other) noexcept
    : m_temporaryPath(std::exchange(other.m_temporaryPath, QString()))
{ }

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    // Without this check a self-move would unlink the object's own temporary.
    if (this != &other) {
        discard();
        m_temporaryPath = std::exchange(other.m_temporaryPath, QString());
    }
    return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard()
{
    if (!m_temporaryPath.isEmpty())
        ::unlink(QFile::encodeName(m_temporaryPath).constData());
    m_temporaryPath.clear();
}

Expected<QString, int> NewFile::publish(
    const std::function<QString(int index)> &names, int maxNames)
{
    // An empty path means the object was already published or moved from.
    if (m_temporaryPath.isEmpty())
        return makeUnexpected(EBADF);
    // The contents must reach the disk before the name appears, or a crash could leave the final
    // name on an incomplete file. On failure the temporary stays owned and the destructor removes
    // it.
    if (const int error = flushToDisk(m_temporaryPath, O_RDONLY))
        return makeUnexpected(error);
    const QByteArray source = QFile::encodeName(m_temporaryPath);
    for (int index = 0; index < maxNames; ++index) {
        const QString candidate = names(index);
        int error = renameNoReplace(m_temporaryPath, candidate);
        // The fallback also reports EEXIST for a taken name, so both ways share the checks below.
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
            error = linkThenUnlink(source, QFile::encodeName(candidate));
        // Someone holds this name; the next index is tried. The check is the rename itself, so no
        // other process can slip in between.
        if (error == EEXIST)
            continue;
        if (error != 0)
            return makeUnexpected(error);
        // Gives up ownership; from here the destructor has nothing to unlink.
        m_temporaryPath.clear();
        // The name is in place and stays; a folder that refuses fsync does not undo that.
        flushToDisk(path::deletingLastComponent(candidate), O_RDONLY | O_DIRECTORY);
        return candidate;
    }
    // Every name was taken, or maxNames was not positive. The temporary is still owned, so publish
    // can be called again with other names.
    return makeUnexpected(EEXIST);
}

} // namespace fq
