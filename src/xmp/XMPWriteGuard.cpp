/*
 * Keeps two process-wide lists of folder roots behind one mutex and answers path questions from
 * them. Paths are standardised before they are stored; queries copy a list under the lock and
 * compare after releasing it, so a running check keeps the list it started with. ensureWritable
 * turns a read-only match into an error naming the file, while confinedRoot returns the matching
 * root itself.
 */
#include "xmp/XMPWriteGuard.h"

#include "platform/files/ConfinedFiles.h"
#include "platform/files/FilePath.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <mutex>

namespace fq {
namespace {

struct GuardState {
    std::mutex lock;
    QStringList roots;
    QStringList confinedRoots; // path::standardized
};

GuardState &state()
{
    static GuardState instance;
    return instance;
}

// "." and ".." resolved, symbolic links left alone; canonical composition so that a decomposed
// accented name equals its precomposed form.
QString standardized(const QString &path)
{
    // Without this an empty path would become the current folder, and everything below it
    // read-only.
    if (path.isEmpty())
        return {};
    const QString absolute
        = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(absolute).normalized(QString::NormalizationForm_C);
}

} // namespace

QString XMPWriteGuardError::errorDescription() const
{
    //: Error when the user tries to edit a photo in a read-only shared folder
    const QString format = QCoreApplication::translate("share",
        "“%1” is in a folder shared with you as read-only. Ask the owner for editing access.",
        "share.readOnly.cannotEdit");
    return format.arg(fileName);
}

void XMPWriteGuard::setReadOnlyRoots(const QStringList &paths)
{
    QStringList roots;
    for (const QString &path : paths) {
        const QString root = standardized(path);
        if (!root.isEmpty())
            roots.append(root);
    }
    // Standardising is finished by now, so the lock covers only the swap.
    std::lock_guard guard(state().lock);
    state().roots = std::move(roots);
}

QStringList XMPWriteGuard::readOnlyRoots()
{
    std::lock_guard guard(state().lock);
    return state().roots;
}

bool XMPWriteGuard::isReadOnly(const QString &path)
{
    // readOnlyRoots locks the non-recursive mutex itself: never call this while holding it.
    const QStringList roots = readOnlyRoots();
    if (roots.isEmpty())
        return false;
    const QString candidate = standardized(path);
    for (const QString &root : roots) {
        if (candidate == root)
            return true;
        // The slash keeps "/share/a" from matching "/share/ab". The root "/" already ends in one.
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (candidate.startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<XMPWriteGuardError> XMPWriteGuard::ensureWritable(const QString &path)
{
    if (!isReadOnly(path))
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(u'/');
    return XMPWriteGuardError { slash < 0 ? path : path.mid(slash + 1) };
}

void XMPWriteGuard::addConfinedRoots(const QStringList &paths)
{
    std::lock_guard guard(state().lock);
    for (const QString &path : paths) {
        // This is the path namespace's function, not the local standardized; the parameter named
        // path does not hide it before "::".
        const QString root = path::standardized(path);
        if (!root.isEmpty() && !state().confinedRoots.contains(root))
            state().confinedRoots.append(root);
    }
}

std::optional<QString> XMPWriteGuard::confinedRoot(const QString &path)
{
    QStringList roots;
    {
        std::lock_guard guard(state().lock);
        roots = state().confinedRoots;
    }
    for (const QString &root : std::as_const(roots)) {
        // With nested roots, the one added first wins.
        if (confined::isBelow(root, path))
            return root;
    }
    return std::nullopt;
}

} // namespace fq
