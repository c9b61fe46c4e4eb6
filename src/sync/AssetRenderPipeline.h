// Stages what one photo uploads with its records: the thumbnail sizes copied from the image level
// cache, a neutral proxy of at most 4096 pixels and a copy of the sidecar, in
// "staging/<ASSET-UUID>/" under the sync folder, for at most 20 photos at a time. It yields to the
// user: while the thumbnail scheduler is busy it defers the proxy and any thumbnail the cache
// would still have to make, and says why.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace fq {

class SyncStore;

// What the pipeline asks of the image level cache, the thumbnail scheduler and the proxy
// renderers. The defaults answer as a cache that holds nothing and renders nothing.
class AssetRenderSources
{
public:
    struct ProxyRender {
        qint64 longEdge = 0;
        bool isHDR = false;
    };
    using Rendered = std::variant<ProxyRender, QString>; // the proxy written, or the reason it was not

    virtual ~AssetRenderSources() = default;
    // Pixel size (256, 512, 1024, 2048) → level file, for the levels valid for the image.
    virtual QMap<int, QString> validLevelURLs(const QString &) const { return {}; }
    virtual bool isKnownUndecodable(const QString &) const { return false; }
    virtual bool isSchedulerBusy() const { return false; }
    // Asks the cache for its 512 level; the completion (any thread) gets the
    // level file or nothing.
    virtual void requestThumbnail(const QString &, std::function<void(std::optional<QString>)> completion)
    {
        completion(std::nullopt);
    }
    virtual QStringList quarantinedProxyPaths() const { return {}; }
    // True when this failure quarantined the path.
    virtual bool recordProxyRenderFailure(const QString &, const QString &) { return false; }
    virtual void clearProxyRenderFailures(const QString &) { }
    // Writes the neutral proxy of the image (at most 4096 pixels, HEIC) to the destination.
    virtual Rendered renderProxy(const QString &, const QString &) { return QStringLiteral("nessun renderer di proxy"); }
    // Thumbnails and proxies travel as the image file's pixels stand, its own orientation applied:
    // the receiving computer turns them as the sidecar they come with says. The cache's levels
    // carry the sidecar's turn too; such a level is written back without it.
    virtual bool levelCarriesATurn(const QString &) const { return false; }
    virtual bool writeLevelWithoutTurn(const QString &, const QString &, const QString &) { return false; }
};

class AssetRenderPipeline
{
public:
    struct Part {
        enum class Kind { ThumbTier, Thumb, Proxy, Xmp };
        Kind kind = Kind::Thumb;
        int size = 0; // ThumbTier: 256, 1024 or 2048

        static Part thumbTier(int pixels) { return { Kind::ThumbTier, pixels }; }
        static Part thumb() { return { Kind::Thumb, 0 }; }
        static Part proxy() { return { Kind::Proxy, 0 }; }
        static Part xmp() { return { Kind::Xmp, 0 }; }
        QString fileName() const;
        bool operator==(const Part &) const = default;
    };

    struct Staged {
        QUuid assetID;
        std::optional<QString> thumb; // the 512 tier
        QMap<int, QString> thumbTiers; // pixel size → staged file
        std::optional<QString> proxy;
        qint64 proxyLongEdge = 0;
        bool proxyIsHDR = false;
        std::optional<QString> emptyReason;
        bool proxyGaveUp = false;
        // The thumbnail scheduler was busy: the proxy or thumbnails the cache would still have to
        // make were put off.
        bool deferred = false;
        // The 512 level the cache was asked for came back empty or late (a cancelled prefetch
        // answers so): worth asking again later in the session.
        bool levelMissed = false;
        // The staging area was emptied while this was prepared (the account was evaluated again):
        // nothing of it stands, and the photo is prepared again.
        bool cleared = false;
    };

    static constexpr int slotLimit = 20;
    static constexpr int thumbnailWaitSeconds = 180;

    // The process-wide pipeline over "staging" in the sync folder.
    static AssetRenderPipeline &shared();
    static std::shared_ptr<AssetRenderPipeline> sharedPointer();
    // The store learns of files the cache cannot decode (their thumbnail bit is cleared); may be null.
    AssetRenderPipeline(QString stagingRoot, std::shared_ptr<AssetRenderSources> sources, SyncStore *store);

    // Installed once at launch (the program's cache and scheduler); nothing keeps the defaults.
    void setSources(std::shared_ptr<AssetRenderSources> sources);
    bool hasInstalledSources() const;

    static QList<Part> thumbnailParts();
    static qint64 tierBit(int pixels);

    QString stagingRoot() const { return m_stagingRoot; }
    QString assetFolder(const QUuid &assetID) const;

    bool reserveSlot(const QUuid &assetID);
    // Stages on the render queue and calls the completion there.
    void stage(const QUuid &assetID, const QString &imagePath, bool thumbnails, bool proxy,
        std::function<void(const Staged &)> completion);
    Staged stageNow(const QUuid &assetID, const QString &imagePath, bool thumbnails, bool proxy);
    std::optional<QString> stageSidecar(const QString &sidecarPath, const QUuid &assetID);
    void discardStaged(const QUuid &assetID);
    void removeStaged(const QList<Part> &parts, const QUuid &assetID);
    void clearStaging();
    qint64 cachedTierMask(const QString &imagePath) const;

    // Whether the thumbnail scheduler is busy now: the proxies and missing thumbnails wait.
    bool isSchedulerBusy() const;
    // Tests: the parts an asset holds, nothing without a slot; the number of slots held.
    std::optional<QList<Part>> stagedParts(const QUuid &assetID) const;
    qsizetype slotCount() const;
    DispatchQueue renderQueue() const { return m_render; }
    // Tests: how long a thumbnail is waited for.
    void setThumbnailWaitForTesting(std::chrono::milliseconds wait) { m_thumbnailWait = wait; }

private:
    std::shared_ptr<AssetRenderSources> sources() const;
    void markStaged(const QUuid &assetID, const Part &part);
    bool releaseParts(const QUuid &assetID, const QList<Part> &parts);
    QMap<int, QString> stageThumbnails(const QUuid &assetID, const QString &imagePath, const QString &folder,
        AssetRenderSources &from, std::optional<QString> &reason, Staged &staged);
    QMap<int, QString> waitForThumbnail(const QString &imagePath, AssetRenderSources &from, std::optional<QString> &reason);
    std::optional<QString> copyIntoStaging(const QString &source, const QString &destination);

    QString m_stagingRoot;
    SyncStore *m_store;
    DispatchQueue m_render;
    mutable std::mutex m_lock; // m_slots, m_sources
    QHash<QUuid, QList<Part>> m_slots;
    std::shared_ptr<AssetRenderSources> m_sources;
    bool m_sourcesInstalled = false;
    std::chrono::milliseconds m_thumbnailWait { thumbnailWaitSeconds * 1000 };
    std::atomic<quint64> m_clears { 0 }; // how often the staging area was emptied
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
