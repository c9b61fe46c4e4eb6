// A count of unfinished work, to wait for a set of blocks or to run a block after them.
#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace fq {

class DispatchQueue;

// A handle (copies share the group). enter() and leave() must pair up; DispatchQueue::async with a
// group pairs them around a block.
class DispatchGroup
{
public:
    DispatchGroup();

    void enter() const;
    void leave() const;

    void wait() const;
    // Answers false when `timeout` (on the Clock) passed before the group emptied.
    bool wait(Clock::Duration timeout) const;
    // Queues `block` on `queue` when the group is next empty (at once if it is empty now).
    void notify(const DispatchQueue &queue, std::function<void()> block) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace fq
