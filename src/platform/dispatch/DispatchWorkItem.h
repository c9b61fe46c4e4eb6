// A block that can be cancelled before it runs, waited for, and followed by another block.
#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace fq {

class DispatchQueue;

// A handle (copies share the item). Typical use is debouncing: keep the item of the last
// asyncAfter, cancel it when a newer event comes. Cancelling does not stop a block already running.
// The item completes when its turn comes, whether it ran or was cancelled; wait() and notify()
// follow that completion.
class DispatchWorkItem
{
public:
    explicit DispatchWorkItem(std::function<void()> block);

    // Runs the block on the calling thread unless cancelled, then completes the item.
    void perform() const;
    void cancel() const;
    bool isCancelled() const;

    void wait() const;
    // Answers false when `timeout` (on the Clock) passed first.
    bool wait(Clock::Duration timeout) const;
    // Queues `block` on `queue` once the item has completed (at once if it already has).
    void notify(const DispatchQueue &queue, std::function<void()> block) const;

    bool operator==(const DispatchWorkItem &other) const = default;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace fq
