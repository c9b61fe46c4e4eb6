#include "editor/RawEditWindowParts.h"

namespace fq {

RawEditWindowParts RawEditWindowParts::standIns()
{
    RawEditWindowParts parts;
    const RawEditOverlayFactory placeholders = RawEditOverlayFactory::placeholders();
    parts.makeCurve = placeholders.makeCurve;
    parts.makeScope = placeholders.makeScope;
    return parts;
}

namespace {

RawEditWindowParts &installed()
{
    static RawEditWindowParts parts = RawEditWindowParts::standIns();
    return parts;
}

} // namespace

HookSlots RawEditWindowParts::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(RawEditWindowParts, FQ_HOOK_SLOT(makeView), FQ_HOOK_SLOT(makeCurve),
        FQ_HOOK_SLOT(makeScope), FQ_HOOK_SLOT(pluginCatalog), FQ_HOOK_SLOT(makePluginPalette),
        FQ_HOOK_SLOT(bindColorWheels), FQ_HOOK_SLOT(bindHSLCurves), FQ_HOOK_SLOT(refreshGradingPalettes),
        FQ_HOOK_SLOT(bindTools), FQ_HOOK_SLOT(refreshTools), FQ_HOOK_SLOT(resignPalettes),
        FQ_HOOK_SLOT(releasePalettes), FQ_HOOK_SLOT(makeFeedbackButton), FQ_HOOK_SLOT(browserWindow));
}

const RawEditWindowParts &RawEditWindowParts::shared()
{
    return installed();
}

void RawEditWindowParts::install(RawEditWindowParts parts)
{
    installed() = std::move(parts);
}

} // namespace fq
