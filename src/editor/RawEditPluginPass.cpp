// The editor view's plug-in pass.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::scheduleOFXUpdate() {}

void FQRawEditView::ofxTouchInteractive() {}

void FQRawEditView::settleOFXInteraction() {}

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
    m_ofx.enabled = enabled;
}

void FQRawEditView::setOFXEnabledByUser()
{
    m_ofx.enabled = !m_ofx.enabled;
    setNeedsRender();
    scheduleOFXUpdate();
}

void FQRawEditView::setOFXParams(const QVariantMap &params, bool)
{
    m_ofx.params = params;
}

void FQRawEditView::setOFXPluginIdentifier(
    const std::optional<QString> &identifier, const std::optional<QString> &label)
{
    m_ofx.identifier = identifier && !identifier->isEmpty() ? identifier : std::nullopt;
    m_ofx.label = label;
}

QString FQRawEditView::ofxBakeSignature(float, uint64_t)
{
    return {};
}

} // namespace fq
