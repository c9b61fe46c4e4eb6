// The raw editor view's core: the state and behaviour of one editor surface, independent of the
// toolkit that shows it. It opens an image in stages, keeps its develop state, camera, tools,
// profiles, scopes and plug-in pass, and talks to its owner through callbacks or a host. A thin
// widget (FQRawEditWidget) forwards events to it and draws what its snapshot says.
//
// Main thread only, except where an operation says otherwise. Background work runs on the view's
// queues with the decode generation it started with and publishes on the main queue only while
// that generation is current; it holds the view weakly.
#pragma once

#include "editor/FQCameraRawHost.h"
#include "editor/FQRawLayout.h"
#include "editor/RawDecodeStages.h"
#include "editor/RawDevelopValues.h"
#include "editor/RawEditEnvironment.h"
#include "editor/RawWorkingImages.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

struct FQRawEditViewOptions {
    // Bridge: the program's own editor; LibRaw: the variant on LibRaw's own processing.
    RawDecodeEngine engine = RawDecodeEngine::Bridge;
    std::shared_ptr<RawDecodeSources> sources; // default: the program's
    std::optional<RawEditQueues> queues; // default: the platform's dispatch queues
};

class FQRawEditView : public RawDecodeClient
{
public:
    // Image path -> path of a cached render of it, or none.
    using CachedRenderResolver = std::optional<QString>(const QString &imagePath);

    // Set once at launch.
    static void setCachedRenderResolver(std::function<CachedRenderResolver> resolver)
    {
        cachedRenderResolver.set(std::move(resolver));
    }
    // The resolver's answer; none without a resolver.
    static std::optional<QString> cachedRenderURL(const QString &imagePath)
    {
        const auto *resolver = cachedRenderResolver.get();
        return resolver ? (*resolver)(imagePath) : std::nullopt;
    }
    static inline LaunchHook<CachedRenderResolver> cachedRenderResolver;

    using Options = FQRawEditViewOptions;

    // Starts decoding at once, before the view is shown. previewSource, when given, is decoded in
    // place of the image (offline editing from a cached render).
    FQRawEditView(const QString &imagePath, const std::optional<QString> &previewSource = {},
        Options options = {});
    ~FQRawEditView() override;
    FQRawEditView(const FQRawEditView &) = delete;
    FQRawEditView &operator=(const FQRawEditView &) = delete;

    // The widget that shows the view; none until one attaches.
    void setPort(RawEditPort *port);
    RawEditPort &port() const;

    // The log tag: "FQRawEditView", or "FQPlatformRawEditView" for the LibRaw variant.
    QString className() const;
    bool isPlatformVariant() const { return m_engine == RawDecodeEngine::LibRaw; }

    // --- Loading ---------------------------------------------------------------------------------
    const QString &url() const { return m_url; }
    const std::optional<QString> &previewSourceURL() const { return m_previewSource; }
    // Another image in the same view; ignored for the image already loaded, refused while saving.
    void loadURL(const QString &imagePath, const std::optional<QString> &previewSource = {});
    void startDecoding();
    uint64_t decodeGeneration() const { return m_stages->generation(); }
    RawDecodeStages &stages() { return *m_stages; }
    int xmpOrientation() const { return m_xmpOrientation; }

    // --- Pictures (RawDecodeClient) --------------------------------------------------------------
    RawWorkingImages &workingImages() override { return m_images; }
    const RawWorkingImages &images() const { return m_images; }
    void adoptDerived(RawDerivedImages derived, bool full, const QString &cameraLine) override;
    void adoptScopeSource(const FQImage &image) override;
    // The current framing (orientation, straighten, crop).
    RawGeometry geometry() const;

    // --- Layout and panel options ----------------------------------------------------------------
    FQRawLayout currentLayout() const;
    FQRawLayoutOptions layoutOptions() const;
    void clampPanelScroll();
    float panelScroll() const { return m_panelScroll; }
    void setPanelScroll(float scroll);
    // The size or backing scale changed.
    void viewSizeChanged();
    void setLiveResize(bool active);
    bool saveFooterHidden() const { return m_saveFooterHidden; }
    void setSaveFooterHidden(bool hidden);
    bool panelRowsHidden() const { return m_panelRowsHidden; }
    void setPanelRowsHidden(bool hidden);
    double backingScale() const;

    // --- Colour depth ----------------------------------------------------------------------------
    void setDeepColorEnabled(bool enabled);
    bool isDeepColorRequested() const { return m_deepColorRequested; }
    bool isDeepColorActive() const { return m_deepColorActive; }
    void setEDRTargetHeadroom(double headroom);
    bool isEDRActive() const { return m_edrActive; }
    float effectiveEDRHeadroom() const { return m_edrActive ? m_edrHeadroomRequested : 1.0f; }
    // The surface could not draw half floats: deep colour goes off until asked for again.
    void deepColorSurfaceFailed();

    // --- Frames ----------------------------------------------------------------------------------
    // Asks for one frame; any number of calls before it is drawn give one frame.
    void setNeedsRender() override;
    // The widget is about to draw the requested frame.
    void frameWillRender() { m_renderScheduled = false; }
    bool renderScheduled() const { return m_renderScheduled; }

    // --- Status ----------------------------------------------------------------------------------
    void setStatus(const QString &text) override;
    const QString &status() const { return m_status; }
    uint64_t statusToken() const { return m_statusToken; }
    // A status that clears itself after 1.4 s unless replaced; ignored while saving.
    void showTransientStatus(const QString &text);
    bool isSaving() const { return m_saving; }

    // --- Develop values --------------------------------------------------------------------------
    RawDevelopValues &values() { return m_values; }
    const RawDevelopValues &values() const { return m_values; }
    std::array<float, 12> adjustmentValues() const { return m_values.adjust(); }
    void setAdjustmentValues(const std::vector<double> &values);
    void resetAllDevelop();
    // A user edit: clears the applied preset, settles the plug-in pass, tells the owner.
    void notifyAdjustmentsChanged();
    void setPreserveHighlights(bool on);
    void setPreserveColors(bool on);
    void setPrintSimulation(bool on);
    void setCMYKSimulation(bool on);
    void setDenoise(bool on);
    std::optional<QString> appliedPresetName() const { return m_values.presetName(); }
    void setAppliedPresetName(const std::optional<QString> &name);
    void setToneCurvePoints(const float *xy, int count);
    int getToneCurvePoints(float *xy, int capacity) const
    {
        return m_values.getToneCurvePoints(xy, capacity);
    }
    void setLUTDomain(int domain);
    void setLUTEnabled(bool on);
    // The LUT as stored, its display name and the file to load (a regular ".cube" file).
    void setLUTPath(const std::optional<QString> &path, const std::optional<QString> &name,
        const std::optional<QString> &resolvedPath);
    void ensurePrintSimBounds() { m_values.ensurePrintSimBounds(m_images.scopeSource); }
    void ensureDesatWhiteMax() { m_values.ensureDesatWhiteMax(m_images.scopeSource); }
    std::array<double, 2> cameraWBMarkerUV() const { return m_values.cameraWBMarkerUV(); }
    // (left, top, width, height) of the layout's viewport and curve frame; zero when empty.
    FQRect panelViewportFrame() const;
    FQRect curveFrame() const;
    // Colour wheels and HSL curves as the window's palettes read and write them.
    std::vector<double> colorWheelsValues() const { return m_values.colorWheelsValues(); }
    void setColorWheelsValues(const std::vector<double> &values);
    std::vector<double> hslCurvePoints() const;
    void setHSLCurvePoints(const std::vector<double> &values);
    void setWheelsEnabled(bool on);
    void setHslEnabled(bool on);

    // The develop inputs of the preview (with the separation-debug plate) and of everything
    // developed off the view (without it).
    FQAdjustValues previewAdjustValues();
    FQAdjustValues capturedAdjustValues();

    // --- Scopes and plug-in pass ------------------------------------------------------------------
    bool scopeSlotEnabled() const { return m_scopeSlotEnabled; }
    void setScopeSlotEnabled(bool enabled);
    // The scope slot as (left, top, width, height) while it is shown; zero otherwise.
    FQRect scopeFrame() const;
    void scheduleScopeUpdate();
    void scheduleOFXUpdate();
    void ofxTouchInteractive();
    // The end of a gesture: the plug-in pass leaves its interactive drafts.
    void settleOFXInteraction();

    // --- Owner -----------------------------------------------------------------------------------
    RawEditCallbacks callbacks;
    void setHost(std::weak_ptr<FQCameraRawHost> host) { m_host = std::move(host); }
    std::shared_ptr<FQCameraRawHost> host() const { return m_host.lock(); }
    bool fqHostClose();
    bool fqHostCanNavigate() const;
    void fqHostNavigate(int64_t step);
    void fqHostAdjustmentsChanged();
    void fqHostOpenColorWheels();
    void fqHostOpenHSLCurves();
    void fqHostChoosePreset();
    void fqHostChooseLUT();
    void fqHostChooseOFX();
    bool fqHostOpenOFXParams();
    void fqHostCurveFrameChanged();
    void fqHostScopeFrameChanged();
    std::optional<QString> fqHostPrimaryActionTitle() const;
    bool fqHostPrimaryAction();
    void fqHostToolChanged(const QString &tool);
    bool fqHostWantsScopeHistogram() const;
    bool fqHostWantsCurveHistograms() const;
    void fqHostDeliverScopeHistogram(const QByteArray &data, int64_t count);
    void fqHostDeliverCurveHistograms(const FQHistogram64 &before, const FQHistogram64 &after);
    // The plug-in render call: the host's when it renders, else the plug-in host's.
    FQOFXRenderBlock fqHostOFXRenderBlock() const;

    // Sidecar drops: the first path whose extension is "xmp" or "acr" (any case), when a drop
    // callback is set.
    std::optional<QString> droppedSidecar(const QStringList &paths) const;
    bool performSidecarDrop(const QStringList &paths);

    // Weak reference for blocks that outlive a call: lock() answers the view while it exists.
    class WeakRef
    {
    public:
        FQRawEditView *lock() const;

    private:
        friend class FQRawEditView;
        std::weak_ptr<std::atomic<FQRawEditView *>> m_token;
    };
    WeakRef weakRef() const;

    const RawEditQueues &queues() const { return m_queues; }

private:
    void resetForLoad();
    // The plug-in choice and bake, and the crop, straighten and tools, as a reset leaves them.
    void resetPluginSelection();
    void resetGeometryForDevelopReset();
    void publishGeometry();
    void applyColorDepth();
    void afterDevelopChange(bool interactive);

    RawDecodeEngine m_engine;
    RawEditQueues m_queues;
    RawEditPort *m_port = nullptr;
    std::shared_ptr<std::atomic<FQRawEditView *>> m_token;

    QString m_url;
    std::optional<QString> m_previewSource;
    int m_xmpOrientation = 1;
    std::unique_ptr<RawDecodeStages> m_stages;
    RawWorkingImages m_images;
    RawDevelopValues m_values;

    // The framing as the decode queue reads it, swapped under its lock.
    struct GeometryBox {
        std::mutex mutex;
        RawGeometry geometry;
    };
    std::shared_ptr<GeometryBox> m_geometryBox = std::make_shared<GeometryBox>();
    float m_straightenDeg = 0;
    float m_cropL = 0, m_cropT = 0, m_cropR = 1, m_cropB = 1;

    bool m_renderScheduled = false;
    bool m_inLiveResize = false;
    bool m_deepColorRequested = false;
    bool m_deepColorActive = false;
    float m_edrHeadroomRequested = 1;
    bool m_edrActive = false;

    float m_panelScroll = 0;
    bool m_saveFooterHidden = false;
    bool m_panelRowsHidden = false;
    bool m_scopeSlotEnabled = false;

    QString m_status = QStringLiteral("Opening…");
    uint64_t m_statusToken = 0;
    bool m_saving = false;
    float m_saveProgress = -1;

    std::weak_ptr<FQCameraRawHost> m_host;
};

} // namespace fq
