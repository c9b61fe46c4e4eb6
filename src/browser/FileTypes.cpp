// The image-type table; see FileTypes.h.
#include "browser/FileTypes.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <mutex>

namespace fq {

namespace {

// Decides from a file's extension alone whether it counts as an image, and gives its type a
// display name. The extension is lower-cased and tried against the raw lists, then against a
// static table that yields a type identifier, and that identifier must conform to an accepted one.
// The cached path remembers answers per extension, process-wide and behind a mutex, and always
// tests against the default identifier set. Display names come from separate comparisons that
// don't consult the table.
const QString kImage = QStringLiteral("public.image");

// Each type with the types it conforms to, nearest first. Without a system type registry this
// table stands for it: the eleven listed types, then every other image type the decoders read.
struct TypeInfo {
    QString identifier;
    // Has to hold the full chain of ancestors, because typeConforms() looks no further than this
    // list. HEIC therefore names both "public.heif" and "public.image".
    QStringList conformsTo;
};

const QHash<QString, TypeInfo> &typeTable()
{
    // Built on first use and deliberately kept for the life of the process, so lookups made during
    // static destruction still find it. It is read-only after construction, which lets threads
    // share it without a lock.
    static const QHash<QString, TypeInfo> &table = *new QHash<QString, TypeInfo>([] {
        QHash<QString, TypeInfo> t;
        const auto add = [&t](std::initializer_list<const char *> extensions, const char *type,
                             QStringList parents) {
            // Keys must be written in lower case, since lookups lower-case the extension first. An
            // extension added twice would keep its later entry.
            for (const char *extension : extensions)
                t.insert(QString::fromLatin1(extension),
                    TypeInfo { QString::fromLatin1(type), parents });
        };
        add({ "jpg", "jpeg", "jpe", "jfif" }, "public.jpeg", { kImage });
        add({ "png" }, "public.png", { kImage });
        add({ "tif", "tiff" }, "public.tiff", { kImage });
        add({ "heif", "hif" }, "public.heif", { kImage });
        add({ "heic", "heics" }, "public.heic", { QStringLiteral("public.heif"), kImage });
        add({ "avif" }, "public.avif", { kImage });
        add({ "svg", "svgz" }, "public.svg-image", { kImage });
        add({ "psd" }, "com.adobe.photoshop-image", { kImage });
        // PDF does not conform to "public.image", so it is listed as an image because
        // imageTypeIdentifiers() names it directly.
        add({ "pdf" }, "com.adobe.pdf", { QStringLiteral("public.composite-content") });
        add({ "ai" }, "com.adobe.illustrator.ai-image", { kImage });
        add({ "eps", "epsf", "epsi" }, "com.adobe.encapsulated-postscript", { kImage });
        add({ "gif" }, "com.compuserve.gif", { kImage });
        add({ "bmp", "dib" }, "com.microsoft.bmp", { kImage });
        add({ "ico" }, "com.microsoft.ico", { kImage });
        add({ "webp" }, "org.webmproject.webp", { kImage });
        add({ "jp2", "j2k", "jpf", "jpx" }, "public.jpeg-2000", { kImage });
        add({ "tga" }, "com.truevision.tga-image", { kImage });
        add({ "exr" }, "com.ilm.openexr-image", { kImage });
        add({ "hdr" }, "public.radiance", { kImage });
        add({ "pbm", "pgm", "ppm", "pnm" }, "public.pbm", { kImage });
        add({ "xbm" }, "public.xbitmap-image", { kImage });
        add({ "icns" }, "com.apple.icns", { kImage });
        // Ordinary files a folder of photographs also holds: typed, but not images.
        add({ "txt", "text" }, "public.plain-text", { QStringLiteral("public.text") });
        add({ "xmp" }, "public.xmp", { QStringLiteral("public.data") });
        add({ "mov", "mp4", "m4v" }, "public.movie", { QStringLiteral("public.audiovisual-content") });
        return t;
    }());
    return table;
}

struct ImageTestCache {
    std::mutex mutex;
    // Entries are not invalidated, which relies on the type table and the raw extension lists
    // staying fixed while the process runs.
    QHash<QString, bool> answers; // lower-case extension -> answer
};

ImageTestCache &imageTestCache()
{
    static ImageTestCache cache;
    return cache;
}

} // namespace

const QSet<QString> &imageTypeIdentifiers()
{
    // Because the general image type is a member, types such as GIF or AVIF are admitted through
    // their parent without being listed here.
    static const QSet<QString> &identifiers = *new QSet<QString> { kImage, QStringLiteral("public.jpeg"),
        QStringLiteral("public.png"), QStringLiteral("public.tiff"), QStringLiteral("public.heif"),
        QStringLiteral("public.heic"), QStringLiteral("public.svg-image"),
        QStringLiteral("com.adobe.photoshop-image"), QStringLiteral("com.adobe.pdf"),
        QStringLiteral("com.adobe.illustrator.ai-image"),
        QStringLiteral("com.adobe.encapsulated-postscript") };
    return identifiers;
}

const QSet<QString> &sidecarExtensions()
{
    static const QSet<QString> &extensions = *new QSet<QString> { QStringLiteral("xmp"), QStringLiteral("acr") };
    return extensions;
}

QString typeIdentifierForExtension(const QString &extension)
{
    const auto it = typeTable().constFind(extension.toLower());
    return it == typeTable().cend() ? QString() : it->identifier;
}

bool typeConforms(const QString &type, const QString &other)
{
    // An empty identifier means an unknown extension, and it must not match even an empty `other`.
    if (type.isEmpty())
        return false;
    if (type == other)
        return true;
    // The table is keyed by extension, so finding a type means a scan. Extensions that share an
    // identifier also share their parents, so the first hit settles the answer. A type absent from
    // the table conforms to nothing but itself.
    for (const TypeInfo &info : typeTable()) {
        if (info.identifier == type)
            return info.conformsTo.contains(other);
    }
    return false;
}

namespace {

bool isImageExtension(const QString &lowerExtension, const QSet<QString> &typeIdentifiers)
{
    // Raw extensions are accepted before the type test, whatever identifiers the caller passed,
    // even an empty set.
    if (rawExtensions().contains(lowerExtension)
        || unsupportedRawExtensions().contains(lowerExtension))
        return true;
    const QString type = typeIdentifierForExtension(lowerExtension);
    if (type.isEmpty())
        return false;
    return std::any_of(typeIdentifiers.cbegin(), typeIdentifiers.cend(),
        [&type](const QString &identifier) { return typeConforms(type, identifier); });
}

} // namespace

bool isImageFileURL(const QString &url, const QSet<QString> &typeIdentifiers)
{
    return isImageExtension(path::extension(url).toLower(), typeIdentifiers);
}

bool isImageExtensionCached(const QString &lowerExtension)
{
    ImageTestCache &cache = imageTestCache();
    {
        const std::lock_guard lock(cache.mutex);
        const auto it = cache.answers.constFind(lowerExtension);
        if (it != cache.answers.cend())
            return *it;
    }
    // Worked out with the lock released, so a slow first test does not block other threads. Two
    // threads may both compute the same extension; the second insert then just replaces the first.
    const bool answer = isImageExtension(lowerExtension, imageTypeIdentifiers());
    const std::lock_guard lock(cache.mutex);
    cache.answers.insert(lowerExtension, answer);
    return answer;
}

bool isImageFileURLCached(const QString &url)
{
    return isImageExtensionCached(path::extension(url).toLower());
}

QString fileTypeName(const QString &extension)
{
    // Works on the spelling, not on the type identifier: "jpg" and "JPEG" both give "JPEG image",
    // while "gif" falls through to "GIF image". The filter pass matches these strings exactly, so
    // changing one changes which rows match.
    const QString upper = extension.toUpper();
    if (upper.isEmpty())
        return QStringLiteral("Other");
    if (upper == u"PNG")
        return QStringLiteral("PNG image");
    if (upper == u"TIF" || upper == u"TIFF")
        return QStringLiteral("TIFF image");
    if (upper == u"JPG" || upper == u"JPEG")
        return QStringLiteral("JPEG image");
    if (upper == u"HEIC" || upper == u"HEIF")
        return QStringLiteral("HEIC image");
    return upper + QStringLiteral(" image");
}

QString fileTypeNameOfPath(const QString &path)
{
    return fileTypeName(path::extension(path));
}

QStringList imageFilesIn(const QString &folder)
{
    QStringList images;
    // Subfolders are not entered, and hidden files are left out because QDir::Hidden is not
    // requested. The name order of the listing carries over to the result, and a folder that
    // doesn't exist gives an empty list.
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        if (isImageFileURLCached(file.absoluteFilePath()))
            images.append(file.absoluteFilePath());
    }
    return images;
}

} // namespace fq
