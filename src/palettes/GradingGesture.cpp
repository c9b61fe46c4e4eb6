#include "palettes/GradingGesture.h"

namespace fq {

void GradingGesture::setCallbacks(Begin begin, LiveChange live, Commit commit)
{
    m_begin = std::move(begin);
    m_live = std::move(live);
    m_commit = std::move(commit);
}

bool GradingGesture::sendLive(const std::vector<float> &values)
{
    if (!m_live)
        return false;
    if (!m_open) {
        m_open = true;
        if (m_begin)
            m_begin();
    }
    // The owner may rebind the model from inside its callback; it runs from a copy.
    const LiveChange live = m_live;
    live(values);
    return true;
}

void GradingGesture::close()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_commit) {
        const Commit commit = m_commit;
        commit();
    }
}

} // namespace fq
