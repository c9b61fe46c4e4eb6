// The editor view's staged loading; see RawDecodeStages.h.
#include "editor/RawDecodeStages.h"

#include "editor/RawEditLog.h"

namespace fq {

// The initialiser list copies mainQueue into m_main before the body moves the parameter into
// Shared, so both hold the executor. Stages are static functions that see only Shared, hence the
// second copy.
RawDecodeStages::RawDecodeStages(RawDecodeEngine engine, std::shared_ptr<RawDecodeSources> sources,
    RawExecutor decodeQueue, RawExecutor mainQueue, std::function<RawGeometry()> geometry,
    QString logClassName)
    : m_decode(std::move(decodeQueue))
    , m_main(mainQueue)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->engine = engine;
    m_shared->sources = std::move(sources);
    m_shared->main = std::move(mainQueue);
    m_shared->geometry = std::move(geometry);
    m_shared->logClass = std::move(logClassName);
}

RawDecodeStages::~RawDecodeStages()
{
    // Hand-overs test this pointer on the main queue, so one that runs after this point finds null
    // and leaves the destroyed view alone. A decode in progress still finishes on its own
    // reference to Shared.
    m_shared->client = nullptr;
    m_shared->generation.fetch_add(1);
}

QString RawDecodeStages::statusDevelopingPreview(RawDecodeEngine engine)
{
    return engine == RawDecodeEngine::LibRaw ? QStringLiteral("Developing preview (LibRaw)…")
                                             : QStringLiteral("Developing preview…");
}

QString RawDecodeStages::statusDevelopingFullRes(RawDecodeEngine engine)
{
    return engine == RawDecodeEngine::LibRaw ? QStringLiteral("Developing full-res (LibRaw)…")
                                             : QStringLiteral("Developing full-res…");
}

// Both tests sit inside the posted closure because the view may close or a new load may begin
// between posting and running. Testing on the decode queue alone would let such a late result
// through.
void RawDecodeStages::post(
    const SharedPtr &s, uint64_t g, std::function<void(RawDecodeClient &)> action)
{
    s->main([s, g, action = std::move(action)] {
        if (s->client && s->current(g))
            action(*s->client);
    });
}

void RawDecodeStages::postStatus(const SharedPtr &s, uint64_t g, const QString &text)
{
    post(s, g, [text](RawDecodeClient &client) { client.setStatus(text); });
}

// Callers pass an engaged optional only, since raster is dereferenced untested. The derivation
// runs here, on the decode queue, so the main thread only swaps in finished images.
void RawDecodeStages::postRaster(
    const SharedPtr &s, uint64_t g, std::optional<RawDecodedRaster> raster, bool full)
{
    if (!s->current(g))
        return;
    // The framing is read as late as possible; the view re-derives when it moved meanwhile.
    RawDerivedImages derived = FQDeriveWorkingImages(
        raster->image, raster->width, raster->height, s->geometry(), /*keepOriginal=*/full);
    const QString camera = raster->cameraLine;
    // After a half-size raster the status announces the full-res decode that follows; after the
    // full one it is emptied.
    const QString next = full ? QString() : statusDevelopingFullRes(s->engine);
    s->main([s, g, full, camera, next, derived = std::move(derived)]() mutable {
        if (!s->client || !s->current(g))
            return;
        // A half-size raster never replaces a full-resolution one, for example when a re-decode
        // starts with a full image on show. The return also skips its status text.
        if (!full && s->client->workingImages().haveFullRes)
            return;
        s->client->adoptDerived(std::move(derived), full, camera);
        s->client->setStatus(next);
    });
}

void RawDecodeStages::postFullFailure(
    const SharedPtr &s, uint64_t g, const QString &withRaster, const QString &withoutRaster)
{
    // The text is chosen when the action runs, not when the decode fails, so a half-size raster
    // adopted just before counts as a displayed image.
    post(s, g, [withRaster, withoutRaster](RawDecodeClient &client) {
        client.setStatus(client.workingImages().displayImage ? withRaster : withoutRaster);
    });
}

void RawDecodeStages::start(const QString &imagePath, const QString &source, bool usePreviewSource,
    bool denoise, bool hasDisplayImage)
{
    // The closures capture this local pointer instead of the object, which may be destroyed while
    // they wait in the queue.
    const SharedPtr s = m_shared;
    const uint64_t g = generation();
    // A flag left from the previous load would make runEmbeddedStage refuse this load's embedded
    // preview.
    if (s->client)
        s->client->workingImages().cachedPlaceholder = false;

    // This variant ignores usePreviewSource and denoise: it queues no cached render and runs
    // LibRaw with noise reduction off.
    if (s->engine == RawDecodeEngine::LibRaw) {
        if (!hasDisplayImage)
            m_decode([s, g, source] { runEmbeddedStage(s, g, source, 2048); });
        m_decode([s, g, source] { runLibRawStage(s, g, source); });
        return;
    }

    if (!usePreviewSource && !hasDisplayImage) {
        // Queued ahead of the embedded stage, so on the serial queue its hand-over is posted first
        // and sets cachedPlaceholder, which the later embedded preview respects. Without a render
        // it leaves quietly and the embedded JPEG fills the gap.
        m_decode([s, g, imagePath] {
            if (!s->current(g))
                return;
            const std::optional<QString> render = s->sources->cachedRenderPath(imagePath);
            if (!render)
                return;
            FQImage image = s->sources->decodeCachedRender(*render);
            if (!image)
                return;
            post(s, g, [image](RawDecodeClient &client) {
                RawWorkingImages &w = client.workingImages();
                if (w.displayImage)
                    return;
                w.embedded = image;
                w.embeddedLinear = false;
                w.cachedPlaceholder = true;
                // The placeholder's size is only a stand-by for a view that has none yet; known
                // dimensions are kept.
                if (w.imageWidth == 0) {
                    w.imageWidth = image->width();
                    w.imageHeight = image->height();
                }
                client.setNeedsRender();
            });
        });
    }
    if (!hasDisplayImage)
        m_decode([s, g, source] { runEmbeddedStage(s, g, source, 0); });
    m_decode([s, g, source, denoise] { runRawStage(s, g, source, denoise); });
}

void RawDecodeStages::runEmbeddedStage(
    const SharedPtr &s, uint64_t g, const QString &source, int maxLongEdge)
{
    if (!s->current(g))
        return;
    RawQuickPreview preview = s->sources->embeddedPreview(source, maxLongEdge);
    post(s, g, [preview](RawDecodeClient &client) {
        RawWorkingImages &w = client.workingImages();
        // A cached render already shown keeps its place (it is never set in the LibRaw variant).
        if (preview.image && !w.displayImage && !w.cachedPlaceholder) {
            w.embedded = preview.image;
            w.embeddedLinear = preview.linear;
            if (w.imageWidth == 0) {
                w.imageWidth = preview.image->width();
                w.imageHeight = preview.image->height();
            }
            // Only linear pixels go to the scopes; a preview holding encoded sRGB values is shown
            // but not measured.
            if (preview.linear)
                client.adoptScopeSource(preview.image);
        }
        client.setNeedsRender();
    });
}

// With denoise, a successful half-size decode commits the load to LibRaw: if the full size then
// fails, the half stays and the bridge is not tried. Only a failed half falls through to the
// bridge, which decodes without noise reduction.
void RawDecodeStages::runRawStage(const SharedPtr &s, uint64_t g, const QString &source, bool denoise)
{
    if (!s->current(g))
        return;
    postStatus(s, g, statusDevelopingPreview(s->engine));
    if (denoise) {
        if (std::optional<RawDecodedRaster> half = s->sources->rawFilterDecode(source, 0.5, true)) {
            postRaster(s, g, std::move(half), /*full=*/false);
            if (!s->current(g))
                return;
            if (std::optional<RawDecodedRaster> full = s->sources->rawFilterDecode(source, 1.0, true))
                postRaster(s, g, std::move(full), /*full=*/true);
            else
                postStatus(s, g, QStringLiteral("Full-res not available"));
            return;
        }
        rawEditLog(s->logClass,
            QStringLiteral("denoise: %1: LibRaw's processing failed on it; the raw bridge takes over")
                .arg(source));
    }
    if (std::optional<RawDecodedRaster> half = s->sources->rawBridgeDecode(source, true))
        postRaster(s, g, std::move(half), /*full=*/false);
    else
        postStatus(s, g, statusDevelopingFullRes(s->engine));
    // A running decode is not interrupted, so the generation is tested again before the costlier
    // full-size one.
    if (!s->current(g))
        return;
    std::optional<RawDecodedRaster> full = s->sources->rawBridgeDecode(source, false);
    // This fallback serves ordinary image files the bridge can't decode. For camera-raw extensions
    // it returns none, and the failure text follows.
    if (!full)
        full = s->sources->imageIODecode(source);
    if (full)
        postRaster(s, g, std::move(full), /*full=*/true);
    else
        postFullFailure(s, g, QStringLiteral("Full-res not available"),
            QStringLiteral("Unsupported format"));
}

void RawDecodeStages::runLibRawStage(const SharedPtr &s, uint64_t g, const QString &source)
{
    if (!s->current(g))
        return;
    postStatus(s, g, statusDevelopingPreview(s->engine));
    if (std::optional<RawDecodedRaster> half = s->sources->rawFilterDecode(source, 0.5, false))
        postRaster(s, g, std::move(half), /*full=*/false);
    else
        postStatus(s, g, statusDevelopingFullRes(s->engine));
    if (!s->current(g))
        return;
    std::optional<RawDecodedRaster> full = s->sources->rawFilterDecode(source, 1.0, false);
    if (!full)
        full = s->sources->imageIODecode(source);
    if (full)
        postRaster(s, g, std::move(full), /*full=*/true);
    else
        postFullFailure(s, g, QStringLiteral("Full-res not available (LibRaw engine)"),
            QStringLiteral("LibRaw engine: RAW not supported"));
}

} // namespace fq
