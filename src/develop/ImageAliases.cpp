/*
 * Makes a second directory entry for an image in the same folder and records which file it came
 * from. createAlias tries a symbolic link first and falls back to a full copy, writing the
 * source's bare file name as an extended attribute in both cases. aliasOrigin reads that attribute
 * back, or the link's own destination when there is none, and retargetAlias renews both. The calls
 * share no state but the refusal flag set by tests.
 */
#include "develop/ImageAliases.h"

#include "develop/DevelopLog.h"
#include "platform/files/FilePath.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fq {

namespace {

constexpr char originAttribute[] = "user.com.fenquill.aliasOf";

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a link whose target is gone still counts as an entry; fileExists follows the link
// and reports false for it.
bool entryExists(const QString &path)
{
    struct stat info {
    };
    return ::lstat(native(path).constData(), &info) == 0;
}

bool fileExists(const QString &path)
{
    struct stat info {
    };
    return ::stat(native(path).constData(), &info) == 0;
}

// Asks for the size first, then reads exactly that many bytes. A missing or empty attribute, one
// whose size changed between the two calls, or bytes that are not valid UTF-8 all give nothing,
// which sends aliasOrigin on to the link's destination.
std::optional<QString> attributeOrigin(const QString &path)
{
    const QByteArray name = native(path);
    const ssize_t size = ::lgetxattr(name.constData(), originAttribute, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    const ssize_t read = ::lgetxattr(name.constData(), originAttribute, bytes.data(), size_t(size));
    if (read != size)
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> linkDestination(const QString &path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(native(path).constData(), buffer, sizeof buffer);
    // readlink cuts a long destination silently and adds no terminator, so a completely filled
    // buffer is treated as truncated and the length is passed on explicitly.
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

std::atomic<bool> &linksRefused()
{
    static std::atomic<bool> refused { false };
    return refused;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> aliasOrigin(const QString &path)
{
    // The attribute wins over the link's destination; a regular file, such as a real copy, has no
    // other record.
    if (auto origin = attributeOrigin(path))
        return origin;
    struct stat info {
    };
    if (::lstat(native(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    // Links made by createAlias point at the source's bare file name; other links are not ours.
    const auto destination = linkDestination(path);
    // "IMG_1.dng" is accepted, while "../IMG_1.dng" or "/photos/IMG_1.dng" is refused for its
    // slash.
    if (!destination || destination->isEmpty() || destination->contains(QLatin1Char('/'))
        || *destination == QLatin1String(".") || *destination == QLatin1String(".."))
        return std::nullopt;
    return destination;
}

void setAliasOrigin(const QString &path, const QString &origin)
{
    const QByteArray value = origin.toUtf8();
    ::lsetxattr(
        native(path).constData(), originAttribute, value.constData(), size_t(value.size()), 0);
}

Expected<AliasResult, QString> createAlias(const QString &sourceURL)
{
    const QString folder = path::deletingLastComponent(sourceURL);
    const QString fileName = path::lastComponent(sourceURL);
    const QString base = path::deletingExtension(fileName);
    const QString ext = path::extension(fileName);
    // A source without an extension gives "<base> copy" rather than a name ending in a dot.
    const QString suffix = ext.isEmpty() ? QString() : QStringLiteral(".") + ext;

    QString aliasURL;
    // For "IMG_1.dng" this tries "IMG_1 copy.dng", then "IMG_1 copy 2.dng", and so on. The
    // entryExists test also passes over names held by dangling links.
    for (int n = 1;; ++n) {
        const QString name = n == 1
            ? QStringLiteral("%1 copy%2").arg(base, suffix)
            : QStringLiteral("%1 copy %2%3").arg(base, QString::number(n), suffix);
        const QString candidate = path::appending(folder, name);
        if (!fileExists(candidate) && !entryExists(candidate)) {
            aliasURL = candidate;
            break;
        }
    }

    const QByteArray aliasNative = native(aliasURL);
    QString linkError;
    if (linksRefused()) {
        linkError = systemError(EPERM);
    } else if (::symlink(native(fileName).constData(), aliasNative.constData()) == 0) {
        setAliasOrigin(aliasURL, fileName);
        // Linux keeps no user attribute on a link; the link's own destination records the origin.
        if (fileExists(aliasURL) && aliasOrigin(aliasURL) == fileName)
            return AliasResult { aliasURL, false };
        ::unlink(aliasNative.constData());
    } else {
        linkError = systemError(errno);
    }

    // Nothing of ours is left under the name (a link that failed its checks was unlinked above);
    // whatever holds it now, for instance after a symlink that failed with EEXIST, is not ours to
    // remove, and the copy below refuses to replace it.
    QFile source(sourceURL);
    // QFile::copy fails if the name is already taken. The error returned is the link's when
    // symlink itself failed, and the copy's when the link was made but did not pass its checks.
    if (!source.copy(aliasURL)) {
        const QString copyError = source.errorString();
        return makeUnexpected(linkError.isEmpty() ? copyError : linkError);
    }
    setAliasOrigin(aliasURL, fileName);
    developLog(QStringLiteral("🔗 alias: link rifiutato per ") + fileName
        + QStringLiteral(", copia reale"));
    return AliasResult { aliasURL, true };
}

void setAliasLinksRefusedForTesting(bool refused)
{
    linksRefused() = refused;
}

bool retargetAlias(const QString &aliasURL, const QString &newOrigin)
{
    const QByteArray aliasNative = native(aliasURL);
    struct stat info {
    };
    // A symbolic link cannot be edited in place, so it is removed and made again under the same
    // name. A real copy keeps its contents and changes just its attribute.
    if (::lstat(aliasNative.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (::unlink(aliasNative.constData()) != 0)
            return false;
        if (::symlink(native(newOrigin).constData(), aliasNative.constData()) != 0)
            return false;
    }
    setAliasOrigin(aliasURL, newOrigin);
    return true;
}

} // namespace fq
