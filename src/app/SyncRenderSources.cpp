// The render pipeline's sources; see SyncRenderSources.h.
#include "app/SyncRenderSources.h"

#include "cache/ImageIODecoder.h"
#include "cache/LevelWriter.h"
#include "cache/MultiResolutionCache.h"
#include "cache/RawProxies.h"
#include "cache/VectorDocumentRenderer.h"
#include "thumbnails/ThumbnailScheduler.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace fq {

SyncRenderSources::SyncRenderSources(MultiResolutionCache &cache, ThumbnailScheduler &scheduler)
    : m_cache(cache)
    , m_scheduler(scheduler)
{
}

QMap<int, QString> SyncRenderSources::validLevelURLs(const QString &imagePath) const
{
    QMap<int, QString> levels;
    const LevelURLs valid = m_cache.validLevelURLs(imagePath, MultiResolutionCache::allResolutions());
    for (auto level = valid.cbegin(); level != valid.cend(); ++level)
        levels.insert(MultiResolutionCache::pixelSize(level.key()), level.value());
    return levels;
}

bool SyncRenderSources::isKnownUndecodable(const QString &imagePath) const
{
    return m_cache.isKnownUndecodable(imagePath);
}

bool SyncRenderSources::isSchedulerBusy() const
{
    return m_scheduler.isBusy();
}

void SyncRenderSources::requestThumbnail(const QString &imagePath, std::function<void(std::optional<QString>)> completion)
{
    // A small unedited photo is shown from its own file and has no level, yet its record needs one
    // to upload: it is made for it.
    if (m_cache.shouldBypassCache(imagePath)) {
        m_cache.generateCaches(imagePath, { CacheResolution::Small }, CacheLane::Visible, 0, /*force=*/true,
            [completion](const LevelURLs &levels) {
                const auto level = levels.constFind(CacheResolution::Small);
                completion(level == levels.cend() ? std::nullopt : std::optional<QString>(*level));
            });
        return;
    }
    // On the visible lane: a prefetch is withdrawn whenever the browser moves on, and a photo whose
    // level never comes would go up without thumbnails.
    m_cache.requestLevelURL(imagePath, CacheResolution::Small, CacheLane::Visible, 0, [completion](const LevelResult &result) {
        completion(result ? std::optional<QString>(*result) : std::nullopt);
    });
}

QStringList SyncRenderSources::quarantinedProxyPaths() const
{
    return fq::quarantinedProxyPaths();
}

bool SyncRenderSources::recordProxyRenderFailure(const QString &path, const QString &reason)
{
    return fq::recordProxyRenderFailure(path, reason);
}

void SyncRenderSources::clearProxyRenderFailures(const QString &path)
{
    fq::clearProxyRenderFailures(path);
}

bool SyncRenderSources::levelCarriesATurn(const QString &imagePath) const
{
    return !XMPOrientationService::shared().relativeOrientation(imagePath).isIdentity();
}

bool SyncRenderSources::writeLevelWithoutTurn(const QString &imagePath, const QString &levelFile, const QString &destination)
{
    const QImage level = ImageIODecoder::decodeThumbnail(levelFile, 1 << 14);
    if (level.isNull())
        return false;
    // A mirrored orientation undoes itself; a turn is undone by the rest of a full turn.
    const XMPOrientation turn = XMPOrientationService::shared().relativeOrientation(imagePath);
    const QImage stored = XMPOrientationService::orientedImage(level, turn.mirrored, turn.mirrored ? turn.quarterTurnsCW : (4 - turn.quarterTurnsCW) % 4);
    return LevelWriter::encode8Bit(destination, stored, true).isEmpty();
}

AssetRenderSources::Rendered SyncRenderSources::renderProxy(const QString &imagePath, const QString &destination)
{
    const QString name = QFileInfo(imagePath).fileName();
    if (isRawFile(imagePath)) {
        if (const auto edge = exportRawProxy(imagePath, destination, proxyLongEdge, true))
            return ProxyRender { *edge, true };
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: proxy HDR di ") + name + QStringLiteral(" non riuscito — provo in SDR"));
        QFile::remove(destination);
        if (const auto edge = exportRawProxy(imagePath, destination, proxyLongEdge, false))
            return ProxyRender { *edge, false };
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: proxy di ") + name + QStringLiteral(" — develop fallito"));
        return QStringLiteral("develop RAW fallito");
    }
    if (vectorDocumentExtensions().contains(QFileInfo(imagePath).suffix().toLower()))
        return renderVectorProxy(imagePath, destination);
    QFile head(imagePath);
    if (!head.open(QIODevice::ReadOnly)) {
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: proxy di ") + name + QStringLiteral(" — sorgente illeggibile"));
        return QStringLiteral("sorgente illeggibile");
    }
    const bool heif = ImageIODecoder::sniff(head.read(64), imagePath) == ImageIODecoder::Format::Heif;
    head.close();
    // One pixel more than a proxy holds tells a source that fits from one that must shrink.
    QImage image = ImageIODecoder::decodeThumbnail(imagePath, proxyLongEdge + 1);
    if (image.isNull()) {
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: proxy di ") + name + QStringLiteral(" — decodifica fallita"));
        return QStringLiteral("decodifica fallita");
    }
    // Decided before shrinking: only a source that fits as it is may stand for its proxy.
    const bool fits = qMax(image.width(), image.height()) <= proxyLongEdge;
    if (!fits)
        image = ImageIODecoder::scaleImage(image, proxyLongEdge);
    const qint64 longEdge = qMax(image.width(), image.height());
    // An HEIC source that already fits is its own proxy: copied, never encoded again.
    if (heif && fits && image.width() > 0 && !QFileInfo::exists(destination)) {
        // The decoded picture is 8-bit whatever the file holds: the file itself says whether it
        // carries more.
        if (QFile::copy(imagePath, destination))
            return ProxyRender { longEdge, ImageIODecoder::heifHasHDRContent(imagePath) };
        return QStringLiteral("copia in staging fallita");
    }
    return writeProxyHEIC(image, destination);
}

AssetRenderSources::Rendered SyncRenderSources::renderVectorProxy(const QString &imagePath, const QString &destination)
{
    // The first page of a PDF or Illustrator file; an SVG, or a page that does not render, drawn as
    // the document renderer draws it. EPS has no interpreter here and renders nothing.
    QImage image;
    if (pdfRenderableExtensions().contains(QFileInfo(imagePath).suffix().toLower()))
        image = renderPDFFirstPage(imagePath, proxyLongEdge);
    if (image.isNull())
        image = renderQuickLookThumbnail(imagePath, proxyLongEdge);
    if (image.isNull()) {
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: proxy di ") + QFileInfo(imagePath).fileName()
            + QStringLiteral(" — documento vettoriale non rasterizzabile (EPS PostScript: il sistema non ha più un interprete)"));
        return QStringLiteral("documento vettoriale non rasterizzabile");
    }
    return writeProxyHEIC(image, destination);
}

AssetRenderSources::Rendered SyncRenderSources::writeProxyHEIC(const QImage &image, const QString &destination)
{
    if (const QString failure = LevelWriter::encode8Bit(destination, image, true); !failure.isEmpty()) {
        BufferedLogger::shared().log(QStringLiteral("☁️ Render: HEIC non scritto in ") + QFileInfo(destination).fileName());
        QFile::remove(destination);
        return QStringLiteral("HEIC non scritto");
    }
    return ProxyRender { qMax(image.width(), image.height()), false };
}

} // namespace fq
