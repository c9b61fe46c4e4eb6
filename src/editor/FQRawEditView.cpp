// The raw editor view's core: lifecycle, loading, adoption, layout, colour depth, frames and
// status; see FQRawEditView.h.
#include "editor/FQRawEditView.h"

#include "develop/core/Geometry.h"
#include "editor/RawEditLog.h"
#include "platform/hooks/HookRegistry.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// Runs one image through a view's life: the constructor or loadURL sets the path, startDecoding
// reads the orientation and hands the job to the decode stages, and the stages return pictures
// through adoptDerived and adoptScopeSource. The framing lives in plain members for the main
// thread and as a locked copy in m_geometryBox for the decode queue, so publishGeometry has to
// follow a change of the members. Display changes end in setNeedsRender, which merges requests
// into one frame through the port.
const hookRegistry::Listed listedCachedRender { "FQRawEditView::cachedRenderResolver",
    FQRawEditView::cachedRenderResolver };

} // namespace

FQRawEditView::FQRawEditView(
    const QString &imagePath, const std::optional<QString> &previewSource, Options options)
    : m_engine(options.engine)
    , m_queues(options.queues ? *options.queues : RawEditQueues::makeDefault())
    , m_pluginHost(options.pluginHost ? options.pluginHost : RawPluginHost::standard())
    , m_token(std::make_shared<Token>(this))
    , m_url(imagePath)
    , m_previewSource(previewSource && !previewSource->isEmpty() ? previewSource : std::nullopt)
    , m_values(/*threePointCurve=*/options.engine == RawDecodeEngine::LibRaw)
    , m_camera([this] { setNeedsRender(); }, [this](const QString &line) { zoomLog(line); },
          m_queues.mainTimer)
    , m_profiles([this](const QString &line) { rawEditLog(className(), line); })
{
    // This variant decodes the image itself, so a preview path is dropped; loadURL keeps the same
    // rule.
    if (m_engine == RawDecodeEngine::LibRaw)
        m_previewSource = std::nullopt;
    std::shared_ptr<RawDecodeSources> sources = options.sources;
    if (!sources)
        sources = std::make_shared<DefaultRawDecodeSources>();
    // The callback captures the shared box, not the view, so the decode queue can read the framing
    // without touching the view's members.
    m_stages = std::make_unique<RawDecodeStages>(m_engine, std::move(sources), m_queues.decode,
        m_queues.main,
        [box = m_geometryBox] {
            std::lock_guard lock(box->mutex);
            return box->geometry;
        },
        className());
    m_stages->setClient(this);
    // startDecoding publishes again once the orientation is known, but with an empty path it
    // returns before that.
    publishGeometry();
    startDecoding();
}

FQRawEditView::~FQRawEditView()
{
    {
        // A host's plug-in render on a worker is handed this view: it ends before the view does.
        std::unique_lock renders(m_token->renders);
        // The exclusive lock is granted only when no render holds the shared one; from here on
        // WeakRef::lock() answers null.
        m_token->view.store(nullptr);
    }
    // Members are destroyed in reverse order of declaration, so without this reset the stages
    // would outlive m_images, which they reach through their client.
    m_stages.reset();
}

void FQRawEditView::setPort(RawEditPort *port)
{
    // Held without ownership: whoever owns the port must pass null here before destroying it.
    m_port = port;
}

RawEditPort &FQRawEditView::port() const
{
    // Stands in while no widget is attached, so callers need no null test, even during
    // construction.
    static RawEditPort detached;
    return m_port ? *m_port : detached;
}

QString FQRawEditView::className() const
{
    return isPlatformVariant() ? QStringLiteral("FQPlatformRawEditView")
                               : QStringLiteral("FQRawEditView");
}

FQRawEditView *FQRawEditView::WeakRef::lock() const
{
    // The answer does not keep the view alive. On the main thread that is enough; a worker must
    // also hold the token's renders lock shared while it uses the pointer.
    const std::shared_ptr<Token> token = m_token.lock();
    return token ? token->view.load() : nullptr;
}

FQRawEditView::WeakRef FQRawEditView::weakRef() const
{
    WeakRef ref;
    ref.m_token = m_token;
    return ref;
}

// --- Loading -------------------------------------------------------------------------------------

void FQRawEditView::loadURL(const QString &imagePath, const std::optional<QString> &previewSource)
{
    if (imagePath.isEmpty())
        return;
    if (m_saving) {
        setStatus(QStringLiteral("Saving…"));
        return;
    }
    // Only the image path is compared, so the same image with a different preview source is
    // ignored too.
    if (imagePath == m_url)
        return;
    m_previewSource = isPlatformVariant() || !previewSource || previewSource->isEmpty()
        ? std::nullopt
        : previewSource;
    // Comes before the state is replaced, so that work in flight for the old image counts as stale
    // and cannot publish into the new one.
    m_stages->bumpGeneration();
    m_url = imagePath;
    resetForLoad();
    setStatus(QStringLiteral("Opening…"));
    startDecoding();
}

void FQRawEditView::resetForLoad()
{
    const bool hadScope = m_scopeSlotEnabled;
    m_images = RawWorkingImages();
    if (hadScope)
        fqHostDeliverScopeHistogram(QByteArray(), 0);
    m_camera.cancelAnimation();
    m_camera.reset();
    m_values.resetDevelop();
    // Set apart from resetDevelop because startDecoding passes this value on to the stages.
    m_values.denoise = false;
    m_straightenDeg = 0;
    m_cropL = m_cropT = 0;
    m_cropR = m_cropB = 1;
    m_dragCrop = RawCrop();
    m_cropMode = false;
    m_cropHandle = -1;
    m_cropRotating = m_cropRotHold = false;
    m_cropRotDelta = 0;
    m_straightenMode = m_lineActive = false;
    m_saveProgress = -1;
    resetInteractionForLoad();
    resetPluginSelection();
    // Publishes the full frame with the old image's orientation; startDecoding publishes again
    // when it has read the new one.
    publishGeometry();
    notifyToolChanged();
}

void FQRawEditView::startDecoding()
{
    const QString source = m_previewSource ? *m_previewSource : m_url;
    if (source.isEmpty()) {
        setStatus(QStringLiteral("Invalid file"));
        return;
    }
    // Cached levels are stored upright (written with orientation 1), so a preview source is
    // shown as it is; only the image's own decode takes the sidecar's orientation.
    m_xmpOrientation = m_previewSource ? 1 : FQQueryOrientation(m_url.toUtf8().constData());
    // Must precede start(), whose work reads the framing from the box.
    publishGeometry();
    m_stages->start(m_url, source, m_previewSource.has_value(), m_values.denoise,
        m_images.displayImage != nullptr);
}

// --- Adoption ------------------------------------------------------------------------------------

RawGeometry FQRawEditView::geometry() const
{
    return { m_xmpOrientation, m_straightenDeg, m_cropL, m_cropT, m_cropR, m_cropB };
}

void FQRawEditView::publishGeometry()
{
    std::lock_guard lock(m_geometryBox->mutex);
    m_geometryBox->geometry = geometry();
}

void FQRawEditView::adoptDerived(RawDerivedImages derived, bool full, const QString &cameraLine)
{
    // A failed derivation changes nothing: the picture already shown stays.
    if (!derived.raster)
        return;
    RawWorkingImages &w = m_images;
    w.imageWidth = derived.width;
    w.imageHeight = derived.height;
    // A single space counts as no camera line, so it does not overwrite one already known.
    if (!cameraLine.isEmpty() && cameraLine != QStringLiteral(" "))
        w.cameraLine = cameraLine;
    if (full)
        w.fullOriginal = derived.original;
    if (full) {
        w.fullRaster = derived.raster;
        w.haveFullRes = true;
    }
    // Shown even if the framing has changed meanwhile; for a full result the check below then
    // derives it again. A result that is not full leaves fullOriginal, fullRaster and haveFullRes
    // as they were.
    w.displayImage = derived.display;
    w.embedded = nullptr;
    w.cachedPlaceholder = false;
    w.scopeSource = derived.scopeSource;
    w.highlightMask = derived.highlightMask;
    // Framing changed while the raster was derived: derive it again from the original.
    if (full && derived.geometry != geometry())
        rederiveWorkingImages();
    scheduleScopeUpdate();
    setNeedsRender();
}

void FQRawEditView::adoptScopeSource(const FQImage &image)
{
    if (!image)
        return;
    m_images.scopeSource = FQDownscaleImage(image, kRawScopeLongEdge);
    // Made from the reduced copy just stored, so the two assignments must keep this order.
    m_images.highlightMask = FQMakeHighlightMask(m_images.scopeSource);
    scheduleScopeUpdate();
}

// --- Layout --------------------------------------------------------------------------------------

FQRawLayoutOptions FQRawEditView::layoutOptions() const
{
    FQRawLayoutOptions o;
    o.scopeSlotShown = m_scopeSlotEnabled;
    // The LibRaw variant keeps the default footer, action and row options, whatever the setters
    // stored.
    if (!isPlatformVariant()) {
        o.footerHidden = m_saveFooterHidden;
        o.hostPrimaryAction = fqHostPrimaryActionTitle().has_value();
        o.rowsHidden = m_panelRowsHidden;
    }
    return o;
}

FQRawLayout FQRawEditView::currentLayout() const
{
    return FQComputeRawLayout(
        float(port().pointWidth()), float(port().pointHeight()), m_panelScroll, layoutOptions());
}

void FQRawEditView::clampPanelScroll()
{
    m_panelScroll = FQClampPanelScroll(
        float(port().pointWidth()), float(port().pointHeight()), m_panelScroll, layoutOptions());
}

void FQRawEditView::setPanelScroll(float scroll)
{
    m_panelScroll = scroll;
    clampPanelScroll();
}

void FQRawEditView::viewSizeChanged()
{
    clampPanelScroll();
    // During a live resize the frame is drawn at once, past the coalescing; setLiveResize(false)
    // then asks for an ordinary one.
    if (m_inLiveResize)
        port().renderNow();
    else
        setNeedsRender();
    fqHostScopeFrameChanged();
}

void FQRawEditView::setLiveResize(bool active)
{
    m_inLiveResize = active;
    if (!active)
        setNeedsRender();
}

void FQRawEditView::setSaveFooterHidden(bool hidden)
{
    if (hidden == m_saveFooterHidden)
        return;
    m_saveFooterHidden = hidden;
    setNeedsRender();
}

void FQRawEditView::setPanelRowsHidden(bool hidden)
{
    if (hidden == m_panelRowsHidden)
        return;
    m_panelRowsHidden = hidden;
    setNeedsRender();
}

double FQRawEditView::backingScale() const
{
    const double s = port().backingScale();
    return s > 0 ? s : 2.0;
}

FQRect FQRawEditView::panelViewportFrame() const
{
    const FQRect r = currentLayout().panelViewport;
    // The result reuses FQRect's four fields as left, top, width, height. Edges 10, 20, 110, 70
    // give { 10, 20, 100, 50 }, so width() or isEmpty() on the result would mislead.
    return r.isEmpty() ? FQRect() : FQRect { r.left, r.top, r.width(), r.height() };
}

FQRect FQRawEditView::curveFrame() const
{
    const FQRect r = currentLayout().curveFrame;
    return r.isEmpty() ? FQRect() : FQRect { r.left, r.top, r.width(), r.height() };
}

// --- Colour depth --------------------------------------------------------------------------------

void FQRawEditView::applyColorDepth()
{
    // Deep colour is a half-float framebuffer the surface draws into; extended range needs it.
    m_deepColorActive = m_deepColorRequested;
    // The requested headroom is kept while deep colour is off, so extended range returns when deep
    // colour does.
    m_edrActive = m_deepColorActive && m_edrHeadroomRequested > 1;
}

void FQRawEditView::setDeepColorEnabled(bool enabled)
{
    if (enabled == m_deepColorRequested)
        return;
    m_deepColorRequested = enabled;
    const bool wasActive = m_deepColorActive;
    applyColorDepth();
    if (wasActive != m_deepColorActive)
        rawEditLog(className(),
            QStringLiteral("deep colour %1")
                .arg(m_deepColorActive ? QStringLiteral("ON (RGBA16Float / extended sRGB)")
                                       : QStringLiteral("OFF (BGRA8 / sRGB)")));
    setNeedsRender();
}

void FQRawEditView::setEDRTargetHeadroom(double headroom)
{
    // NaN and infinity become 1, 0.5 becomes 1 and 100 becomes 64.
    const float h = float(std::clamp(std::isfinite(headroom) ? headroom : 1.0, 1.0, 64.0));
    // Compared with the last accepted value, so small steps add up: from 2.0, 2.005 is ignored but
    // 2.012 is taken.
    if (std::fabs(h - m_edrHeadroomRequested) < 0.01f)
        return;
    m_edrHeadroomRequested = h;
    const bool wasActive = m_edrActive;
    applyColorDepth();
    if (wasActive != m_edrActive)
        rawEditLog(className(),
            QStringLiteral("EDR %1").arg(m_edrActive ? QStringLiteral("ON") : QStringLiteral("OFF")));
    setNeedsRender();
}

void FQRawEditView::deepColorSurfaceFailed()
{
    if (!m_deepColorActive)
        return;
    rawEditLog(className(), QStringLiteral("F16 drawable wrap failed — reverting to 8-bit"));
    // Clearing the request as well lets a later setDeepColorEnabled(true) count as a change and
    // try again.
    m_deepColorRequested = false;
    applyColorDepth();
    setNeedsRender();
}

// --- Frames and status ---------------------------------------------------------------------------

void FQRawEditView::setNeedsRender()
{
    // The flag stays set until frameWillRender() clears it, so a widget that skips that call gets
    // no further frames scheduled.
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    port().scheduleFrame();
}

void FQRawEditView::setStatus(const QString &text)
{
    m_status = text;
    // Counts every call, even with the same text, so an older timer cannot clear a newer status.
    ++m_statusToken;
    setNeedsRender();
}

void FQRawEditView::showTransientStatus(const QString &text)
{
    if (m_saving)
        return;
    setStatus(text);
    // Read after setStatus has raised it. If this status got 7 and another makes it 8 within the
    // 1.4 s, the timer finds 8 and leaves the text alone.
    const uint64_t token = m_statusToken;
    m_queues.mainAfter(std::chrono::milliseconds(1400), [ref = weakRef(), token] {
        FQRawEditView *view = ref.lock();
        if (!view || view->m_statusToken != token)
            return;
        view->m_status.clear();
        view->setNeedsRender();
    });
}

// --- Sidecar drops -------------------------------------------------------------------------------

std::optional<QString> FQRawEditView::droppedSidecar(const QStringList &paths) const
{
    for (const QString &path : paths) {
        // Takes what follows the last dot, so "a.cr2.XMP" gives "xmp" and matches.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QLatin1String("xmp") || suffix == QLatin1String("acr"))
            return path;
    }
    return std::nullopt;
}

bool FQRawEditView::performSidecarDrop(const QStringList &paths)
{
    const std::optional<QString> sidecar = droppedSidecar(paths);
    // droppedSidecar looks at the paths alone, so the callback is tested here; false tells the
    // caller the drop was not taken.
    if (!sidecar || !callbacks.onXMPFileDropped)
        return false;
    callbacks.onXMPFileDropped(*sidecar);
    return true;
}

} // namespace fq
