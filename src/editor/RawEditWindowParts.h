// The pieces an editor window is built from that come from elsewhere: its editor view, the
// plug-in parameter palette, the feedback button and the browser window it stands over. The
// application fills the slots (src/app); a window leaves out what has none.
#pragma once

#include "editor/RawEditPlugins.h"
#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowView.h"
#include "platform/hooks/HookSlots.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace fq {

struct RawEditWindowParts {
    // The view of an image for a window kind, with the cached render to develop instead.
    std::function<std::unique_ptr<RawEditWindowView>(
        RawEditWindowKind kind, const QString &imageURL, const std::optional<QString> &previewSource)>
        makeView;
    RawEditPluginPaletteFactory makePluginPalette;
    // The floating feedback button the window embeds.
    std::function<QWidget *()> makeFeedbackButton;
    // The browser window the editor windows stand over.
    std::function<QWidget *()> browserWindow;

    HookSlots hookSlots() const;

    // The parts every editor window uses; main thread. The application installs them once.
    static const RawEditWindowParts &shared();
    static void install(RawEditWindowParts parts);
};

} // namespace fq
