// Share links; see CloudShareLinks.h.
#include "sync/CloudShareLinks.h"

#include <mutex>

namespace fq {

namespace {

// Recognizes share links and fetches their metadata through a container that the program supplies
// as a function. setContainer stores that function under the lock, and fetchMetadata asks it for
// the container on each call.
std::mutex shareLinksContainerLock;
std::function<CloudContainer *()> &shareLinksContainer()
{
    // Never deleted, so it stays valid for calls made while the program's static objects are being
    // destroyed.
    static auto *container = new std::function<CloudContainer *()>;
    return *container;
}

} // namespace

void CloudShareLinks::setContainer(std::function<CloudContainer *()> container)
{
    std::lock_guard guard(shareLinksContainerLock);
    shareLinksContainer() = std::move(container);
}

bool CloudShareLinks::isShareLink(const QUrl &url)
{
    // The custom scheme is enough by itself; an https link must also match host and path.
    if (url.scheme() == QLatin1String("fenquill-share"))
        return true;
    return url.scheme() == QLatin1String("https") && url.host() == QLatin1String("www.icloud.com")
        && url.path().startsWith(QLatin1String("/share/"));
}

Expected<CloudShareMetadata, QString> CloudShareLinks::fetchMetadata(const QUrl &url)
{
    std::function<CloudContainer *()> provider;
    {
        // Only the copy is made under the lock, so the provider may itself call setContainer
        // without a deadlock.
        std::lock_guard guard(shareLinksContainerLock);
        provider = shareLinksContainer();
    }
    CloudContainer *container = provider ? provider() : nullptr;
    if (!container)
        return makeUnexpected(QStringLiteral("Sharing through the cloud library is not available on this computer"));
    auto metadata = container->fetchShareMetadata(url);
    if (!metadata)
        return makeUnexpected(metadata.error().localizedDescription());
    return std::move(*metadata);
}

} // namespace fq
