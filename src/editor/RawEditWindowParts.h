// The pieces an editor window is built from that come from elsewhere: its editor view, the
// tone-curve and scope views laid over the panel, the plug-in host's listing and parameter
// palette, the grading and tools palettes, the feedback button and the browser window it stands
// over. The application fills the slots (src/app); until then the window uses stand-ins where the
// slot says so and leaves out what has none.
#pragma once

#include "editor/RawEditOverlays.h"
#include "editor/RawEditPlugins.h"
#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowView.h"
#include "platform/hooks/HookSlots.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace fq {

// One editor window as a palette's owner: the values it reads and writes (the grading palettes)
// or the tool it has armed (the tools palette).
struct RawEditPaletteOwner {
    const void *owner = nullptr;
    std::function<std::vector<double>()> readValues;
    std::function<void()> beginGesture;
    std::function<void(const std::vector<double> &values, bool commit)> writeValues;
};
struct RawEditToolsOwner {
    const void *owner = nullptr;
    std::function<QString()> activeTool;
    std::function<void(const QString &tool)> pickTool;
};

struct RawEditWindowParts {
    // The view of an image for a window kind, with the cached render to develop instead.
    std::function<std::unique_ptr<RawEditWindowView>(
        RawEditWindowKind kind, const QString &imageURL, const std::optional<QString> &previewSource)>
        makeView;
    std::function<std::unique_ptr<RawEditCurveOverlay>()> makeCurve;
    std::function<std::unique_ptr<RawEditScopeOverlay>(RawScopeBackend backend)> makeScope;
    std::function<std::shared_ptr<RawEditPluginCatalog>()> pluginCatalog;
    RawEditPluginPaletteFactory makePluginPalette;
    // The process-wide grading palettes, each bound to one window at a time: bind (and show when
    // asked or wanted), reload the values of the window that owns them.
    std::function<void(const RawEditPaletteOwner &owner, bool show, QWidget *window)> bindColorWheels;
    std::function<void(const RawEditPaletteOwner &owner, bool show, QWidget *window)> bindHSLCurves;
    std::function<void(const void *owner)> refreshGradingPalettes;
    // The tools palette: bound to the active window, its buttons following the armed tool.
    std::function<void(const RawEditToolsOwner &owner, QWidget *window)> bindTools;
    std::function<void(const void *owner)> refreshTools;
    // The window stopped being active (palettes it owns go out of sight, still bound), or closes
    // (palettes it owns are released).
    std::function<void(const void *owner)> resignPalettes;
    std::function<void(const void *owner)> releasePalettes;
    // The floating feedback button the window embeds.
    std::function<QWidget *()> makeFeedbackButton;
    // The browser window the editor windows stand over.
    std::function<QWidget *()> browserWindow;

    HookSlots hookSlots() const;

    // The parts every editor window uses; main thread. The application installs them once; the
    // curve and scope slots start with the stand-ins.
    static const RawEditWindowParts &shared();
    static void install(RawEditWindowParts parts);
    // Empty slots but for the stand-in curve and scope views.
    static RawEditWindowParts standIns();
};

} // namespace fq
