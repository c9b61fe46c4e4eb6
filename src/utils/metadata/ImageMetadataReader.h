// The process-wide reader of image facts (pixel size, colour model and profile, orientation,
// capture date, camera, lens, exposure, file type, size and dates), with a cache that the facet
// filters, the grid's sort keys and the viewers ask again and again.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "utils/metadata/ImageEXIFMetadata.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

namespace fq {

// Reads only headers and file attributes, never pixel data. The cache is read on `cacheQueue`
// (concurrently) and written there by barrier blocks; the set of in-flight reads lives on the
// serial `processingQueue`; the file read itself runs on the caller's thread. Any thread may call
// every operation. Instances must be owned by a std::shared_ptr (the queued blocks hold the
// reader weakly); shared() is created on first use and never released.
class ImageMetadataReader : public std::enable_shared_from_this<ImageMetadataReader>
{
public:
    // Above this many entries the cache is emptied whole when the next result arrives.
    static constexpr qsizetype kCacheLimit = 20000;

    static ImageMetadataReader &shared();

    ImageMetadataReader();
    virtual ~ImageMetadataReader();
    ImageMetadataReader(const ImageMetadataReader &) = delete;
    ImageMetadataReader &operator=(const ImageMetadataReader &) = delete;

    // The facts of the file as on disk now, or nothing when it is not a readable image or states
    // no pixel size. Neither consults nor fills the cache.
    [[nodiscard]] virtual std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const;

    // The cached facts, or a fresh read that is then cached. Nothing when the file cannot be read
    // or when another caller is reading the same file right now (no waiting: ask again later).
    [[nodiscard]] virtual std::optional<ImageEXIFMetadata> metadata(const QString &path);

    // The cached facts or nothing, never reading the file.
    [[nodiscard]] std::optional<ImageEXIFMetadata> cachedMetadata(const QString &path) const;

    // (width, height) of an image's property dictionary (keys of utils/metadata/ImageProperties.h)
    // after its EXIF orientation, or after its sidecar's orientation when a path is given and the
    // sidecar stores one.
    [[nodiscard]] static std::pair<qint64, qint64> orientedPixelSize(
        const QVariantMap &properties, const std::optional<QString> &path = {});

    // An EXIF date text "yyyy:MM:dd HH:mm:ss" in the user's current time zone; nothing when empty
    // or malformed.
    [[nodiscard]] static std::optional<QDateTime> parseEXIFDate(const QString &text);

    // Waits until the blocks queued by earlier metadata() calls have run.
    void drainForTesting() const;

private:
    QHash<QString, ImageEXIFMetadata> m_metadataCache;
    DispatchQueue m_cacheQueue;
    QSet<QString> m_processingURLs;
    DispatchQueue m_processingQueue;
};

} // namespace fq
