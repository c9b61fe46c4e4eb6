// The network path monitor; see NetworkPathMonitor.h.
#include "feedback/NetworkPathMonitor.h"

namespace fq {

void NetworkPathMonitor::start(const DispatchQueue &queue)
{
    if (m_queue)
        return;
    m_queue = queue;
    if (!m_handler)
        return;
    queue.async([handler = m_handler] { handler(NetworkPath { true }); });
}

} // namespace fq
