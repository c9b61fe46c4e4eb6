// Smooth pre-scaled copies of thumbnails at the pixel size they are drawn at, so a frame blits
// instead of filtering: the grid's stand-in for mipmaps.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QSize>
#include <QtGui/QImage>

namespace fq {

// The end-of-frame sweep of the grid's per-frame caches: drops the entries whose `used` flag no
// frame set since the previous sweep and clears the flag on the rest.
template <class Entries>
void dropEntriesUnusedSinceLastSweep(Entries &entries)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (!it->used) {
            it = entries.erase(it);
            continue;
        }
        it->used = false;
        ++it;
    }
}

// Main thread. A copy lives while frames use it: endFrame() drops the copies no frame asked for
// since the previous endFrame(), so the cache holds about one screenful.
class GridScaledCache
{
public:
    // The copy of `image` at `target` pixels; built now when `allowBuild`, else null when absent.
    QImage scaled(const QImage &image, QSize target, bool allowBuild);
    void endFrame();
    void clear();
    int size() const { return int(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }

private:
    struct Entry {
        QImage image;
        bool used = true;
    };
    QHash<QPair<qint64, qint64>, Entry> m_entries;
    qint64 m_bytes = 0;
};

} // namespace fq
