// The window around one editor view: opening from the browser (one window per image and engine),
// presentation over the browser, the view's seventeen callbacks, Left/Right through the browser's
// raw images, the sidecar kept in step, the presets, lookup-table and plug-in menus, the curve and
// scope views over the panel, the palettes bound to the active window, the preview's colour depth,
// and closing. PlatformRawEditWindowController is the twin around the view on LibRaw's own
// processing; the two differ only where RawEditWindowKind says.
#pragma once

#include "editor/RawEditColorDepth.h"
#include "editor/RawEditDevelopSurface.h"
#include "editor/RawEditHoverMenus.h"
#include "editor/RawEditPersistence.h"
#include "editor/RawEditPlugins.h"
#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowParts.h"
#include "editor/RawEditWindowServices.h"
#include "editor/RawEditWindowView.h"
#include "palettes/FQCurveView.h"
#include "palettes/FQGradingPalette.h"
#include "palettes/FQScopeView.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScreen;
class QTimer;
class QUndoStack;

namespace fq {

// Main thread only. A controller lives from its opening until its window closed; the registry of
// its kind (openEditorWindows) holds it meanwhile.
class RawEditWindowController : public QObject, private RawEditDevelopSurface
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 520;
    static constexpr int edrPollMilliseconds = 2000;

    // Opens the image's editor, or brings forward the one already open for it; none when the
    // image is refused (a vector document, a missing disk without a cached render) or no view can
    // be made. Posts "RawEditorOpened" for a new window.
    static RawEditWindowController *open(const QString &imageURL);
    // The images open in windows of a kind, by standardised path.
    static const QHash<QString, RawEditWindowController *> &openEditorWindows(RawEditWindowKind kind);

    ~RawEditWindowController() override;

    RawEditWindowKind kind() const { return m_kind; }
    const QString &fileURL() const { return m_fileURL; }
    QWidget *window() const { return m_window; }
    RawEditWindowView &view() const { return *m_view; }
    RawEditPersistence &persistence() const { return *m_persistence; }
    QUndoStack *undoStack() const { return m_undo; }
    ScopeBackend scopeBackend() const { return m_scopeBackend; }
    FQScopeView *scopeView() const { return m_scope; }
    FQCurveView *curveView() const { return m_curve; }
    QWidget *curveClip() const { return m_curveClip; }
    bool isPollingColorDepth() const { return m_edrPoll != nullptr; }

    // The callbacks' bodies.
    void navigate(int direction);
    // Tells the palettes where the crop handles are while the view crops, and frees them after.
    void keepControlsClear();
    void closeEditorWindow();
    void cancelEditing();
    void adjustmentsChanged();
    void showPresetsMenu();
    void showLUTMenu();
    void showPluginMenu();
    void openPluginParameters();
    void saveAlias();
    void updateColorDepth();
    void colorDepthConditionsChanged();
    void installScopeView();
    void layoutScopeView();
    void layoutCurveView();
    void refreshBoundPalettes();
    void bindColorWheelsPalette(bool show);
    void bindHSLCurvesPalette(bool show);

    // Brings an editor window forward over the browser.
    static void presentEditorWindow(QWidget *window);

    // Replaces what the program's screens report (tests).
    static void setScreenCapsProviderForTesting(std::function<std::optional<ScreenCaps>(QScreen *)> provider);

protected:
    RawEditWindowController(RawEditWindowKind kind, const QString &imageURL);
    static RawEditWindowController *openKind(RawEditWindowKind kind, const QString &imageURL);
    static QHash<QString, RawEditWindowController *> &registry(RawEditWindowKind kind);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // RawEditDevelopSurface: the view, with what applying a state means for the window (palettes,
    // plug-in palette, curve view).
    RawDevelopClipboard::Payload currentPayload() const override;
    void applyPayload(const RawDevelopClipboard::Payload &payload) override;
    std::optional<QString> appliedPresetName() const override;
    void setAppliedPresetName(const std::optional<QString> &name) override;
    RawEditLUTChoice lutChoice() const override;
    void setLUTChoice(const RawEditLUTChoice &choice) override;
    void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion) override;
    void showTransientStatus(const QString &text) override;

    void buildWindow();
    void wireCallbacks();
    // The undo step that puts back this develop state and applied preset name, sidecar included.
    static RawUndoStep developStateStep(std::weak_ptr<RawEditWindowController *> alive,
        RawDevelopClipboard::Payload payload, std::optional<QString> presetName);
    void setUpCurveView();
    void observeColorDepthConditions();
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowWillClose();
    void curveViewChanged(const float *xy, int count, bool final);
    void scopeHistogram(const QByteArray &data, int64_t side);
    void setTitle();
    // The window as the owner of a grading palette whose values the view reads and writes.
    FQGradingPalette::OwnerCallbacks paletteCallbacks(std::vector<double> (RawEditWindowView::*read)() const,
        void (RawEditWindowView::*begin)(), void (RawEditWindowView::*write)(const std::vector<double> &));
    std::optional<QString> previewSourceFor(const QString &imageURL) const;

    RawEditWindowKind m_kind;
    QString m_fileURL;
    RawEditWindowServices m_services;
    RawEditWindowParts m_parts;
    QPointer<QWidget> m_window;
    std::unique_ptr<RawEditWindowView> m_view;
    std::unique_ptr<RawEditPersistence> m_persistence;
    std::unique_ptr<RawEditPresetMenu> m_presetMenu;
    std::unique_ptr<RawEditLUTMenu> m_lutMenu;
    std::unique_ptr<RawEditPluginController> m_plugins;
    QPointer<FQCurveView> m_curve;
    QPointer<QWidget> m_curveClip;
    QPointer<FQScopeView> m_scope;
    ScopeBackend m_scopeBackend = ScopeBackend::off;
    QTimer *m_edrPoll = nullptr;
    QUndoStack *m_undo = nullptr;
    bool m_closed = false;
    std::shared_ptr<RawEditWindowController *> m_alive;
};

// The twin around the view on LibRaw's own processing: its own registry and sidecar queue, its
// title ends " — LibRaw", and it refuses every image whose disk is missing.
class PlatformRawEditWindowController : public RawEditWindowController
{
    Q_OBJECT

public:
    static RawEditWindowController *open(const QString &imageURL);

private:
    friend class RawEditWindowController;
    explicit PlatformRawEditWindowController(const QString &imageURL)
        : RawEditWindowController(RawEditWindowKind::Platform, imageURL)
    {
    }
};

} // namespace fq
