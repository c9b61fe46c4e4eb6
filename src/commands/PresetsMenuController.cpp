// The presets menu; see PresetsMenuController.h.
#include "commands/PresetsMenuController.h"

namespace fq {

PresetsMenuHost::~PresetsMenuHost() = default;

PresetsMenuController &PresetsMenuController::shared()
{
    static PresetsMenuController *controller = new PresetsMenuController;
    return *controller;
}

void PresetsMenuController::install()
{
    if (m_installed || !m_host)
        return;
    m_installed = m_host->insertMenu(menuTitle, QStringLiteral("Window"));
}

} // namespace fq
