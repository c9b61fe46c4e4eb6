// Link-free file operations below a root; see ConfinedFiles.h.
#include "platform/files/ConfinedFiles.h"

#include "platform/files/FilePath.h"
#include "platform/files/WriteAll.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace fq::confined {

namespace {

// Sole owner of a descriptor, with -1 for none. It can be moved, so that openParent can step from
// folder to folder and hand the last one to its caller still open.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Without this test, assigning an object to itself would close the descriptor it is meant
        // to keep.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

// O_NOFOLLOW guards only the last component of a path, so these flags are used with one name at a
// time, relative to a folder already open. A link in a folder's place makes the open fail.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The path's components below the root; none when it does not lie strictly below.
std::optional<QStringList> componentsBelow(const QString &root, const QString &path)
{
    const QString base = path::standardized(root);
    const QString target = path::standardized(path);
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The closing slash keeps siblings out: with root "/data/x", the path "/data/xy/a" does not
    // match "/data/x/". For "/data/x/a/b.txt" the result is "a" and "b.txt". The root "/" already
    // ends in its slash.
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    if (!target.startsWith(prefix) || target.size() == prefix.size())
        return std::nullopt;
    return target.mid(prefix.size()).split(QLatin1Char('/'));
}

// The folder holding the path's last component, reached without following a link below the root;
// with `create`, missing folders on the way are made.
struct Parent {
    // Kept open so that later calls act on this very folder, even if its path is renamed or
    // replaced by a link in the meantime.
    Descriptor folder;
    QByteArray name;
};

// Walks down from the root one component at a time, holding only the current folder open. The last
// component is not looked at, so it may be missing or of any kind. A path not below the root gives
// EXDEV; other failures give the errno of the failing call.
Expected<Parent, int> openParent(const QString &root, const QString &path, bool create)
{
    const auto components = componentsBelow(root, path);
    if (!components)
        return makeUnexpected(EXDEV);
    // Opened without O_NOFOLLOW: the root itself may be a link, as only what lies below it is
    // confined.
    Descriptor current(::open(QFile::encodeName(path::standardized(root)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return makeUnexpected(errno);
    for (qsizetype i = 0; i + 1 < components->size(); ++i) {
        const QByteArray name = QFile::encodeName(components->at(i));
        Descriptor next(::openat(current.get(), name.constData(), folderFlags));
        if (!next.valid() && errno == ENOENT && create) {
            // EEXIST means someone else made the entry since the failed open. The second open then
            // decides whether it is a real folder.
            if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return makeUnexpected(errno);
            next = Descriptor(::openat(current.get(), name.constData(), folderFlags));
        }
        if (!next.valid())
            return makeUnexpected(errno);
        current = std::move(next);
    }
    return Parent { std::move(current), QFile::encodeName(components->constLast()) };
}

// Fills a hidden temporary beside the name, then gives it the name: over what stands there, or
// only where nothing does.
template <class Fill> Result publish(const QString &root, const QString &file, bool replace, Fill fill)
{
    // Missing folders are not created here; a caller needing them runs makeFolders first.
    auto parent = openParent(root, file, false);
    if (!parent)
        return makeUnexpected(parent.error());
    const int folder = parent->folder.get();
    mode_t mode = 0644;
    // Looked at without following links, so a link standing at the name is itself replaced and the
    // new file gets 0644. Only a regular file passes on its permission bits.
    struct stat existing {};
    if (::fstatat(folder, parent->name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // An early answer that spares the work of filling; the rename below is what enforces it
        // against a file appearing later.
        if (!replace)
            return makeUnexpected(EEXIST);
        if (S_ISDIR(existing.st_mode))
            return makeUnexpected(EISDIR);
        if (S_ISREG(existing.st_mode))
            mode = existing.st_mode & 07777;
    }
    // Named and locked as AtomicFile's temporaries are, so that the sweep of what a killed writer
    // left knows them and leaves a live one alone.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    Descriptor out;
    for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
        temporary = '.' + parent->name + '.';
        // sizeof counts the terminating zero, so 63 - 1 = 62 characters are drawn from, at indices
        // 0 to 61.
        for (int i = 0; i < 6; ++i)
            temporary += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
        // O_EXCL guarantees a file of our own, never an existing one. Mode 0600 keeps the content
        // private until the final mode is set.
        out = Descriptor(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST)
            return makeUnexpected(errno);
    }
    if (!out.valid())
        return makeUnexpected(EEXIST);
    (void)::flock(out.get(), LOCK_EX | LOCK_NB);
    // The error arrives by value, so the unlink cannot overwrite the errno being reported.
    const auto discard = [&](int error) {
        ::unlinkat(folder, temporary.constData(), 0);
        return makeUnexpected(error);
    };
    if (const int error = fill(out.get()); error != 0)
        return discard(error);
    // fchmod ignores the umask, so the mode is applied exactly. Flushing before the rename keeps a
    // crash from leaving the name on a file whose content never reached the disk.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        return discard(errno);
    // RENAME_NOREPLACE makes the check and the rename one step: a file created at the name since
    // the check above gives EEXIST and stays.
    const int renamed = replace
        ? ::renameat(folder, temporary.constData(), folder, parent->name.constData())
        : ::renameat2(folder, temporary.constData(), folder, parent->name.constData(), RENAME_NOREPLACE);
    if (renamed != 0)
        return discard(errno);
    ::fsync(folder);
    return {};
}

// Empties an open folder, depth first, and leaves the folder itself to the caller. It carries on
// past failures, so as much as possible goes, and answers the first error or 0.
int removeContents(int folder)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays usable.
    DIR *listing = ::fdopendir(::dup(folder));
    if (!listing)
        return errno;
    int failure = 0;
    while (const dirent *item = ::readdir(listing)) {
        const char *name = item->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat info {};
        // An entry that vanished needs no work. If it is still there, removing the enclosing
        // folder fails instead.
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int error = 0;
        // A link to a folder is not a folder here, so it is unlinked and its target's contents
        // stay.
        if (S_ISDIR(info.st_mode)) {
            const Descriptor inner(::openat(folder, name, folderFlags));
            if (!inner.valid())
                error = errno;
            else if (const int inside = removeContents(inner.get()); inside != 0)
                error = inside;
            else if (::unlinkat(folder, name, AT_REMOVEDIR) != 0)
                error = errno;
        } else if (::unlinkat(folder, name, 0) != 0) {
            error = errno;
        }
        if (failure == 0)
            failure = error;
    }
    ::closedir(listing);
    return failure;
}

} // namespace

// Compares the paths' text alone; the disk is not consulted, and the root itself is not below
// itself.
bool isBelow(const QString &root, const QString &path)
{
    return componentsBelow(root, path).has_value();
}

Result makeFolders(const QString &root, const QString &folder)
{
    // For root "/r" and folder "/r/a/b", this makes "a" where missing, and the mkdirat below makes
    // "b".
    auto parent = openParent(root, folder, true);
    if (!parent)
        return makeUnexpected(parent.error());
    if (::mkdirat(parent->folder.get(), parent->name.constData(), 0755) == 0)
        return {};
    if (errno != EEXIST)
        return makeUnexpected(errno);
    // Something already has the name; opening it accepts a real folder and refuses a file or a
    // link.
    const Descriptor existing(::openat(parent->folder.get(), parent->name.constData(), folderFlags));
    if (!existing.valid())
        return makeUnexpected(errno);
    return {};
}

Result writeFile(const QString &root, const QString &file, const QByteArray &bytes)
{
    return publish(root, file, true, [&](int fd) { return files::writeAll(fd, bytes.constData(), bytes.size()) ? 0 : errno; });
}

Result writeNewFile(const QString &root, const QString &file, const QByteArray &bytes)
{
    return publish(root, file, false, [&](int fd) { return files::writeAll(fd, bytes.constData(), bytes.size()) ? 0 : errno; });
}

// The source is opened by its plain path, links followed, since only the destination is confined.
// It is opened before publish, so a missing source creates no temporary. The source's permission
// bits are not carried over.
Result copyFile(const QString &source, const QString &root, const QString &file)
{
    const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return makeUnexpected(errno);
    return publish(root, file, true, [&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got == 0)
                return 0;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (!files::writeAll(fd, buffer, got))
                return errno;
        }
    });
}

Result move(const QString &fromRoot, const QString &from, const QString &toRoot, const QString &to)
{
    auto source = openParent(fromRoot, from, false);
    if (!source)
        return makeUnexpected(source.error());
    auto target = openParent(toRoot, to, false);
    if (!target)
        return makeUnexpected(target.error());
    // Replaces a file standing at the target. Both folders must exist, and a rename across file
    // systems fails with EXDEV, as nothing is copied.
    if (::renameat(source->folder.get(), source->name.constData(), target->folder.get(), target->name.constData()) != 0)
        return makeUnexpected(errno);
    return {};
}

Result removeAll(const QString &root, const QString &path)
{
    auto parent = openParent(root, path, false);
    // Something already gone counts as removed, here and at the look below, so a repeated call
    // succeeds.
    if (!parent)
        return parent.error() == ENOENT ? Result() : Result(makeUnexpected(parent.error()));
    const int folder = parent->folder.get();
    const char *name = parent->name.constData();
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result() : Result(makeUnexpected(errno));
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder, name, 0) == 0 ? Result() : Result(makeUnexpected(errno));
    const Descriptor inner(::openat(folder, name, folderFlags));
    if (!inner.valid())
        return makeUnexpected(errno);
    if (const int failure = removeContents(inner.get()); failure != 0)
        return makeUnexpected(failure);
    // Works only on an empty folder, so an entry added during the emptying makes this fail rather
    // than be lost.
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 ? Result() : Result(makeUnexpected(errno));
}

Result removeEmptyFolder(const QString &root, const QString &folder)
{
    auto parent = openParent(root, folder, false);
    if (!parent)
        return makeUnexpected(parent.error());
    // The system refuses a folder with entries, so no listing is needed. Unlike removeAll, a
    // missing folder is an error.
    if (::unlinkat(parent->folder.get(), parent->name.constData(), AT_REMOVEDIR) != 0)
        return makeUnexpected(errno);
    return {};
}

Expected<QByteArray, int> readFile(const QString &root, const QString &file, qint64 maxBytes)
{
    auto parent = openParent(root, file, false);
    if (!parent)
        return makeUnexpected(parent.error());
    const Descriptor in(::openat(parent->folder.get(), parent->name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return makeUnexpected(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return makeUnexpected(errno);
    if (!S_ISREG(info.st_mode))
        return makeUnexpected(EINVAL);
    if (info.st_size > maxBytes)
        return makeUnexpected(EFBIG);
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return makeUnexpected(errno);
        }
        // The file may have grown since fstat, so the limit is checked again before each append.
        if (bytes.size() + got > maxBytes)
            return makeUnexpected(EFBIG);
        bytes.append(buffer, got);
    }
}

Kind kindOf(const QString &root, const QString &path)
{
    auto parent = openParent(root, path, false);
    // A path outside the root, or one leading through a link, is "other" and not "missing", so it
    // is not mistaken for a free name.
    if (!parent)
        return parent.error() == ENOENT ? Kind::missing : Kind::other;
    struct stat info {};
    if (::fstatat(parent->folder.get(), parent->name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::missing : Kind::other;
    if (S_ISREG(info.st_mode))
        return Kind::file;
    if (S_ISDIR(info.st_mode))
        return Kind::folder;
    return Kind::other;
}

} // namespace fq::confined
