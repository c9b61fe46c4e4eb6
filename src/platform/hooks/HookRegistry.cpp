/*
 * Keeps one mutex-guarded list of owner and probe pairs for the process; everySlot() runs the
 * probes afresh on each call and joins their answers, so it reports the state of that moment.
 */
#include "platform/hooks/HookRegistry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace fq::hookRegistry {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<const void *, Probe>> owners;
};

// Never destroyed: static slots leave it at exit in any order.
Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

} // namespace

void add(const void *owner, Probe probe)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.owners.emplace_back(owner, std::move(probe));
}

void remove(const void *owner)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    // Drops each entry of this owner, since add() does not refuse a second one; an unknown owner
    // changes nothing.
    std::erase_if(r.owners, [owner](const auto &entry) { return entry.first == owner; });
}

HookSlots everySlot()
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    HookSlots list;
    for (const auto &[owner, probe] : r.owners)
        list += probe();
    return list;
}

} // namespace fq::hookRegistry
