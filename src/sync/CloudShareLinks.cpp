// Share links; see CloudShareLinks.h.
#include "sync/CloudShareLinks.h"

namespace fq {

bool CloudShareLinks::isShareLink(const QUrl &url)
{
    if (url.scheme() == QLatin1String("fenquill-share"))
        return true;
    return url.scheme() == QLatin1String("https") && url.host() == QLatin1String("www.icloud.com")
        && url.path().startsWith(QLatin1String("/share/"));
}

Expected<CloudShareMetadata, QString> CloudShareLinks::fetchMetadata(const QUrl &)
{
    return makeUnexpected(QStringLiteral("Sharing through the cloud library is not available on this computer"));
}

} // namespace fq
