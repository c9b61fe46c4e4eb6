/*
 * Confines file work to the two roots of the local copies in two stages. copyRootOf() first picks
 * the root by comparing path text alone, then a confined:: call does the work and is handed that
 * root along with the path. A path without a root is turned down before the disk is touched.
 */
#include "sharing/SharedCopyGuard.h"

#include "librarykit/TWFileError.h"
#include "librarykit/TWSafePath.h"
#include "platform/files/ConfinedFiles.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedFolderLocalCopies.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cstring>

namespace fq::sharedcopies {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A sidecar is a few kilobytes; anything this large in its place is not one.
constexpr qint64 largestSidecarBytes = 64 * 1024 * 1024;

} // namespace

std::optional<QString> copyRootOf(const QString &base, const QString &path)
{
    // Both sides are standardized before they are compared, so "." and ".." steps cannot make a
    // path look as if it lay below a root.
    const QString target = path::standardized(path);
    for (const bool fromDevice : { false, true }) {
        const QString root = path::standardized(rootURL(base, fromDevice));
        if (!confined::isBelow(root, target))
            continue;
        // The part below the root is joined on again and must give the same path. With root
        // "/b/Shared" (9 characters) and target "/b/Shared/Trip/a.jpg", mid(10) is "Trip/a.jpg". A
        // name that the join refuses or alters yields no root at all.
        const auto joined = TWSafePath::join(root, target.mid(root.size() + 1));
        if (!joined || path::standardized(*joined) != target)
            return std::nullopt;
        return root;
    }
    return std::nullopt;
}

bool isInsideCopyRoots(const QString &base, const QString &path)
{
    const auto root = copyRootOf(base, path);
    if (!root)
        return false;
    const QString target = path::standardized(path);
    QString step = *root;
    const QStringList components = target.mid(root->size() + 1).split(QLatin1Char('/'));
    // Stops before the last component, so the item itself may be a link: for "Trip/Day 1/a.jpg"
    // only "Trip" and "Trip/Day 1" are tested.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        step = path::appending(step, components[i]);
        if (QFileInfo(step).isSymLink())
            return false;
    }
    return true;
}

bool removeInsideCopyRoots(const QString &base, const QString &path)
{
    const auto root = copyRootOf(base, path);
    return root && confined::removeAll(*root, path);
}

std::optional<QString> moveInsideCopyRoots(const QString &base, const QString &from, const QString &to)
{
    const auto fromRoot = copyRootOf(base, from);
    const auto toRoot = copyRootOf(base, to);
    if (!fromRoot || !toRoot)
        return QStringLiteral("outside the local copies");
    // Each end is confined to its own root, so a move may cross from one root to the other.
    if (const auto moved = confined::move(*fromRoot, from, *toRoot, to); !moved)
        return QStringLiteral("cannot move %1 to %2: %3").arg(from, to, errorText(moved.error()));
    return std::nullopt;
}

std::optional<QString> makeFoldersInsideCopyRoots(const QString &base, const QString &folder)
{
    const auto root = copyRootOf(base, folder);
    if (!root)
        return QStringLiteral("outside the local copies: ") + folder;
    // The root is the program's own, made as any of its folders.
    QDir().mkpath(*root);
    if (const auto made = confined::makeFolders(*root, folder); !made)
        return QStringLiteral("cannot create %1: %2").arg(folder, errorText(made.error()));
    return std::nullopt;
}

std::optional<QString> writeInsideCopyRoots(const QString &base, const QString &file, const QByteArray &bytes)
{
    const auto root = copyRootOf(base, file);
    if (!root)
        return QStringLiteral("outside the local copies: ") + file;
    if (const auto written = confined::writeFile(*root, file, bytes); !written)
        return QStringLiteral("cannot write %1: %2").arg(file, errorText(written.error()));
    return std::nullopt;
}

// A path outside the roots and a failed read both come back as none; a caller cannot tell them
// apart.
std::optional<QString> readInsideCopyRoots(const QString &base, const QString &file)
{
    const auto root = copyRootOf(base, file);
    if (!root)
        return std::nullopt;
    const auto bytes = confined::readFile(*root, file, largestSidecarBytes);
    if (!bytes)
        return std::nullopt;
    // As the record kit reads a sidecar: UTF-8 when it is, else byte for byte.
    return decodeStrictUTF8(*bytes).value_or(QString::fromLatin1(*bytes));
}

bool removeEmptyFolderInsideCopyRoots(const QString &base, const QString &folder)
{
    const auto root = copyRootOf(base, folder);
    return root && confined::removeEmptyFolder(*root, folder);
}

} // namespace fq::sharedcopies
