// What the library sync's render pipeline asks of the program: the level cache's valid levels and
// its 512 px level on the visible lane (turned back to the file's own orientation where the
// sidecar turns the photo), the thumbnail scheduler's pressure, the proxy quarantine, and neutral
// HEIC proxies (camera raw through the raw proxy export, vector documents through the level
// cache's document renderer, other images decoded and encoded with the level cache's own HEIC
// settings).
#pragma once

#include "sync/AssetRenderPipeline.h"

namespace fq {

class MultiResolutionCache;
class ThumbnailScheduler;

class SyncRenderSources final : public AssetRenderSources
{
public:
    static constexpr int proxyLongEdge = 4096;

    SyncRenderSources(MultiResolutionCache &cache, ThumbnailScheduler &scheduler);

    QMap<int, QString> validLevelURLs(const QString &imagePath) const override;
    bool isKnownUndecodable(const QString &imagePath) const override;
    bool isSchedulerBusy() const override;
    void requestThumbnail(const QString &imagePath, std::function<void(std::optional<QString>)> completion) override;
    QStringList quarantinedProxyPaths() const override;
    bool recordProxyRenderFailure(const QString &path, const QString &reason) override;
    void clearProxyRenderFailures(const QString &path) override;
    Rendered renderProxy(const QString &imagePath, const QString &destination) override;
    bool levelCarriesATurn(const QString &imagePath) const override;
    bool writeLevelWithoutTurn(const QString &imagePath, const QString &levelFile, const QString &destination) override;

private:
    static Rendered renderVectorProxy(const QString &imagePath, const QString &destination);
    static Rendered writeProxyHEIC(const QImage &image, const QString &destination);

    MultiResolutionCache &m_cache;
    ThumbnailScheduler &m_scheduler;
};

} // namespace fq
