/*
 * Works on paths as text and looks up file times and sizes. The text functions share two view
 * helpers that ignore trailing slashes, and the extension functions build on one another, so a
 * change in how the last component is found reaches them all. Link resolution asks realpath and
 * climbs towards the root until something resolves. Times and sizes go through one stat wrapper,
 * whose failures come back as an empty optional without the errno. No state is kept between calls.
 */
#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace fq::path {

namespace {

std::optional<struct stat> statOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// The start of the last component, or -1 when the path has none (empty, or only "/").
qsizetype lastComponentStart(QStringView trimmed)
{
    if (trimmed.isEmpty())
        return -1;
    // A bare name has no slash, so lastIndexOf gives -1 and the start becomes 0: "b.jpg" starts at
    // 0, "/a/b" at 3.
    return trimmed.lastIndexOf(u'/') + 1;
}

QStringView withoutTrailingSlashes(QStringView path)
{
    // The size check keeps one character, so "///" ends as "/" and not as an empty path.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString standardized(const QString &path)
{
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QStringView part : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            // A ".." may only cancel a real name, never an earlier kept "..": "a/../../b" drops
            // "a", keeps the second ".." and gives "../b". In an absolute path a surplus ".." is
            // dropped, since nothing lies above "/".
            if (!parts.isEmpty() && parts.constLast() != u"..")
                parts.removeLast();
            else if (!absolute)
                parts.append(QStringLiteral(".."));
            continue;
        }
        parts.append(part.toString());
    }
    const QString joined = parts.join(u'/');
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString canonicalImagePath(const QString &path)
{
    // Without this an empty path would turn into the current directory.
    if (path.isEmpty())
        return path;
    if (path.startsWith(QLatin1Char('/')))
        return standardized(path);
    return standardized(QDir::currentPath() + QLatin1Char('/') + path);
}

QString resolvingSymlinks(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString current
        = standardized(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
    // Filled from the leaf upwards, hence read backwards below. If "/link" leads to "/data" and
    // "x/y.jpg" is not there, it holds "y.jpg", "x" and the result is "/data/x/y.jpg".
    QStringList missing;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(QFile::encodeName(current).constData(), buffer)) {
            QString resolved = QFile::decodeName(buffer);
            for (auto it = missing.crbegin(); it != missing.crend(); ++it)
                resolved = appending(resolved, *it);
            return resolved;
        }
        // Ends the climb when even the root does not resolve; its parent is itself, so the loop
        // would otherwise never finish.
        if (current == u"/")
            return standardized(path);
        missing.append(lastComponent(current));
        current = deletingLastComponent(current);
    }
}

QString lastComponent(const QString &path)
{
    const QStringView trimmed = withoutTrailingSlashes(path);
    if (trimmed == u"/")
        return QStringLiteral("/");
    const qsizetype start = lastComponentStart(trimmed);
    if (start < 0)
        return QString();
    return trimmed.mid(start).toString();
}

QString extension(const QString &path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no dot (-1), a leading dot only (0) and a dot at the end.
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QString deletingExtension(const QString &path)
{
    const QString ext = extension(path);
    if (ext.isEmpty())
        return path;
    const QStringView trimmed = withoutTrailingSlashes(path);
    // The extra 1 is the dot: "/a/b.jpg/" is trimmed to 8 characters, less 3 and 1, leaving
    // "/a/b".
    return trimmed.first(trimmed.size() - ext.size() - 1).toString();
}

QString replacingExtension(const QString &path, const QString &newExtension)
{
    const QString stem = deletingExtension(path);
    if (newExtension.isEmpty())
        return stem;
    // A path without an extension comes back with its trailing slash, which must go first: "/a/b/"
    // with "xmp" gives "/a/b.xmp".
    return withoutTrailingSlashes(stem).toString() + QLatin1Char('.') + newExtension;
}

QString deletingLastComponent(const QString &path)
{
    const QStringView trimmed = withoutTrailingSlashes(path);
    if (trimmed.isEmpty() || trimmed == u"/")
        return trimmed.toString();
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    // When the only slash is the leading one it is kept, so "/a" gives "/"; trimming again turns
    // "/a//b" into "/a".
    return withoutTrailingSlashes(trimmed.first(slash == 0 ? 1 : slash)).toString();
}

QString appending(const QString &path, const QString &component)
{
    if (component.isEmpty())
        return path;
    if (path.isEmpty())
        return component;
    QStringView head = path;
    // May empty the head entirely: "/" and "b" still join as "/b" through the slash added below.
    while (head.endsWith(u'/'))
        head.chop(1);
    QStringView tail = component;
    while (tail.startsWith(u'/'))
        tail = tail.mid(1);
    QString joined;
    joined.reserve(head.size() + 1 + tail.size());
    joined.append(head).append(u'/').append(tail);
    return joined;
}

std::optional<timespec> modificationTimespec(const QString &path)
{
    const auto info = statOf(path);
    if (!info)
        return std::nullopt;
    return info->st_mtim;
}

std::optional<qint64> modificationTimeNs(const QString &path)
{
    const auto time = modificationTimespec(path);
    if (!time)
        return std::nullopt;
    return qint64(time->tv_sec) * 1'000'000'000 + time->tv_nsec;
}

std::optional<QDateTime> modificationDate(const QString &path)
{
    const auto time = modificationTimespec(path);
    if (!time)
        return std::nullopt;
    // Integer division drops the part below a millisecond: 1,999,999 ns counts as 1 ms.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(time->tv_sec) * 1000 + time->tv_nsec / 1'000'000, Qt::UTC);
}

std::optional<qint64> fileSize(const QString &path)
{
    const auto info = statOf(path);
    if (!info)
        return std::nullopt;
    return qint64(info->st_size);
}

} // namespace fq::path
