// Share acceptance; see SharedGalleryService.h.
#include "publishing/SharedGalleryService.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sync/CloudEnvironment.h"

namespace fq {

SharedGalleryService &SharedGalleryService::shared()
{
    static SharedGalleryService *service = new SharedGalleryService;
    return *service;
}

void SharedGalleryService::accept(const CloudShareMetadata &, AcceptCompletion completion)
{
    DispatchQueue::main().async([completion = std::move(completion)] {
        completion(
            makeUnexpected(QStringLiteral("Sharing through the cloud library is not available on this computer")));
    });
}

QString SharedGalleryService::describeAcceptError(const QString &error)
{
    if (CloudEnvironment::current().production)
        return error;
    return error
        + QStringLiteral(" (development cloud library environment: only shares made in the same "
                         "environment can be accepted)");
}

} // namespace fq
