// Shares of the program's own cloud container: accepting them.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/Expected.h"

#include <QtCore/QString>

#include <functional>

namespace fq {

// Main thread.
class SharedGalleryService
{
public:
    using AcceptCompletion = std::function<void(Expected<void, QString> result)>;

    static SharedGalleryService &shared();

    // Accepts the share with the cloud service; `completion` runs on a later main-queue turn with
    // nothing, or with the error's description. The cloud layer does not exist yet, so every
    // acceptance fails.
    void accept(const CloudShareMetadata &metadata, AcceptCompletion completion);
    // The error's description, followed by a hint while the development environment is used.
    static QString describeAcceptError(const QString &error);
};

} // namespace fq
