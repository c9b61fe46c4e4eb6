// The platform's queues for one view; see RawEditEnvironment.h.
#include "editor/RawEditEnvironment.h"

#include "platform/dispatch/DispatchQueue.h"

namespace fq {

RawEditQueues RawEditQueues::makeDefault()
{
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
    return q;
}

} // namespace fq
