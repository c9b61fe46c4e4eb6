// The editor view's profile list and drop-down.
#include "editor/FQRawEditView.h"

namespace fq {

void FQRawEditView::setColorProfileNames(const QStringList &names, const QStringList &paths)
{
    // Redraws only when the profile list reports true.
    if (m_profiles.setProfiles(names, paths))
        setNeedsRender();
}

void FQRawEditView::selectProfileIndex(int index)
{
    // An out-of-range index is ignored and the selection stays as it was.
    if (index < 0 || index >= m_profiles.count())
        return;
    m_profiles.select(index);
    setNeedsRender();
}

bool FQRawEditView::selectProfileNamed(const QString &name)
{
    const bool found = m_profiles.selectNamed(name);
    setNeedsRender();
    return found;
}

void FQRawEditView::closeProfileDropdown()
{
    if (!m_profiles.open)
        return;
    m_profiles.open = false;
    m_profiles.hover = -1;
    setNeedsRender();
}

// Opening starts the hover on the current profile and centres its 24-point row within the scroll
// limits. In a list 248 high, index 20 gives 480 - 120 = 360, capped at maxScroll, while index 2
// gives 48 - 120 = -72, raised to 0.
void FQRawEditView::toggleProfileDropdown(const FQRawLayout &layout)
{
    m_profiles.open = !m_profiles.open;
    if (!m_profiles.open) {
        // -1 means no row is hovered.
        m_profiles.hover = -1;
        return;
    }
    m_profiles.hover = m_profiles.index();
    const FQRect list = profileDropdownRect(layout);
    const float maxScroll = FQProfileDropdownMaxScroll(list, m_profiles.count());
    // The current profile in the middle of the list.
    m_profiles.scroll = std::min(
        std::max(24.0f * float(m_profiles.index()) - (list.height() - 8) / 2, 0.0f), maxScroll);
}

} // namespace fq
