// The coordinator's answers to the grid's thumbnail requests: folder composites (or a shared
// copy's mosaic) for folder cells, the level cache through GridThumbnailRequests for images.
#include "grid/GridRepresentable.h"

#include "grid/FQGridView.h"

#include <chrono>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;

// Both branches answer through the view's sink, passing url and pixelSize back so that the answer
// names its request. A folder goes to the folderPreview service and returns; without that service
// it gets no answer. An image goes on to m_requests.
void Coordinator::requestThumbnail(FQGridView &view, const FQGridItemPtr &item, qint64 pixelSize)
{
    const QString url = item->url;
    const FQGridView::ThumbnailSink sink = view.thumbnailSink();
    if (item->isFolder) {
        if (!m_services.folderPreview)
            return;
        // Lets the answer arrive after the coordinator is gone. A composite needs only the sink;
        // the fallback needs the coordinator, so it locks this pointer on the main queue and
        // checks both it and the pointer it holds.
        std::weak_ptr<Coordinator *> weak = m_alive;
        m_services.folderPreview(url, [weak, sink, url, pixelSize](const QImage &image) {
            if (!image.isNull()) {
                sink.setThumbnail(image, url, pixelSize);
                return;
            }
            // No composite yet: a shared copy's mosaic, else ask again in 2 s unless it is empty.
            DispatchQueue::main().async([weak, sink, url, pixelSize] {
                const auto alive = weak.lock();
                if (!alive || !*alive)
                    return;
                Coordinator &c = **alive;
                if (c.m_services.sharedFolderMosaic) {
                    const QImage mosaic = c.m_services.sharedFolderMosaic(url);
                    if (!mosaic.isNull()) {
                        sink.setThumbnail(mosaic, url, pixelSize);
                        return;
                    }
                }
                if (c.m_services.isFolderKnownEmpty && c.m_services.isFolderKnownEmpty(url))
                    return;
                // Captures only the weak pointer and the url, and checks m_view afresh, since
                // coordinator or view may be gone two seconds later.
                DispatchQueue::main().asyncAfter(std::chrono::seconds(2), [weak, url] {
                    const auto alive = weak.lock();
                    if (alive && *alive && (*alive)->m_view)
                        (*alive)->m_view->invalidateThumbnail(url);
                });
            });
        });
        return;
    }
    m_lastRequestedTier.insert(url, pixelSize);
    if (m_lazyDetails && !m_lazyXMP.contains(url)) {
        // Looks the item up again by ID: XMP is scheduled only for an image still in m_itemsByID
        // whose xmpBox is unset.
        const auto entry = m_itemsByID.constFind(item->itemID);
        if (entry != m_itemsByID.constEnd() && entry->isImage() && !entry->imageFile().xmpBox)
            scheduleLazyXMP(url, item->itemID);
    }
    m_requests.requestImage(
        url, pixelSize, [sink](const QImage &image, const QString &url, qint64 pixelSize) {
            sink.setThumbnail(image, url, pixelSize);
        });
}

} // namespace fq
