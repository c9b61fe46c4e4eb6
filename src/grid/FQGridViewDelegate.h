// What the thumbnail grid tells its owner: the bridge implements it.
#pragma once

#include "grid/FQGridItem.h"

#include <QtCore/QStringList>

#include <cstdint>

class QKeyEvent;
class QMenu;

namespace fq {

class FQGridView;

// Every message comes on the main thread. The methods with a body are optional: the view checks
// implementsPressSpace() and acceptsXMPDrops() before sending those.
class FQGridViewDelegate
{
public:
    virtual ~FQGridViewDelegate() = default;

    // Answer later, on any thread, through the view's ThumbnailSink with the same URL and size
    // (a null image when none can be made).
    virtual void requestThumbnail(FQGridView &view, const FQGridItemPtr &item, qint64 pixelSize) = 0;
    virtual void selectionChanged(FQGridView &view, const FQGridItemPtr &item) = 0;
    virtual void openItem(FQGridView &view, const FQGridItemPtr &item, std::uint64_t modifiers) = 0;
    virtual void altClickItem(FQGridView &view, const FQGridItemPtr &item) = 0;
    virtual void setRating(FQGridView &view, qint64 rating, const FQGridItemPtr &item) = 0;
    virtual void thumbnailSizeChanged(FQGridView &view, double size) = 0;
    virtual void scrollOffsetChanged(FQGridView &view, double offset) = 0;
    virtual void layoutChanged(
        FQGridView &view, double contentHeight, double viewHeight, qint64 columns) = 0;
    // True when the delegate consumed the key.
    virtual bool handleKeyDown(FQGridView &view, QKeyEvent &event) = 0;
    // The menu for a context click, owned by the caller; nullptr for none.
    virtual QMenu *menuForItem(FQGridView &view, const FQGridItemPtr &item) = 0;

    virtual bool implementsPressSpace() const { return false; }
    virtual void pressSpace(FQGridView &, const FQGridItemPtr &) { }
    virtual void multiSelectionChanged(FQGridView &, const QStringList &) { }
    virtual void visibleRangeChanged(FQGridView &, qint64, qint64) { }
    virtual bool acceptsXMPDrops() const { return false; }
    virtual void dropXMPFile(FQGridView &, const QString &, const FQGridItemPtr &) { }
};

} // namespace fq
