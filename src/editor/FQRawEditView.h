// The raw editor view's core: the state and behaviour of one editor surface, independent of the
// toolkit that shows it. It opens an image in stages, keeps its develop state, camera, tools,
// profiles, scopes and plug-in pass, and talks to its owner through callbacks or a host. A thin
// widget (FQRawEditWidget) forwards events to it and draws what its snapshot says.
//
// Main thread only, except where an operation says otherwise. Background work runs on the view's
// queues with the decode generation it started with and publishes on the main queue only while
// that generation is current; it holds the view weakly.
#pragma once

#include "editor/DevelopedPixels.h"
#include "editor/FQCameraRawHost.h"
#include "editor/FQRawAXItem.h"
#include "editor/FQRawEditState.h"
#include "editor/FQRawLayout.h"
#include "editor/RawCropGeometry.h"
#include "editor/RawEditCamera.h"
#include "editor/RawDecodeStages.h"
#include "editor/RawDevelopValues.h"
#include "editor/RawEditEnvironment.h"
#include "editor/RawPluginHost.h"
#include "editor/RawProfileList.h"
#include "editor/RawWorkingImages.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtGui/QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace fq {

// Modifier bits as the key bindings name them: Command is Ctrl, Option is Alt, Control is Meta.
namespace rawmod {
constexpr uint64_t Shift = 0x20000;
constexpr uint64_t Control = 0x40000;
constexpr uint64_t Option = 0x80000;
constexpr uint64_t Command = 0x100000;
} // namespace rawmod

// Virtual key codes of the bindings (the physical keys of a US layout).
namespace rawkey {
constexpr int S = 1, Z = 6, C = 8, R = 15, Equal = 24, Minus = 27, Digit0 = 29, Return = 36,
              L = 37, Space = 49, Escape = 53, KeypadPlus = 69, KeypadEnter = 76,
              KeypadMinus = 78, Left = 123, Right = 124;
} // namespace rawkey

struct RawPointerEvent {
    double x = 0, y = 0;
    int clickCount = 1;
    uint64_t modifiers = 0;
};

struct RawWheelEvent {
    double x = 0, y = 0;
    double deltaX = 0, deltaY = 0; // precise: points; otherwise lines
    bool precise = false;
    uint64_t modifiers = 0;
};

struct RawKeyEvent {
    int keyCode = -1;
    bool isRepeat = false;
    uint64_t modifiers = 0;
};

struct FQRawEditViewOptions {
    // Bridge: the program's own editor; LibRaw: the variant on LibRaw's own processing.
    RawDecodeEngine engine = RawDecodeEngine::Bridge;
    std::shared_ptr<RawDecodeSources> sources; // default: the program's
    std::optional<RawEditQueues> queues; // default: the platform's dispatch queues
    std::shared_ptr<RawPluginHost> pluginHost; // default: the program's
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

    // --- Drawing ---------------------------------------------------------------------------------
    // Fills the draw snapshot from the view; every drawing pass and accessibility query starts
    // with it.
    const FQRawEditState &refreshEditState();
    // The develop shader of the preview for an image with its local matrix (image pixels to
    // surface), or null without the develop program or an image.
    std::shared_ptr<const FQDevelopShader> developShaderForImage(
        const FQImage &image, const Affine &localMatrix);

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

    // --- Straighten and crop ---------------------------------------------------------------------
    float straightenDeg() const { return m_straightenDeg; }
    // Clamped to ±45; changes under 0.01 degrees are ignored.
    void setStraightenDeg(float degrees);
    RawCrop crop() const { return { m_cropL, m_cropT, m_cropR, m_cropB }; }
    // Clamped to 0 … 1; a degenerate crop becomes the full frame; changes within 0.0005 ignored.
    void setCrop(float left, float top, float right, float bottom);
    void registerStraightenUndo(float oldDegrees);
    // One step for the develop sliders as they were before a gesture; nothing when none changed.
    void registerSlidersUndo(const QString &actionName, const std::array<float, 12> &before);
    void registerCropUndo(const RawCrop &old);
    // Straightens and crops the full original again on the decode queue.
    void rederiveWorkingImages();
    void ensureUncroppedPreview();
    // The image the preview shows: the uncropped frame in crop mode, else the working image,
    // else the quick preview.
    FQImage shownPreviewImage() const;
    // The highlight-preservation mask laid over `image`: the uncropped picture has its own.
    FQImage highlightMaskFor(const FQImage &image) const;
    bool cropOverlayReady() const;
    FQRect cropFrameRect(const FQRawLayout &layout) const;
    FQRect cropRectInView(const FQRawLayout &layout) const;
    // While cropping, the reach of each of the eight handles (view points); empty otherwise.
    std::vector<FQRect> cropHandleReaches() const;
    void updateCropDrag(double x, double y, const FQRawLayout &layout);
    void beginCropRotation(double x, double y, const FQRawLayout &layout);
    void updateCropRotation(double x, double y, const FQRawLayout &layout);
    float cropRotationTotalDeg() const { return m_cropRotStartDeg + m_cropRotDelta; }
    void endCropRotation();
    void enterCropMode();
    void cancelCropMode();
    void commitCrop();
    bool cropMode() const { return m_cropMode; }
    const RawCrop &editedCrop() const { return m_dragCrop; }
    bool cropRotating() const { return m_cropRotating; }
    bool cropRotationHeld() const { return m_cropRotHold; }
    float cropRotationDelta() const { return m_cropRotDelta; }
    float cropRotationStart() const { return m_cropRotStartDeg; }
    int cropHandle() const { return m_cropHandle; }

    // --- Tools -----------------------------------------------------------------------------------
    // "crop", "straighten", "zoom" (Z held, or the pan tool not armed) or "pan".
    QString activeToolID() const;
    bool zoomToolOwnsPreview() const;
    void notifyToolChanged();
    // "crop", "straighten", "pan"; anything else arms "zoom".
    void armTool(const QString &tool);
    void disarmTools() { armTool(QStringLiteral("pan")); }
    bool straightenMode() const { return m_straightenMode; }
    bool lineActive() const { return m_lineActive; }
    std::array<double, 4> straightenLine() const { return { m_lineX1, m_lineY1, m_lineX2, m_lineY2 }; }
    bool panToolArmed() const { return m_panToolArmed; }
    bool zKeyDown() const { return m_zKeyDown; }

    // --- Camera ----------------------------------------------------------------------------------
    RawEditCamera &camera() { return m_camera; }
    const RawEditCamera &camera() const { return m_camera; }
    // The preview area and the size of the displayed image (else the quick preview).
    RawCameraFrame cameraFrame(const FQRawLayout &layout) const;
    FQRect imageRectInPreview(const FQRect &preview, int width, int height) const;
    void fitPreview() { m_camera.fit(); }
    void zoomBy(double factor, double x, double y);
    void setCameraZoom(double zoom, double x, double y);
    void panCamera(double dx, double dy);
    void animateCameraApplying(const std::function<void()> &change);
    // The zoom tool's click: zoom out to fit, or in to the full image's pixel scale.
    void clickZoom(double x, double y, bool option, int clickCount);
    void armZoomMode(uint64_t modifiers);
    void disarmZoomMode();
    void refreshZoomCursor();
    RawCursor previewCursor() const;

    // --- Colour profiles -------------------------------------------------------------------------
    RawProfileList &profiles() { return m_profiles; }
    const RawProfileList &profiles() const { return m_profiles; }
    void setColorProfileNames(const QStringList &names, const QStringList &paths);
    void selectProfileIndex(int index);
    bool selectProfileNamed(const QString &name);
    QString selectedProfilePath() const { return m_profiles.selectedPath(); }
    QString selectedProfileName() const { return m_profiles.selectedName(); }
    QString profileDisplayNameAt(int index) const { return m_profiles.displayName(index); }
    FQRect profileDropdownRect(const FQRawLayout &layout) const
    {
        return FQProfileDropdownRect(layout, m_profiles.count());
    }
    void closeProfileDropdown();

    // --- Header ------------------------------------------------------------------------------------
    // "Preset: " and the preset's name, or "—".
    QString headerPresetLabel() const;
    FQRect headerPresetRect(const FQRawLayout &layout) const;

    // --- Plug-in pass ----------------------------------------------------------------------------
    bool hasOFXPlugin() const { return m_ofx.identifier.has_value(); }
    const std::optional<QString> &ofxPluginIdentifier() const { return m_ofx.identifier; }
    const std::optional<QString> &ofxLabel() const { return m_ofx.label; }
    bool ofxEnabled() const { return m_ofx.enabled; }
    const QVariantMap &ofxParams() const { return m_ofx.params; }
    const FQImage &ofxImage() const { return m_ofx.image; }
    bool ofxBusy() const { return m_ofx.busy; }
    bool ofxInteractive() const { return m_ofx.interactive; }
    void setOFXEnabled(bool enabled);
    void setOFXParams(const QVariantMap &params, bool interactive = false);
    void setOFXPluginIdentifier(
        const std::optional<QString> &identifier, const std::optional<QString> &label);
    // The bake signature of everything that decides the plug-in's result at an edge.
    QString ofxBakeSignature(float edge, uint64_t generation);
    const std::optional<QString> &ofxInstalledSignature() const { return m_ofx.bakeSignature; }
    // An 8-bit sRGB image of the current develop at a long edge, plug-in included; the
    // completion runs on the main queue (at once, with a null image, for nothing to render).
    void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion);
    RawPluginHost &pluginHost() const { return *m_pluginHost; }

    // --- Export and developed pixels --------------------------------------------------------------
    // Everything a full-resolution develop needs, captured now.
    FQDevelopSnapshot developSnapshot();
    // 0: 16-bit TIFF in the selected profile; 1: converted to sRGB; 2: 10-bit PQ HEIC. One export
    // at a time; "Still decoding…" before anything is shown.
    void saveDevelopedInMode(int mode);
    void saveDevelopedTIFF() { saveDevelopedInMode(1); }
    float saveProgress() const { return m_saveProgress; }
    // The first free name beside the edited file: stem, suffix, " n" when taken, extension.
    QString developedURLWithSuffix(const QString &suffix, const QString &extension) const;
    QString developedTIFFURL() const
    {
        return developedURLWithSuffix(QStringLiteral("_dev"), QStringLiteral("tif"));
    }
    // Where the last export started writing.
    const QString &lastExportDestination() const { return m_lastExportDestination; }
    // The full-resolution developed image in memory (sRGB, 16 or 8 bits a channel); the
    // completion runs on the main queue.
    void developedPixels(bool eightBit, FQDevelopedPixelsCompletion completion);
    void developedPixels16(FQDevelopedPixelsCompletion completion)
    {
        developedPixels(false, std::move(completion));
    }
    void developedPixelsRGBA8(FQDevelopedPixelsCompletion completion)
    {
        developedPixels(true, std::move(completion));
    }

    // --- Side panel --------------------------------------------------------------------------------
    // The wide footer button's own code: it saves an sRGB TIFF.
    static constexpr int kButtonSaveTIFFsRGB = 32;
    // The rectangle of a button code (empty for codes without one).
    FQRect rectForButton(int code, const FQRawLayout &layout) const;
    // Performs a code's action when the point lies in its rectangle.
    void fireButton(int code, double x, double y, uint64_t modifiers, const FQRawLayout &layout);
    float valueForSlider(int index, double x, const FQRawLayout &layout) const;
    int pressedButton() const { return m_pressedButton; }
    int dragIndex() const { return m_dragIndex; }
    void registerColorWheelsUndo();
    void registerHSLCurvesUndo();
    // The value texts of the Color grading and HSL curves rows.
    QString colorGradingSummary() const;
    QString hslCurvesSummary() const;

    // --- Pointer and keys ------------------------------------------------------------------------
    // Points one notch of a line-based wheel counts as when it zooms: about a fifth more or less
    // per notch, as a short trackpad stroke zooms.
    static constexpr double kWheelNotchPoints = 40;
    void mouseDown(const RawPointerEvent &event);
    void mouseDragged(const RawPointerEvent &event);
    void mouseUp(const RawPointerEvent &event);
    // Middle button; false when the press is not taken (the widget passes it on).
    bool middleMouseDown(const RawPointerEvent &event);
    void middleMouseDragged(const RawPointerEvent &event);
    void middleMouseUp(const RawPointerEvent &event);
    void scrollWheel(const RawWheelEvent &event);
    void magnify(double magnification, double x, double y);
    void mouseMoved(double x, double y);
    void mouseExited();
    // False when the key is not the view's (the widget passes it on).
    bool keyDown(const RawKeyEvent &event);
    bool keyUp(const RawKeyEvent &event);
    void flagsChanged(uint64_t modifiers);
    void resignFirstResponder();
    void windowDidResignKey() { disarmZoomMode(); }
    void updateProbeAt(double x, double y, const FQRawLayout &layout);
    const QString &probePixel() const { return m_probePixel; }
    // Asks the owner to close the editor, else closes the window.
    void requestClose();
    bool spaceHeld() const { return m_spaceHeld; }
    // A gesture is moving the picture or a value right now (a slider or scope drag, a pan, a
    // scrub, a camera animation, a crop rotation or handle, a straighten line): frames may be
    // drafts until it ends, when a full frame follows.
    bool isInteracting() const;

    // --- Accessibility ---------------------------------------------------------------------------
    // The panel's controls on screen as accessibility items, in navigation order.
    std::vector<FQRawAXItem> axItems();
    // Replaces the item by its fresh copy (same identifier); false when it is gone.
    bool axRefreshItem(FQRawAXItem &item);
    float axSliderValue(int index) const;
    // Scrolls the panel body so the rectangle shows, 8 points from the viewport's edge.
    void axRevealRect(const FQRect &rect);
    // Sets a slider (clamped, not rounded) as a user edit.
    void axSetSlider(int index, double value);
    // Presses a button code (100 + k: profile list row k) as the pointer would.
    void axPerformCode(int code);

    // --- Scopes and plug-in pass ------------------------------------------------------------------
    bool scopeSlotEnabled() const { return m_scopeSlotEnabled; }
    void setScopeSlotEnabled(bool enabled);
    // The scope slot as (left, top, width, height) while it is shown; zero otherwise.
    FQRect scopeFrame() const;
    // Asks for a scope update (and a plug-in pass): coalesced by a 100 ms delay.
    void scheduleScopeUpdate();
    // Starts the computation when the slot is on, the owner wants it and a source exists.
    void runScopeUpdate();
    bool scopeBusy() const { return m_scopeBusy; }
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

private:
    // What blocks that outlive a call hold of the view: its address while it lives, and the lock a
    // host's plug-in render on a worker holds shared, so that the view's end waits for the render.
    struct Token {
        explicit Token(FQRawEditView *owner)
            : view(owner)
        { }
        std::atomic<FQRawEditView *> view;
        std::shared_mutex renders;
    };

public:
    // Weak reference for blocks that outlive a call: lock() answers the view while it exists.
    class WeakRef
    {
    public:
        FQRawEditView *lock() const;

    private:
        friend class FQRawEditView;
        std::weak_ptr<Token> m_token;
    };
    WeakRef weakRef() const;

    const RawEditQueues &queues() const { return m_queues; }

private:
    void resetForLoad();
    // The plug-in choice and bake, and the crop, straighten and tools, as a reset leaves them.
    void resetPluginSelection();
    // The panel's plug-in power button.
    void setOFXEnabledByUser();
    // Pointer, panel and profile-list state as a new load leaves it.
    void resetInteractionForLoad();
    void resetGeometryForDevelopReset();
    // Registers an undo step that writes `old` back and notifies; running it answers the step
    // that writes back the value it replaced.
    template <class T>
    void registerSwapUndo(const QString &actionName, T old, T (*read)(FQRawEditView &),
        void (*write)(FQRawEditView &, const T &))
    {
        if (RawUndoManager *undo = port().undoManager())
            undo->registerChange(actionName, swapStep(weakRef(), std::move(old), read, write));
    }
    template <class T>
    static RawUndoStep swapStep(WeakRef ref, T value, T (*read)(FQRawEditView &),
        void (*write)(FQRawEditView &, const T &))
    {
        return { [ref, value, read, write]() -> RawUndoStep {
            FQRawEditView *view = ref.lock();
            if (!view)
                return {};
            T current = read(*view);
            write(*view, value);
            view->notifyAdjustmentsChanged();
            return swapStep(ref, std::move(current), read, write);
        } };
    }
    // Leaves crop mode without applying anything (commit and cancel share it).
    void leaveCropMode();
    void zoomLog(const QString &line) const;
    // The part of a press on the side panel (step 8 of the press).
    void panelMouseDown(const RawPointerEvent &event, const FQRawLayout &layout);
    void releaseGesture(const RawPointerEvent &event);
    void toggleProfileDropdown(const FQRawLayout &layout);
    void publishGeometry();
    void applyColorDepth();
    void afterDevelopChange(bool interactive);

    RawDecodeEngine m_engine;
    RawEditQueues m_queues;
    std::shared_ptr<RawPluginHost> m_pluginHost;
    RawEditPort *m_port = nullptr;
    std::shared_ptr<Token> m_token;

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

    RawEditCamera m_camera;
    bool m_cropMode = false;
    RawCrop m_dragCrop;
    int m_cropHandle = -1;
    double m_cropDragAnchorX = 0, m_cropDragAnchorY = 0;
    RawCrop m_cropDrag0;
    bool m_cropRotating = false;
    bool m_cropRotHold = false;
    float m_cropRotStartDeg = 0;
    float m_cropRotDelta = 0;
    double m_cropRotCenterX = 0, m_cropRotCenterY = 0;
    double m_cropRotAnchorDeg = 0;
    bool m_straightenMode = false;
    bool m_lineActive = false;
    double m_lineX1 = 0, m_lineY1 = 0, m_lineX2 = 0, m_lineY2 = 0;
    bool m_panToolArmed = true;
    std::optional<QString> m_lastNotifiedTool;
    bool m_zKeyDown = false;
    bool m_zoomModeArmed = true;
    bool m_zoomModeOptionDown = false;

    double m_lastMouseX = 0, m_lastMouseY = 0;
    int m_dragIndex = -1;
    // The slider values when the present slider or white-balance gesture began.
    std::array<float, 12> m_gestureStartValues {};
    int m_pressedButton = 0;
    bool m_spaceHeld = false;
    bool m_spacePanning = false;
    bool m_spaceUsedForPan = false;
    double m_spacePanLastX = 0, m_spacePanLastY = 0;
    bool m_middlePanning = false;
    double m_middlePanLastX = 0, m_middlePanLastY = 0;
    bool m_scopeWBDragging = false;
    double m_scopeWBLastX = 0, m_scopeWBLastY = 0;
    QString m_probePixel;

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
    bool m_scopeUpdateScheduled = false;
    bool m_scopeBusy = false;
    bool m_scopeDirty = false;

    QString m_status = QStringLiteral("Opening…");
    uint64_t m_statusToken = 0;
    bool m_saving = false;
    float m_saveProgress = -1;
    QString m_lastExportDestination;

    std::weak_ptr<FQCameraRawHost> m_host;
    RawProfileList m_profiles;
    FQRawEditState m_drawState;

    // The plug-in stage and its last bake.
    struct PluginState {
        std::optional<QString> identifier;
        std::optional<QString> label;
        QVariantMap params;
        FQImage image;
        bool busy = false;
        bool dirty = false;
        bool enabled = true;
        bool interactive = false;
        uint64_t settleSeq = 0;
        std::optional<QString> bakeSignature;
        std::optional<QVariantMap> bakeParams;
    } m_ofx;
};

} // namespace fq
