// The grid's pre-scaled thumbnail copies; see GridScaledCache.h.
#include "grid/GridScaledCache.h"

namespace fq {

namespace {

// Reads each pixel as a 32-bit QRgb, so the image must already be in a 32-bit format; scaled()
// converts its copy before calling this.
bool isOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

} // namespace

QImage GridScaledCache::scaled(const QImage &image, QSize target, bool allowBuild)
{
    if (image.isNull() || target.isEmpty())
        return {};
    if (image.size() == target)
        return image;
    // cacheKey() changes when the pixels are modified, so an altered thumbnail misses its old
    // copies. The width fills the upper 32 bits and the height the lower: 200×100 becomes (200 <<
    // 32) | 100.
    const QPair<qint64, qint64> key(image.cacheKey(), (qint64(target.width()) << 32) | target.height());
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        // Without this mark the next endFrame() would drop a copy that is still being drawn.
        it->used = true;
        return it->image;
    }
    if (!allowBuild)
        return {};
    QImage copy = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Most photographs are opaque: an opaque copy is copied onto the frame instead of blended.
    if (isOpaque(copy))
        copy.reinterpretAsFormat(QImage::Format_RGB32);
    m_entries.insert(key, Entry { copy, true });
    m_bytes += copy.sizeInBytes();
    return copy;
}

void GridScaledCache::endFrame()
{
    dropEntriesUnusedSinceLastSweep(m_entries);
    // The sweep does not report what it erased, so the total is recounted from the survivors.
    m_bytes = 0;
    for (const Entry &entry : std::as_const(m_entries))
        m_bytes += entry.image.sizeInBytes();
}

void GridScaledCache::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

} // namespace fq
