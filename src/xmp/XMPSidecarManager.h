// Finds an image's sidecar and reads its XMP: memoised process-wide by the files' modification
// times and sizes, loaded once when many threads ask together, joined with the packet embedded in
// the image file.
#pragma once

#include "xmp/XMPMetadata.h"
#include "xmp/XMPParser.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <mutex>
#include <optional>

namespace fq {

// What identifies one version of a file: its modification time (nanoseconds) and size, and its
// inode, which every atomic replacement changes even within one tick of the file-system clock.
struct FileStamp {
    qint64 mtimeNs = 0;
    qint64 size = 0;
    quint64 inode = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;

    // None when the file's attributes cannot be read.
    static std::optional<FileStamp> of(const QString &path);
};

// Instances are cheap and made freely; all share the process-wide memo. An instance may be used
// by several threads at once: its parse cache is guarded by its own lock.
class XMPSidecarManager
{
public:
    XMPSidecarManager();
    virtual ~XMPSidecarManager();
    XMPSidecarManager(const XMPSidecarManager &) = delete;
    XMPSidecarManager &operator=(const XMPSidecarManager &) = delete;

    // --- lookup ---

    // The existing sidecar to read: the redirect's file; else base.xmp, the qualified name,
    // a file of the folder named exactly like the base (without case), base.acr; else none.
    virtual std::optional<QString> findSidecar(const QString &imagePath) const;
    // The existing base.xmp and base.acr, in that order (or the redirect's file).
    virtual QStringList existingSidecars(const QString &imagePath) const;
    // The names under which a sidecar the lookup reads may appear, existing or not: the
    // redirect's file; else base.xmp, the qualified name (stem.ext.xmp) when the lookup tries it,
    // and base.acr. Another program's new sidecar for the image takes one of them.
    static QStringList expectedSidecars(const QString &imagePath);
    virtual bool hasSidecar(const QString &imagePath) const;
    // "XMP metadata", "ACR heavy edits" joined by ", "; none without sidecars.
    virtual std::optional<QString> sidecarKindsDescription(const QString &imagePath) const;
    // Images of a folder paired with their sidecars (image, sidecar).
    virtual QList<QPair<QString, QString>> scanDirectory(const QString &folderPath) const;
    // The folder's files with the extension "xmp" in any case, in name order, cached.
    static QStringList sidecarsInFolder(const QString &folderPath);

    // --- reading ---

    // The memoised read. Given an embedded text, the memo is neither consulted nor filled.
    virtual std::optional<XMPMetadata> readMetadata(
        const QString &imagePath, const std::optional<QString> &embeddedText = {});
    // The uncached read. `sidecar` absent: look it up; present: use it (itself absent = none).
    virtual std::optional<XMPMetadata> loadMetadata(const QString &imagePath,
        const std::optional<QString> &embeddedText = {},
        const std::optional<std::optional<QString>> &sidecar = {});
    // One sidecar file through this instance's parse cache, which answers only while the file's
    // modification time and size are those of the held parse; else its text is read and parsed,
    // unless the process holds the parse of that very text (one of its readers made it, or the
    // writer that wrote it).
    virtual std::optional<XMPMetadata> readSidecarFile(const QString &sidecarPath);
    virtual void clearCache();
    virtual void invalidateCache(const QString &sidecarPath);
    // The file's modification date is later than the date.
    virtual bool isModified(const QString &path, const QDateTime &date) const;

    // Forget the image's memoised read and its folder's sidecar listing.
    static void invalidateMemo(const QString &imagePath);
    // Forget every memoised read, folder sidecar listing and held sidecar parse (a disk came or
    // went).
    static void invalidateAllMemos();

    // The XMP packet embedded in the image file, none when it has none or it is not UTF-8.
    static std::optional<QString> readEmbeddedXMP(const QString &imagePath);
    static std::optional<QDateTime> modificationDate(const QString &path);

    // Number of entries in the process-wide memo (for tests and benchmarks).
    static qsizetype memoCountForTesting();

    static constexpr qsizetype memoLimit = 20000;
    static constexpr qsizetype memoTrimTarget = 10000;

private:
    struct CachedParse {
        FileStamp stamp;
        XMPMetadata value;
    };

    std::optional<XMPMetadata> parse(const QString &text);

    mutable std::mutex m_lock; // guards m_sidecarCache
    QHash<QString, CachedParse> m_sidecarCache;
};

// Initialises Exiv2's XMP toolkit and the formats this program reads; call once on the main thread
// at launch, before any worker reads embedded metadata.
void initializeExiv2();

// The EXIF orientation code stored in the image file's own metadata; none when unreadable.
std::optional<int> readFileEXIFOrientation(const QString &imagePath);

} // namespace fq
