// Received galleries; see SharedGalleryWindowController.h.
#include "publishing/SharedGalleryWindowController.h"

#include "utils/Log.h"

namespace fq {

// Keeps the list of share zones whose gallery is open and announces each request through
// galleryShown. The first request for a zone appends its name and logs it; a repeated one leaves
// the list as it is and is signalled with alreadyOpen true.
SharedGalleryWindowController &SharedGalleryWindowController::shared()
{
    static SharedGalleryWindowController *controller = new SharedGalleryWindowController;
    return *controller;
}

void SharedGalleryWindowController::open(const CloudShareMetadata &metadata)
{
    shared().show(metadata);
}

void SharedGalleryWindowController::show(const CloudShareMetadata &metadata)
{
    const QString zone = metadata.zoneID.zoneName;
    const bool alreadyOpen = m_openZones.contains(zone);
    if (!alreadyOpen) {
        m_openZones.append(zone);
        logMessage(
            QStringLiteral("🖼️ received gallery opened (") + zone + QStringLiteral(")"));
    }
    Q_EMIT galleryShown(zone, alreadyOpen);
}

} // namespace fq
