/*
 * Decodes an image file into scaled copies of its pyramid levels, holds them under a memory cap
 * and cuts tiles out of them. A tile request or a pre-generation job goes to the serial decode
 * queue, where scaledLevel looks in the cache, decodes on a miss and stores the result.
 * m_cacheLock guards the cache map, the document order, the byte count, the refusal set and the
 * decode counter, because other threads may read or clear them while the queue works. It is not
 * held during decoding, so such callers never wait for a file.
 */
#include "viewers/TileLoader.h"
#include "utils/ConsoleLine.h"

#include <QtCore/QFileInfo>
#include <QtGui/QColorSpace>
#include <QtGui/QImageReader>

#include <cstdio>
#include <cstring>

namespace fq {

namespace {

// Cached images are RGBA8888, hence 4 bytes a pixel. Adding and subtracting both go through this
// function, so the running total comes back to what it was when an image leaves the cache. A null
// image counts 0.
qint64 bytesOf(const QImage &image)
{
    return qint64(image.width()) * image.height() * 4;
}

} // namespace

// The constructor is private, which rules out std::make_shared. The object must be owned by a
// shared_ptr, since loadTile and pregenerate rely on weak_from_this.
std::shared_ptr<TileLoader> TileLoader::create(qint64 maxCacheMemory, qint64 bandBytes)
{
    return std::shared_ptr<TileLoader>(new TileLoader(maxCacheMemory, bandBytes));
}

TileLoader::TileLoader(qint64 maxCacheMemory, qint64 bandBytes)
    : m_decodeQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.tiledecoder"), QoS::UserInitiated))
    , m_maxCacheMemory(maxCacheMemory)
    , m_bandBytes(bandBytes)
{ }

qint64 TileLoader::cacheMemoryUsage() const
{
    std::lock_guard guard(m_cacheLock);
    return m_cacheMemoryUsage;
}

// value() gives an empty map for an unknown document, so the answer is false and no entry is
// created.
bool TileLoader::hasScaledLevel(const QUuid &documentID, qint64 levelIndex) const
{
    std::lock_guard guard(m_cacheLock);
    return m_scaledLevelCache.value(documentID).contains(levelIndex);
}

int TileLoader::decodeCount() const
{
    std::lock_guard guard(m_cacheLock);
    return m_decodeCount;
}

// Gives the level as sRGB RGBA8888 pixels, or nothing when the file has no readable size, is over
// the ceiling, scales to an empty size or fails in a band. One failed band drops the whole level;
// a partly filled image is not returned.
std::optional<QImage> TileLoader::decodeLevel(const ImageDocument &document, const PyramidLevel &level)
{
    QImageReader reader(document.url);
    // The pyramid is laid over the stored pixels, not the oriented picture.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // The test is on the stored size, not the level's, so an image over the ceiling is refused at
    // every level. 16384 × 16384 is exactly 2^28 pixels and passes; one more column does not.
    if (qint64(size.width()) * size.height() > pixelCeiling) {
        std::lock_guard guard(m_cacheLock);
        // Each level and tile asked for comes through here again, so the set keeps the message to
        // one per document.
        if (!m_refused.contains(document.id)) {
            m_refused.insert(document.id);
            printConsoleLine(QStringLiteral("⚠️ TileLoader: %1 is %2 × %3 pixels, above the ceiling; showing placeholders")
                          .arg(QFileInfo(document.url).fileName(), QString::number(size.width()),
                              QString::number(size.height())));
        }
        return std::nullopt;
    }
    // One factor from the widths serves both axes, which keeps the proportions: 4000 × 3000 with a
    // level width of 1000 gives 0.25 and 1000 × 750. The products are cut to whole numbers, so a
    // very flat image can reach height 0 and is given up below.
    const double factor = double(level.width) / double(size.width());
    const QSize scaled(int(factor * size.width()), int(factor * size.height()));
    if (scaled.isEmpty())
        return std::nullopt;
    {
        std::lock_guard guard(m_cacheLock);
        ++m_decodeCount;
    }
    QImage result;
    // The image readers refuse single images above a fixed allocation; a large level is read in
    // bands of rows, each within it, into one image of our own.
    const int rowsPerBand = int(std::max<qint64>(1, m_bandBytes / (qint64(scaled.width()) * 4)));
    // With bands of 64 MiB and a width of 20000, a row takes 80000 bytes and a band holds 838
    // rows. A height of 2000 is then read from rows 0, 838 and 1676, the last band having 324
    // rows.
    for (int top = 0; top < scaled.height(); top += rowsPerBand) {
        QImageReader band(document.url);
        band.setAutoTransform(false);
        // The decoder scales while it reads (JPEG through its DCT), so a coarse level never holds
        // the full image in memory.
        if (scaled != size)
            band.setScaledSize(scaled);
        const QRect rows(0, top, scaled.width(), std::min(rowsPerBand, scaled.height() - top));
        // The clip is in scaled coordinates, so it goes with the scaled size set above. A level
        // that fits in one band needs none.
        if (rows.height() < scaled.height())
            band.setScaledClipRect(rows);
        QImage image;
        if (!band.read(&image) || image.isNull())
            return std::nullopt;
        // Pixels with another valid colour profile are converted, so tiles can be drawn as sRGB.
        // Images without a profile are left as they are.
        if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
            image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
        // The row copy below and the tile crops count on these exact dimensions, so a reader that
        // returns another size is corrected here.
        if (image.size() != rows.size())
            image = image.scaled(rows.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.convertTo(QImage::Format_RGBA8888);
        // A single band is already the whole level, which saves a second buffer and a copy.
        if (rows.height() == scaled.height())
            return image;
        if (result.isNull()) {
            result = QImage(scaled, QImage::Format_RGBA8888);
            if (result.isNull())
                return std::nullopt;
        }
        // Both images have 4 bytes a pixel and the same width by now; row y of the band lands on
        // row top + y of the level.
        for (int y = 0; y < rows.height(); ++y)
            std::memcpy(result.scanLine(top + y), image.constScanLine(y), size_t(rows.width()) * 4);
    }
    return result;
}

// The lock is taken twice, for the lookup and for the store, with the decoding in between. The
// returned QImage shares its pixels with the cached one, so handing it out costs no copy.
std::optional<QImage> TileLoader::scaledLevel(const ImageDocument &document, qint64 levelIndex)
{
    {
        std::lock_guard guard(m_cacheLock);
        const auto found = m_scaledLevelCache.constFind(document.id);
        if (found != m_scaledLevelCache.constEnd() && found->contains(levelIndex))
            return found->value(levelIndex);
    }
    const auto level = std::find_if(document.pyramidLevels.cbegin(), document.pyramidLevels.cend(),
        [&](const PyramidLevel &candidate) { return candidate.index == levelIndex; });
    if (level == document.pyramidLevels.cend())
        return std::nullopt;
    std::optional<QImage> image = decodeLevel(document, *level);
    if (!image)
        return std::nullopt;
    const qint64 size = bytesOf(*image);
    std::lock_guard guard(m_cacheLock);
    // Hits do not reorder m_documentOrder, so the document stored first goes first, with all its
    // levels, and that can be the one being loaded. With a cap of 500 MiB, 450 in use and 100 to
    // add, dropping a document of 120 leaves 430. An image larger than the cap is still stored
    // once nothing is left to drop.
    while (m_cacheMemoryUsage + size > m_maxCacheMemory && !m_documentOrder.isEmpty()) {
        const QUuid oldest = m_documentOrder.takeFirst();
        for (const QImage &held : m_scaledLevelCache.value(oldest))
            m_cacheMemoryUsage -= bytesOf(held);
        m_scaledLevelCache.remove(oldest);
    }
    // Must come after the eviction, which may have removed this very document, and before
    // operator[] below, which creates the entry and would make the test fail.
    if (!m_scaledLevelCache.contains(document.id))
        m_documentOrder.append(document.id);
    QImage &slot = m_scaledLevelCache[document.id][levelIndex];
    // A copy already in the slot is replaced, so its bytes come off the total; a new slot is null.
    m_cacheMemoryUsage += size - (slot.isNull() ? 0 : bytesOf(slot));
    slot = *image;
    return image;
}

// The red of column j is j / width × 255: at width 256 it runs from 0 to 254. A size for which no
// image can be allocated, such as zero, gives the error.
TileLoader::Result TileLoader::makeTexture(int width, int height)
{
    QImage pixels(width, height, QImage::Format_RGBA8888);
    if (pixels.isNull())
        return makeUnexpected(QStringLiteral("Failed to create texture"));
    for (int i = 0; i < height; ++i) {
        uchar *row = pixels.scanLine(i);
        for (int j = 0; j < width; ++j) {
            row[j * 4 + 0] = uchar(float(j) / float(width) * 255.0f);
            row[j * 4 + 1] = uchar(float(i) / float(height) * 255.0f);
            row[j * 4 + 2] = 128;
            row[j * 4 + 3] = 255;
        }
    }
    return std::make_shared<TileTexture>(std::move(pixels));
}

// The job holds the loader weakly, so queued requests do not keep it alive. The completion gets an
// error only when the placeholder itself cannot be made.
void TileLoader::loadTile(const ImageDocument &document, const TileKey &key, Completion completion)
{
    std::weak_ptr<TileLoader> weak = weak_from_this();
    m_decodeQueue.async([weak, document, key, completion = std::move(completion)] {
        const std::shared_ptr<TileLoader> self = weak.lock();
        if (!self)
            return;
        const std::optional<QImage> level = self->scaledLevel(document, key.level);
        if (level) {
            // Tiles at the right and bottom edges are cut short. With a tileSize of 256 and a
            // level 1000 wide, column 3 is 1000 - 768 = 232 wide; column 4 would be -24 and falls
            // through to the placeholder.
            const QRect crop(int(key.x * tileSize), int(key.y * tileSize),
                int(std::min<qint64>(tileSize, level->width() - key.x * tileSize)),
                int(std::min<qint64>(tileSize, level->height() - key.y * tileSize)));
            if (crop.width() > 0 && crop.height() > 0) {
                // copy() takes the pixels out, so a tile does not keep the whole level in memory
                // after eviction.
                QImage tile = level->copy(crop);
                if (!tile.isNull()) {
                    completion(key, std::make_shared<TileTexture>(std::move(tile)));
                    return;
                }
            }
        }
        completion(key, makeTexture(tileSize, tileSize));
    });
}

// The levels are built in one job on the serial queue, so tiles asked for later wait until it
// ends. The results are dropped here; what matters is that they land in the cache. A level that
// fails does not stop the others.
void TileLoader::pregenerate(const ImageDocument &document)
{
    std::weak_ptr<TileLoader> weak = weak_from_this();
    m_decodeQueue.async([weak, document] {
        const std::shared_ptr<TileLoader> self = weak.lock();
        if (!self)
            return;
        const QString name = QFileInfo(document.url).fileName();
        printConsoleLine(QStringLiteral("📊 Starting pyramid pre-generation for: ") + name);
        QList<PyramidLevel> levels = document.pyramidLevels;
        std::sort(levels.begin(), levels.end(), [](const PyramidLevel &a, const PyramidLevel &b) { return a.index < b.index; });
        for (const PyramidLevel &level : levels)
            (void)self->scaledLevel(document, level.index);
        printConsoleLine(QStringLiteral("📊 Completed pyramid pre-generation for: ") + name);
    });
}

void TileLoader::clear(const std::optional<QUuid> &documentID)
{
    std::lock_guard guard(m_cacheLock);
    if (!documentID) {
        m_scaledLevelCache.clear();
        m_documentOrder.clear();
        m_cacheMemoryUsage = 0;
        return;
    }
    // The bytes come off before the entry is removed, while the images can still be measured. An
    // unknown document gives an empty map and changes nothing.
    for (const QImage &held : m_scaledLevelCache.value(*documentID))
        m_cacheMemoryUsage -= bytesOf(held);
    m_scaledLevelCache.remove(*documentID);
    m_documentOrder.removeAll(*documentID);
}

} // namespace fq
