// The platform's queues for one view; see RawEditEnvironment.h.
#include "editor/RawEditEnvironment.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

namespace fq {

RawEditQueues RawEditQueues::makeDefault()
{
    // Separate serial queues keep the tasks of each kind in order without making scope or plug-in
    // work wait behind a decode. The lambdas below hold their own copies, so the queues stay
    // usable after this function returns.
    const DispatchQueue decode = DispatchQueue::serial(QStringLiteral("fenquill.rawedit.decode"));
    const DispatchQueue scope = DispatchQueue::serial(QStringLiteral("fenquill.rawedit.scope"));
    const DispatchQueue ofx
        = DispatchQueue::serial(QStringLiteral("fenquill.rawedit.ofx"), QoS::Utility);
    RawEditQueues q;
    q.decode = [decode](RawTask task) { decode.async(std::move(task)); };
    q.scope = [scope](RawTask task) { scope.async(std::move(task)); };
    q.ofx = [ofx](RawTask task) { ofx.async(std::move(task)); };
    q.background = [](RawTask task) {
        DispatchQueue::global(QoS::UserInitiated).async(std::move(task));
    };
    q.main = [](RawTask task) { DispatchQueue::main().async(std::move(task)); };
    q.mainAfter = [](Clock::Duration delay, RawTask task) {
        DispatchQueue::main().asyncAfter(delay, std::move(task));
    };
    q.mainTimer = [](Clock::Duration interval, RawTask tick) -> std::shared_ptr<void> {
        auto timer = std::make_shared<DispatchTimer>(DispatchQueue::main());
        timer->setEventHandler(std::move(tick));
        timer->schedule(interval, interval);
        timer->resume();
        // The handle owns the timer through its deleter: releasing the last copy cancels the timer
        // and then lets it go. The stored pointer is not null, which is what lets
        // RawEditCamera::animating test the handle as a flag.
        return std::shared_ptr<void>(timer.get(), [timer](void *) { timer->cancel(); });
    };
    return q;
}

} // namespace fq
