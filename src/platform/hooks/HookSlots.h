// The function slots of a hook struct or of a module's launch hooks, listed by name with whether
// each is filled, so a test of the assembled program can name every slot nothing fills.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <functional>
#include <tuple>

namespace fq {

struct HookSlot {
    QString name;
    bool filled = false;
};
using HookSlots = QList<HookSlot>;

// Prefixes every name with `owner` and a dot ("grid.isOnMissingDisk").
inline HookSlots qualifiedSlots(const QString &owner, const HookSlots &list)
{
    HookSlots qualified;
    qualified.reserve(list.size());
    for (const HookSlot &slot : list)
        qualified.append({ owner + QLatin1Char('.') + slot.name, slot.filled });
    return qualified;
}

// Whether `listed` functions make up the whole struct: every std::function has one size.
template <class Struct> constexpr bool listsEveryFunction(std::size_t listed, std::size_t otherBytes = 0)
{
    return sizeof(Struct) == listed * sizeof(std::function<void()>) + otherBytes;
}

} // namespace fq

// The hook list of a struct made of std::function members: a member added later and left out
// of the list stops the build.
#define FQ_LIST_HOOK_SLOTS(Struct, ...)                                                            \
    [&] {                                                                                          \
        const std::array listed { __VA_ARGS__ };                                                   \
        static_assert(::fq::listsEveryFunction<Struct>(std::tuple_size_v<decltype(listed)>),       \
            #Struct " has a function member that its hook list leaves out");                      \
        return ::fq::HookSlots(listed.begin(), listed.end());                                      \
    }()

// One std::function member of the struct whose hookSlots() lists it.
#define FQ_HOOK_SLOT(member) ::fq::HookSlot { QStringLiteral(#member), static_cast<bool>(member) }
// One LaunchHook (a static slot), by its name as written.
#define FQ_LAUNCH_SLOT(hook) ::fq::HookSlot { QStringLiteral(#hook), (hook).isSet() }
