// Share links the user opened: the cloud layer's answer about the share behind a link.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/Expected.h"
#include "platform/cloud/CloudContainer.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

namespace fq {

class CloudShareLinks
{
public:
    CloudShareLinks() = delete;

    // Whether the URL has the form of a share link (the desktop entry's URL scheme, or the
    // cloud's web form); says nothing about the share itself.
    static bool isShareLink(const QUrl &url);

    // The share's metadata as the cloud service reports it. Nothing is taken from the URL's
    // text. Without a container every link fails with a description. Blocks on the cloud layer:
    // call it off the main thread.
    static Expected<CloudShareMetadata, QString> fetchMetadata(const QUrl &url);

    // The container links are looked up in (nullptr while no cloud library is available); set once
    // by the program's assembly.
    static void setContainer(std::function<CloudContainer *()> container);
};

} // namespace fq
