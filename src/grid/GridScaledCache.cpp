// The grid's pre-scaled thumbnail copies; see GridScaledCache.h.
#include "grid/GridScaledCache.h"

namespace fq {

QImage GridScaledCache::scaled(const QImage &image, QSize target, bool allowBuild)
{
    if (image.isNull() || target.isEmpty())
        return {};
    if (image.size() == target)
        return image;
    const QPair<qint64, qint64> key(image.cacheKey(), (qint64(target.width()) << 32) | target.height());
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        it->used = true;
        return it->image;
    }
    if (!allowBuild)
        return {};
    QImage copy = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_entries.insert(key, Entry { copy, true });
    return copy;
}

void GridScaledCache::endFrame()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->used) {
            it = m_entries.erase(it);
            continue;
        }
        it->used = false;
        ++it;
    }
}

} // namespace fq
