// Every process-wide slot the launch work fills, by name, so a test of the assembled program can
// name each one that nothing filled. The owner of a LaunchHook lists it in its own source file;
// a shared service whose hooks are a struct of functions (installed as a whole) adds the struct.
#pragma once

#include "platform/hooks/HookSlots.h"
#include "platform/hooks/LaunchHook.h"

#include <functional>

namespace fq::hookRegistry {

// Answers the slots of one owner, each with whether it is filled now.
using Probe = std::function<HookSlots()>;

// Lists `probe`'s slots until remove(owner); owner is any address unique to the caller. The probe
// runs under the registry's lock: it must not add or remove.
void add(const void *owner, Probe probe);
void remove(const void *owner);

// Every slot of every owner listed, in the order the owners were added.
HookSlots everySlot();

// Lists one slot under `name` (a literal) while the hook lives.
template <class Fn> void addHook(const char *name, const LaunchHook<Fn> &hook)
{
    add(&hook, [name, &hook] { return HookSlots { { QString::fromUtf8(name), hook.isSet() } }; });
}

// Lists a static slot for the life of the process, from the source file of its owner:
//   const hookRegistry::Listed listedResolve { "XMPSidecarRedirect::resolve", XMPSidecarRedirect::resolve };
struct Listed {
    template <class Fn> Listed(const char *name, const LaunchHook<Fn> &hook) { addHook(name, hook); }
};

// Lists the hook struct of a shared service, made once and never destroyed, under `prefix`
// ("editorServices.log"); `hooks` answers the struct's hookSlots().
template <class Hooks> void addShared(const QString &prefix, const Hooks &hooks)
{
    add(&hooks, [&hooks, prefix] { return qualifiedSlots(prefix, hooks.hookSlots()); });
}

} // namespace fq::hookRegistry
