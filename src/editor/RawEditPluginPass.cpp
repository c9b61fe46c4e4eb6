// The editor view's plug-in pass: the chosen plug-in applied after the develop, as 480-pixel
// drafts while a control moves and 1600-pixel bakes 0.6 s after it settles, keyed by a signature
// of everything that decides its result so an unchanged state never renders twice; and developed
// snapshots at a requested size.
#include "editor/FQRawEditView.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/Geometry.h"
#include "develop/core/HalfFloat.h"
#include "editor/RawEditLog.h"

#include <QtGui/QColorSpace>

#include <atomic>
#include <chrono>
#include <mutex>

namespace fq {

namespace {

// Target long edges in pixels. The edge is also part of the bake signature, so a draft is not
// mistaken for the full bake of the same state.
constexpr float kDraftEdge = 480;
constexpr float kFullEdge = 1600;

// Scaled copies of the full raster, one for drafts and one for full bakes, shared by the views of
// one variant; the scaling itself runs outside the lock.
struct ScaledSourceCache {
    std::mutex mutex;
    // A scaled copy is reused only if both the raster's identifier and the edge match. Entry 0
    // takes drafts and entry 1 full bakes, so switching between them while a control moves and
    // settles does not push either copy out.
    struct Slot {
        uint32_t id = 0;
        float edge = 0;
        FQImage image;
    } entries[2];
    std::atomic<uint32_t> bakes { 0 };
};

// The caches are static and outlive the views, which lets a queued bake hold a plain reference to
// one.
ScaledSourceCache &scaledSourceCache(bool platformVariant)
{
    static ScaledSourceCache caches[2];
    return caches[platformVariant ? 1 : 0];
}

uint32_t imageID(const FQImage &image)
{
    return FQImageIdentifier(image.get(), image);
}

// Missing baked parameters count as an empty map, because a finished bake stores an empty map as
// nullopt.
bool sameParams(const QVariantMap &params, const std::optional<QVariantMap> &baked)
{
    if (!baked)
        return params.isEmpty();
    return params == *baked;
}

// Moves the mark to now, so calls in a row each time just the stage since the last one.
double millisecondsSince(Clock::TimePoint &mark)
{
    const Clock::TimePoint now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
}

} // namespace

// Leaves busy and dirty alone: a bake still running must come back to clear them. Its result is
// dropped there, since the identifier no longer matches.
void FQRawEditView::resetPluginSelection()
{
    m_ofx.identifier = m_ofx.label = std::nullopt;
    m_ofx.params.clear();
    m_ofx.bakeSignature = std::nullopt;
    m_ofx.bakeParams = std::nullopt;
    m_ofx.image = nullptr;
    m_ofx.enabled = true;
    m_ofx.interactive = false;
}

void FQRawEditView::setOFXEnabled(bool enabled)
{
    if (enabled == m_ofx.enabled)
        return;
    m_ofx.enabled = enabled;
    m_ofx.interactive = false;
    ++m_ofx.settleSeq;
    setNeedsRender();
    scheduleOFXUpdate();
}

// Switching off keeps the baked image and its signature, so switching on again with nothing else
// changed finds the bake still valid. Unlike setOFXEnabled, this leaves a pending settle timer in
// force.
void FQRawEditView::setOFXEnabledByUser()
{
    m_ofx.enabled = !m_ofx.enabled;
    setNeedsRender();
    scheduleOFXUpdate();
}

// Raising settleSeq makes a timer started by ofxTouchInteractive ineffective, so the caller
// decides when the interaction ends. Unchanged parameters still go on to scheduleOFXUpdate when
// interactive flips, because the final false has to replace the draft with a full bake.
void FQRawEditView::setOFXParams(const QVariantMap &params, bool interactive)
{
    const bool unchanged = params == m_ofx.params;
    const bool wasInteractive = m_ofx.interactive;
    m_ofx.interactive = interactive;
    ++m_ofx.settleSeq;
    if (unchanged && wasInteractive == interactive)
        return;
    if (!unchanged) {
        m_ofx.params = params;
        setNeedsRender();
    }
    scheduleOFXUpdate();
}

// An empty identifier means no plug-in. Choosing the current one again updates at most the label
// and keeps the bake and the live instance.
void FQRawEditView::setOFXPluginIdentifier(
    const std::optional<QString> &identifierIn, const std::optional<QString> &label)
{
    const std::optional<QString> identifier
        = identifierIn && !identifierIn->isEmpty() ? identifierIn : std::nullopt;
    if (identifier == m_ofx.identifier) {
        if (label)
            m_ofx.label = label;
        return;
    }
    // The old instance is destroyed by its identifier, so this has to happen before the new one is
    // stored.
    if (m_ofx.identifier)
        m_pluginHost->destroyLiveInstance(*m_ofx.identifier);
    m_ofx.identifier = identifier;
    if (identifier && !m_pluginHost->discoveredIdentifiers().isEmpty()) {
        // The live instance starts in a later main-queue task. By then the view may be gone or
        // another plug-in chosen, so both are checked again.
        m_queues.main([ref = weakRef(), id = *identifier] {
            FQRawEditView *view = ref.lock();
            if (!view || view->m_ofx.identifier != id)
                return;
            if (std::optional<QString> error
                = view->m_pluginHost->beginLiveInstance(id, view->m_ofx.params))
                rawEditLog(view->className(),
                    QStringLiteral("[OFX] live instance '%1': %2").arg(id, *error));
        });
    }
    m_ofx.label = label;
    // The image shows the previous plug-in's result, so it goes together with the signature and
    // parameters that vouch for it.
    m_ofx.image = nullptr;
    m_ofx.bakeSignature = std::nullopt;
    m_ofx.bakeParams = std::nullopt;
    m_ofx.enabled = true;
    m_ofx.interactive = false;
    ++m_ofx.settleSeq;
    setNeedsRender();
    scheduleOFXUpdate();
}

// Marks the state as moving, so updates scheduled from now on are drafts, and restarts the wait.
// For touches at 0, 200 and 500 ms, the timers at 600 and 800 ms find a newer settleSeq and do
// nothing; the one at 1100 ms asks for the full bake.
void FQRawEditView::ofxTouchInteractive()
{
    if (!m_ofx.identifier || !m_ofx.enabled)
        return;
    m_ofx.interactive = true;
    const uint64_t seq = ++m_ofx.settleSeq;
    m_queues.mainAfter(std::chrono::milliseconds(600), [ref = weakRef(), seq] {
        FQRawEditView *view = ref.lock();
        if (!view || view->m_ofx.settleSeq != seq || !view->m_ofx.interactive)
            return;
        view->m_ofx.interactive = false;
        view->scheduleOFXUpdate();
    });
}

// Ends the interaction without waiting for the timer; the raised settleSeq makes that timer do
// nothing when it fires.
void FQRawEditView::settleOFXInteraction()
{
    if (!m_ofx.interactive)
        return;
    m_ofx.interactive = false;
    ++m_ofx.settleSeq;
    scheduleOFXUpdate();
}

// A new setting that changes the developed pixels has to be added here, or an outdated bake would
// pass as current. Plug-in parameters are not included; scheduleOFXUpdate compares them through
// sameParams. Images enter by identifier, and adjust values with six significant digits, so
// 0.12345678 and 0.12345679 both read 0.123457 and count as equal.
QString FQRawEditView::ofxBakeSignature(float edge, uint64_t generation)
{
    QString s;
    s.reserve(320);
    for (float v : m_values.adjust())
        s += QString::asprintf("%.6g,", double(v));
    s += QString::asprintf("|f%d%d%d%d%d%d", int(m_values.preserveColors),
        int(m_values.preserveHighlights), int(m_values.printSimulation),
        int(m_values.cmykSimulation), int(m_values.curveOn()), int(m_ofx.enabled));
    s += QString::asprintf("%d", int(m_values.lutEnabled));
    s += QString::asprintf("%d%d", int(m_values.wheelsEnabled), int(m_values.hslEnabled));
    s += QString::asprintf("|p%.6g,%.6g", double(m_values.printL0()), double(m_values.printL1()));
    s += QString::asprintf("|c%u|l%u|ls%d|ld%d", imageID(m_values.curveLUT()),
        imageID(m_values.lutImage()), m_values.lutSize(), m_values.lutDomain());
    s += QStringLiteral("|w");
    for (double v : m_values.colorWheelsValues())
        s += QString::asprintf("%.4g,", v);
    s += QString::asprintf("|h%u", imageID(m_values.hslLUT()));
    s += QString::asprintf("|r%u|g%llu|e%.0f|i", imageID(m_images.fullRaster),
        (unsigned long long)generation, double(edge));
    s += m_ofx.identifier.value_or(QString());
    return s;
}

// Takes a copy of the state on the main queue, bakes on the plug-in queue and hands the result
// back to the main queue. The bake works on these copies alone, because the view may change or go
// away meanwhile; the weak reference is resolved only back on the main queue.
void FQRawEditView::scheduleOFXUpdate()
{
    if (!m_ofx.enabled || !m_ofx.identifier || !m_images.fullRaster)
        return;
    const FQAdjustValues values = capturedAdjustValues();
    const uint64_t generation = decodeGeneration();
    const QString identifier = *m_ofx.identifier;
    const QVariantMap params = m_ofx.params;
    const bool preserveHighlights = m_values.preserveHighlights;
    const FQOFXRenderBlock render = isPlatformVariant()
        ? FQOFXRenderBlock([host = m_pluginHost](const QString &id, std::vector<float> &frame, int32_t w,
                               int32_t h, const QVariantMap &p) { return host->renderPlugin(id, frame, w, h, p); })
        : fqHostOFXRenderBlock();
    const float edge = m_ofx.interactive ? kDraftEdge : kFullEdge;
    const QString signature = ofxBakeSignature(edge, generation);
    if (m_ofx.image && m_ofx.bakeSignature == signature && sameParams(params, m_ofx.bakeParams))
        return;
    // One bake runs at a time for a view, and requests that arrive during it merge into one flag.
    // Ten slider steps during a bake cause a single further bake, with the values current when the
    // first one ends.
    if (m_ofx.busy) {
        m_ofx.dirty = true;
        return;
    }
    m_ofx.busy = true;
    const FQImage raster = m_images.fullRaster;
    const WeakRef ref = weakRef();
    const RawExecutor main = m_queues.main;
    const QString logClass = className();
    ScaledSourceCache &cache = scaledSourceCache(isPlatformVariant());
    m_queues.ofx([=, &cache] {
        Clock::TimePoint mark = Clock::now();
        const uint32_t rasterID = imageID(raster);
        const int slot = edge < kFullEdge ? 0 : 1;
        FQImage scaled;
        {
            std::lock_guard lock(cache.mutex);
            for (const auto &s : cache.entries)
                if (s.id == rasterID && s.edge == edge && s.image)
                    scaled = s.image;
        }
        if (!scaled) {
            scaled = FQDownscaleImage(raster, int64_t(edge));
            // A failed downscale is not stored, so the next bake tries again.
            if (scaled) {
                std::lock_guard lock(cache.mutex);
                cache.entries[slot] = { rasterID, edge, scaled };
            }
        }
        const double scaleMs = millisecondsSince(mark);
        FQImage result;
        DevelopedPixels halves;
        int32_t w = 0, h = 0;
        if (scaled && FQDevelopToHalfPixelsInBands(scaled, values, preserveHighlights, halves, w, h)
            && w >= 1) {
            const double developMs = millisecondsSince(mark);
            std::vector<float> floats(std::size_t(w) * std::size_t(h) * 4);
            // The rows are flipped for the plug-in and flipped again when converted back, so the
            // result has the same row order as the develop.
            FQHalfToFloatRowsFlipped(halves.data(), w, h, floats.data());
            const double floatMs = millisecondsSince(mark);
            // The frame is this bake's alone: it is handed over, and comes back as the output.
            const std::optional<QString> error = render(identifier, floats, w, h, params);
            const double pluginMs = millisecondsSince(mark);
            const uint32_t number = ++cache.bakes;
            rawEditLog(logClass,
                QString::asprintf("[OFX] bake #%u %dx%d (%s): scale %.0f + develop %.0f (%s) + "
                                  "tofloat %.0f + plugin %.0f ms",
                    number, w, h, edge < kFullEdge ? "draft" : "full", scaleMs, developMs, "cpu",
                    floatMs, pluginMs)
                    + (error ? QStringLiteral(" FAILED") : QString()));
            // After an error the result stays null: the view keeps its earlier image and
            // signature, and the next update for this state tries again.
            if (error) {
                rawEditLog(logClass, QStringLiteral("[OFX] render '%1' fallita: %2").arg(identifier, *error));
            } else if (auto image = HalfImage::create(w, h)) {
                FQFloatToHalfRowsFlipped(floats.data(), w, h, image->mutableRow(0));
                result = image;
            }
        }
        main([=] {
            FQRawEditView *view = ref.lock();
            if (!view)
                return;
            // Cleared whether or not there is a result; left set, it would stop every later bake
            // of this view.
            view->m_ofx.busy = false;
            // A result for another plug-in or an earlier decode is dropped. One whose slider
            // values have moved on is still shown, but it is stored with its own signature, so the
            // next update sees the difference and bakes again.
            if (result && view->m_ofx.identifier == identifier
                && view->decodeGeneration() == generation) {
                view->m_ofx.image = result;
                view->m_ofx.bakeSignature = signature;
                view->m_ofx.bakeParams = params.isEmpty() ? std::nullopt : std::optional(params);
                view->setNeedsRender();
            }
            if (view->m_ofx.dirty) {
                // Cleared before the new request, so that changes arriving during the next bake
                // can set it again.
                view->m_ofx.dirty = false;
                view->scheduleOFXUpdate();
            }
        });
    });
}

// The completion is called once: immediately with a null image if there is no raster or the size
// is not positive, otherwise later on the main queue, with a null image if scaling or developing
// failed. The view's baked image and its busy flag are not involved.
void FQRawEditView::developedSnapshot(int longEdge, std::function<void(const QImage &)> completion)
{
    if (!completion)
        return;
    if (longEdge <= 0 || !m_images.fullRaster) {
        completion(QImage());
        return;
    }
    const FQAdjustValues values = capturedAdjustValues();
    const bool preserveHighlights = m_values.preserveHighlights;
    const std::optional<QString> identifier = m_ofx.enabled ? m_ofx.identifier : std::nullopt;
    const QVariantMap params = m_ofx.enabled ? m_ofx.params : QVariantMap();
    const FQImage raster = m_images.fullRaster;
    const std::shared_ptr<RawPluginHost> host = m_pluginHost;
    const RawExecutor main = m_queues.main;
    const QString logClass = className();
    m_queues.ofx([=] {
        QImage image;
        const FQImage scaled = FQDownscaleImage(raster, longEdge);
        DevelopedPixels halves;
        int32_t w = 0, h = 0;
        if (scaled && FQDevelopToHalfPixelsInBands(scaled, values, preserveHighlights, halves, w, h)
            && w > 0 && h > 0) {
            // Four bytes per pixel leave no padding at the row ends, so the converters can fill
            // bits() as one continuous block.
            image = QImage(w, h, QImage::Format_RGBA8888);
            bool filled = false;
            if (identifier) {
                std::vector<float> floats(std::size_t(w) * std::size_t(h) * 4);
                FQHalfToFloatRowsFlipped(halves.data(), w, h, floats.data());
                if (std::optional<QString> error = host->renderPlugin(*identifier, floats, w, h, params))
                    rawEditLog(logClass, QStringLiteral("[OFX] preset thumbnail render '%1' fallita: %2")
                            .arg(*identifier, *error));
                else {
                    FQFloatToRGBA8DitheredFlipped(floats.data(), w, h, image.bits());
                    filled = true;
                }
            }
            // Reached without an enabled plug-in and after a plug-in error: the snapshot then
            // shows the plain develop, taken from halves, which the plug-in's float copy left
            // untouched.
            if (!filled)
                FQHalfToRGBA8Dithered(halves.data(), std::size_t(w) * std::size_t(h), image.bits(), w);
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        }
        main([completion, image] { completion(image); });
    });
}

} // namespace fq
