/*
 * Keeps the one set of window parts that shared() reads and install() replaces, entered in the
 * hook registry as "editorParts" on first use by either.
 */
#include "editor/RawEditWindowParts.h"

#include "platform/hooks/HookRegistry.h"

namespace fq {

namespace {

RawEditWindowParts &installed()
{
    static RawEditWindowParts &parts = [] () -> RawEditWindowParts & {
        static RawEditWindowParts instance;
        hookRegistry::addShared(QStringLiteral("editorParts"), instance);
        return instance;
    }();
    return parts;
}

} // namespace

HookSlots RawEditWindowParts::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(RawEditWindowParts, FQ_HOOK_SLOT(makeView), FQ_HOOK_SLOT(makePluginPalette),
        FQ_HOOK_SLOT(makeFeedbackButton), FQ_HOOK_SLOT(browserWindow));
}

const RawEditWindowParts &RawEditWindowParts::shared()
{
    return installed();
}

void RawEditWindowParts::install(RawEditWindowParts parts)
{
    // Assigns into the same object, so references from shared() see the new parts.
    installed() = std::move(parts);
}

} // namespace fq
