#include "viewers/ImageDocument.h"

#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

namespace fq {

namespace {

// The coarsest level still has this many pixels or fewer on its long edge.
constexpr qint64 coarsestLongEdge = 256;

} // namespace

QList<PyramidLevel> ImageDocument::pyramidLevelsFor(qint64 width, qint64 height)
{
    QList<PyramidLevel> levels;
    if (width <= 0 || height <= 0)
        return levels;
    levels.append({ 0, width, height, false });
    for (qint64 index = 1; index < 62; ++index) {
        const PyramidLevel &previous = levels.last();
        if (std::max(previous.width, previous.height) <= coarsestLongEdge)
            break;
        const qint64 levelWidth = width >> index;
        // The tile loader scales both sides by levelWidth / width and truncates; the height is
        // stated the same way so that the tile grid and the cut tiles agree.
        const qint64 levelHeight = qint64(double(levelWidth) / double(width) * double(height));
        if (levelWidth < 1 || levelHeight < 1)
            break;
        levels.append({ index, levelWidth, levelHeight, /*isSynthetic=*/true });
    }
    return levels;
}

std::optional<ImageDocument> ImageDocument::forFile(const QString &url)
{
    QImageReader reader(url);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    const QFileInfo info(url);
    ImageMetadata metadata;
    metadata.width = size.width();
    metadata.height = size.height();
    metadata.fileSize = info.size();
    if (info.lastModified().isValid())
        metadata.dateModified = info.lastModified();
    if (info.birthTime().isValid())
        metadata.dateCreated = info.birthTime();
    ImageDocument document;
    document.id = QUuid::createUuid();
    document.url = url;
    document.metadata = metadata;
    document.pyramidLevels = pyramidLevelsFor(size.width(), size.height());
    return document;
}

} // namespace fq
