// The editor view's scope slot and scope updates.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::setScopeSlotEnabled(bool enabled)
{
    if (enabled == m_scopeSlotEnabled)
        return;
    m_scopeSlotEnabled = enabled;
    clampPanelScroll();
    setNeedsRender();
    fqHostScopeFrameChanged();
    if (enabled)
        scheduleScopeUpdate();
}

FQRect FQRawEditView::scopeFrame() const
{
    if (!m_scopeSlotEnabled)
        return {};
    const FQRect r = currentLayout().scopeSlot;
    return r.isEmpty() ? FQRect() : FQRect { r.left, r.top, r.width(), r.height() };
}

void FQRawEditView::scheduleScopeUpdate()
{
    scheduleOFXUpdate();
}

} // namespace fq
