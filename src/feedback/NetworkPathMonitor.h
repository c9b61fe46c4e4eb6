// Whether the network can be used, reported to a handler on a queue.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <optional>

namespace fq {

struct NetworkPath {
    bool usable = true;
};

// Main thread for setup; the handler runs on the queue given to start().
class NetworkPathMonitor
{
public:
    using Handler = std::function<void(const NetworkPath &)>;

    void setPathUpdateHandler(Handler handler) { m_handler = std::move(handler); }
    // Starts reporting: the current path is delivered once on the queue. This system offers no
    // reachability changes without a network manager, so the path is taken as usable and
    // delivery failures are left to the outbox's retries.
    void start(const DispatchQueue &queue);
    bool isStarted() const { return m_queue.has_value(); }

private:
    Handler m_handler;
    std::optional<DispatchQueue> m_queue;
};

} // namespace fq
