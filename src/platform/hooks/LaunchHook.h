// Process-wide function slots that the launch work fills in (providers, redirects, callbacks) and
// that any thread reads without taking a lock.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace fq {

template <class Fn> class LaunchHook;

// A function slot meant to live as a static of its owner, e.g.
//   static inline LaunchHook<std::optional<QString>(const QString &)> resolve;
// Until set, get() answers nullptr and the owner follows its normal path.
//
// Guarantees:
// - get() is wait-free and race-free against set() from any thread: the function is built on the
//   heap and published with a release store; readers load it with acquire.
// - set() on a slot that already holds a function replaces it (later reads see the new one). The
//   replaced function is not destroyed: a reader may still be calling it, so every function a slot
//   ever held stays alive, at the same address, until the slot itself is destroyed (for a static
//   slot, process exit). A pointer from get() therefore never dangles while the slot exists.
// - Setting is rare (launch, tests): setters serialise on a mutex; readers never touch it.
template <class R, class... Args> class LaunchHook<R(Args...)>
{
public:
    using Function = std::function<R(Args...)>;

    constexpr LaunchHook() = default;
    LaunchHook(const LaunchHook &) = delete;
    LaunchHook &operator=(const LaunchHook &) = delete;

    ~LaunchHook()
    {
        Node *node = m_installed;
        while (node) {
            Node *previous = node->previous;
            delete node;
            node = previous;
        }
    }

    // Installs the function (an empty function clears the slot, like resetForTesting).
    void set(Function function)
    {
        if (!function) {
            m_current.store(nullptr, std::memory_order_release);
            return;
        }
        const std::lock_guard lock(m_setterMutex);
        m_installed = new Node { std::move(function), m_installed };
        m_current.store(m_installed, std::memory_order_release);
    }

    // The installed function or nullptr; the pointee stays valid for the slot's lifetime.
    const Function *get() const
    {
        const Node *node = m_current.load(std::memory_order_acquire);
        return node ? &node->function : nullptr;
    }

    bool isSet() const { return get() != nullptr; }
    explicit operator bool() const { return isSet(); }

    // Empties the slot; functions installed before stay alive (see the guarantees above).
    void resetForTesting() { m_current.store(nullptr, std::memory_order_release); }

private:
    struct Node {
        Function function;
        Node *previous;
    };

    std::atomic<const Node *> m_current { nullptr };
    std::mutex m_setterMutex;
    Node *m_installed
        = nullptr; // every node ever installed, newest first; guarded by m_setterMutex
};

} // namespace fq
