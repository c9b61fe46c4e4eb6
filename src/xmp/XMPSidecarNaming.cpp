// Sidecar names (XMPWriter) and their lookup (XMPSidecarManager), with the per-folder caches that
// spare a folder listing per image.
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPSidecarState.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <map>

namespace fq {
namespace {

constexpr qsizetype kStemIndexLimit = 512;

struct StemIndexCache {
    std::mutex lock;
    QHash<QString, std::pair<std::optional<qint64>, QHash<QString, QString>>> folders;
};

StemIndexCache &stemIndexCache()
{
    static StemIndexCache instance;
    return instance;
}

QString stemOf(const QString &path)
{
    return path::deletingExtension(path::lastComponent(path));
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace

namespace detail {

std::optional<qint64> folderModificationTime(const QString &folderPath)
{
    return path::modificationTimeNs(folderPath);
}

QStringList listFolder(const QString &folderPath)
{
    // Hidden files skipped; an unreadable folder lists as empty.
    const QDir dir(folderPath);
    const QStringList names
        = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths.append(path::appending(folderPath, name));
    return paths;
}

} // namespace detail

// --- naming ---

QString XMPWriter::sidecarURL(const QString &imagePath)
{
    // An existing sidecar is the one written, whatever its name: an image's metadata is never
    // split over two files, and the application that made it sees the edit.
    if (std::optional<QString> existing = detail::lookupSidecar(imagePath, /*heavyEdits=*/false))
        return *existing;
    return newSidecarURL(imagePath);
}

QString XMPWriter::newSidecarURL(const QString &imagePath)
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath))
        return *redirected;
    return path::appending(path::deletingLastComponent(imagePath),
        sidecarBaseName(imagePath) + QStringLiteral(".xmp"));
}

QString XMPWriter::sidecarBaseName(const QString &imagePath)
{
    const QString stem = stemOf(imagePath);
    const QString extension = path::extension(imagePath);
    if (!extension.isEmpty() && needsQualifiedSidecarName(imagePath))
        return stem + u'.' + extension;
    return stem;
}

bool XMPWriter::needsQualifiedSidecarName(const QString &imagePath)
{
    return rawStemOwner(imagePath).has_value();
}

std::optional<QString> XMPWriter::rawStemOwner(const QString &imagePath)
{
    if (isRawFile(imagePath))
        return std::nullopt;
    const QString key = stemOf(imagePath).toLower();
    if (key.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> index = folderStemIndex(path::deletingLastComponent(imagePath));
    const auto found = index.constFind(key);
    if (found == index.constEnd())
        return std::nullopt;
    return *found;
}

QHash<QString, QString> XMPWriter::folderStemIndex(const QString &folderPath)
{
    const std::optional<qint64> modified = detail::folderModificationTime(folderPath);
    StemIndexCache &cache = stemIndexCache();
    {
        std::lock_guard guard(cache.lock);
        const auto found = cache.folders.constFind(folderPath);
        if (found != cache.folders.constEnd() && found->first == modified)
            return found->second;
    }
    QHash<QString, QString> index;
    for (const QString &file : detail::listFolder(folderPath)) {
        if (!isRawFile(file))
            continue;
        const QString key = stemOf(file).toLower();
        if (!index.contains(key))
            index.insert(key, file);
    }
    std::lock_guard guard(cache.lock);
    if (cache.folders.size() > kStemIndexLimit)
        cache.folders.clear();
    cache.folders.insert(folderPath, { modified, index });
    return index;
}

void XMPWriter::invalidateFolderStemIndex(const QString &folderPath)
{
    StemIndexCache &cache = stemIndexCache();
    std::lock_guard guard(cache.lock);
    cache.folders.remove(folderPath);
}

// --- lookup ---

namespace detail {

std::optional<QString> lookupSidecar(const QString &imagePath, bool heavyEdits)
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath)) {
        if (fileExists(*redirected))
            return redirected;
        return std::nullopt;
    }
    const QString folder = path::deletingLastComponent(imagePath);
    const QString base = XMPWriter::sidecarBaseName(imagePath);
    const QString stem = stemOf(imagePath);
    const QString extension = path::extension(imagePath);
    const bool plain = base == stem;

    const QString exact = path::appending(folder, base + QStringLiteral(".xmp"));
    if (fileExists(exact))
        return exact;
    const QString qualifiedBase = stem + u'.' + extension;
    if (plain && !extension.isEmpty()) {
        const QString qualified = path::appending(folder, qualifiedBase + QStringLiteral(".xmp"));
        if (fileExists(qualified))
            return qualified;
    }
    // The same names written in another case (IMG_1.XMP, img_1.cr2.xmp). Only the exact base name
    // counts: a name that merely begins with it (IMG_10.xmp for IMG_1.CR2, beach_edit.xmp for
    // beach.jpg) is another image's.
    for (const QString &candidate : XMPSidecarManager::sidecarsInFolder(folder)) {
        const QString name = stemOf(candidate);
        if (name.compare(base, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    if (plain && !extension.isEmpty()) {
        for (const QString &candidate : XMPSidecarManager::sidecarsInFolder(folder)) {
            if (stemOf(candidate).compare(qualifiedBase, Qt::CaseInsensitive) == 0)
                return candidate;
        }
    }
    if (!heavyEdits)
        return std::nullopt;
    const QString heavyEditsFile = path::appending(folder, base + QStringLiteral(".acr"));
    if (fileExists(heavyEditsFile))
        return heavyEditsFile;
    return std::nullopt;
}

} // namespace detail

std::optional<QString> XMPSidecarManager::findSidecar(const QString &imagePath) const
{
    return detail::lookupSidecar(imagePath, /*heavyEdits=*/true);
}

QStringList XMPSidecarManager::existingSidecars(const QString &imagePath) const
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath)) {
        if (fileExists(*redirected))
            return { *redirected };
        return {};
    }
    QStringList found;
    if (std::optional<QString> sidecar = detail::lookupSidecar(imagePath, /*heavyEdits=*/false))
        found.append(*sidecar);
    const QString heavyEdits = path::appending(path::deletingLastComponent(imagePath),
        XMPWriter::sidecarBaseName(imagePath) + QStringLiteral(".acr"));
    if (fileExists(heavyEdits))
        found.append(heavyEdits);
    return found;
}

bool XMPSidecarManager::hasSidecar(const QString &imagePath) const
{
    return findSidecar(imagePath).has_value();
}

std::optional<QString> XMPSidecarManager::sidecarKindsDescription(const QString &imagePath) const
{
    const QStringList sidecars = existingSidecars(imagePath);
    if (sidecars.isEmpty())
        return std::nullopt;
    QStringList kinds;
    for (const QString &sidecar : sidecars) {
        const QString extension = path::extension(sidecar).toLower();
        if (extension == QLatin1String("xmp"))
            kinds.append(QStringLiteral("XMP metadata"));
        else if (extension == QLatin1String("acr"))
            kinds.append(QStringLiteral("ACR heavy edits"));
    }
    return kinds.join(QStringLiteral(", "));
}

QStringList XMPSidecarManager::sidecarsInFolder(const QString &folderPath)
{
    const std::optional<qint64> modified = detail::folderModificationTime(folderPath);
    detail::MemoState &memo = detail::memoState();
    {
        std::lock_guard guard(memo.lock);
        const auto found = memo.folderSidecarListings.constFind(folderPath);
        if (found != memo.folderSidecarListings.constEnd() && found->first == modified)
            return found->second;
    }
    QStringList sidecars;
    for (const QString &file : detail::listFolder(folderPath)) {
        if (path::extension(file).compare(QLatin1String("xmp"), Qt::CaseInsensitive) == 0)
            sidecars.append(file);
    }
    std::lock_guard guard(memo.lock);
    memo.folderSidecarListings.insert(folderPath, { modified, sidecars });
    return sidecars;
}

QList<QPair<QString, QString>> XMPSidecarManager::scanDirectory(const QString &folderPath) const
{
    static const QSet<QString> &imageExtensions = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("bmp"),
        QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("raw"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
        QStringLiteral("arw"), QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("dng"),
        QStringLiteral("raf"), QStringLiteral("pef") };
    if (!QFileInfo(folderPath).isDir())
        return {};
    std::map<QString, std::pair<QString, QString>> groups; // stem -> (image, sidecar)
    for (const QString &file : detail::listFolder(folderPath)) {
        const QString extension = path::extension(file).toLower();
        auto &group = groups[stemOf(file)];
        if (imageExtensions.contains(extension))
            group.first = file;
        else if (extension == QLatin1String("xmp") || extension == QLatin1String("acr"))
            group.second = file;
    }
    QList<QPair<QString, QString>> pairs;
    for (const auto &[stem, group] : groups) {
        if (!group.first.isEmpty() && !group.second.isEmpty())
            pairs.append({ group.first, group.second });
    }
    return pairs;
}

} // namespace fq
