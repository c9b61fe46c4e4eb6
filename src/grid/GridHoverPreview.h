// The grid's side of the preset hover preview: the hovered image's cell shows the rendered
// preview in place of its thumbnail, and the thumbnail it had comes back when the hover ends.
#pragma once

#include "commands/PresetHoverPreview.h"

#include <QtCore/QPointer>
#include <QtGui/QImage>

#include <functional>
#include <mutex>
#include <optional>

namespace fq {

class FQGridView;

// Main thread, except prepareHoverPreview (the preview center's render queue).
class GridHoverPreview final : public PresetHoverPreviewSurface
{
public:
    // `requestedSize` answers the pixel size last requested for an image's thumbnail (main thread).
    GridHoverPreview(
        FQGridView *view, std::function<std::optional<qint64>(const QString &)> requestedSize);

    std::optional<int> hoverPreviewPixelSize(const QString &imageURL) override;
    void prepareHoverPreview(const QString &imageURL) override;
    void showHoverPreview(const QImage &picture, const QString &imageURL) override;
    void endHoverPreview() override;

    // The pixel size for a cell without a recorded request: 256, 512, 1024 or 2048 by the cell's
    // size in pixels.
    static int pixelSizeForCell(double thumbnailSize, double backingScale);

    // The cached level the preview replaces (the shared cache by default; tests replace it).
    std::function<QImage(const QString &url, int pixelSize)> cachedLevel;

private:
    struct Tier {
        QString url;
        int pixelSize = 0;
    };
    struct Original {
        QString url;
        int pixelSize = 0;
        QImage image;
    };

    QPointer<FQGridView> m_view;
    std::function<std::optional<qint64>(const QString &)> m_requestedSize;
    std::mutex m_lock;
    std::optional<Tier> m_tier; // guarded by m_lock
    std::optional<Original> m_original; // guarded by m_lock
};

} // namespace fq
