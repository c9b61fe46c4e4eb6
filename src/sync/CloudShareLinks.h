// Share links the user opened: the cloud layer's answer about the share behind a link.
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/Expected.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace fq {

class CloudShareLinks
{
public:
    CloudShareLinks() = delete;

    // Whether the URL has the form of a share link (the desktop entry's URL scheme, or the
    // cloud's web form); says nothing about the share itself.
    static bool isShareLink(const QUrl &url);

    // The share's metadata as the cloud service reports it. Nothing is taken from the URL's
    // text. Until the cloud layer exists every link fails with a description.
    static Expected<CloudShareMetadata, QString> fetchMetadata(const QUrl &url);
};

} // namespace fq
