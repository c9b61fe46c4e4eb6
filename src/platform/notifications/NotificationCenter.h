// Process-wide named notifications between modules: a poster names an event and attaches a small
// userInfo map; observers register by name (and optionally by sender) and are removed by token.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace fq {

struct Notification {
    QString name;
    const void *sender = nullptr; // opaque identity of the poster; nullptr when none was given
    QVariantMap userInfo;
};

// Thread-safe: post, addObserver and removeObserver may be called from any thread, also from
// inside a handler.
//
// Delivery: a post reaches the observers whose name matches and whose sender is nullptr (any) or
// equal to the posted sender, in the order they were added. An observer without a queue is called
// synchronously on the posting thread before post() returns; an observer with a queue gets the
// call queued there (async) and post() does not wait for it. Observers added while a post is
// running are not called for that post.
//
// Removal: once removeObserver(token) has returned, the observer's handler is not called again —
// not by a post running on this or another thread, not by a call still waiting on its queue, not by
// a later post — with one exception: a call that another thread had already begun (it had checked
// that the observer was live, so it may still be entering the handler) runs to its end.
// removeObserver does not wait for such a call, so it may be used from inside a handler or while
// holding locks a handler takes; an observer whose captures die with its owner must tolerate that
// one call or guard against it itself. On the thread that removes it (for a queued observer: on
// its queue, or on the main thread for the main queue) no later call happens at all, so removing
// an observer from inside its own handler, or from another handler of the same post, is exact.
// The handler object is destroyed once removed and no longer running or queued, on whichever
// thread drops the last reference.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;

    // Identifies one observer; a default-constructed token identifies none.
    class ObserverToken
    {
    public:
        ObserverToken() = default;
        bool isValid() const { return m_id != 0; }
        friend bool operator==(ObserverToken, ObserverToken) = default;

    private:
        friend class NotificationCenter;
        explicit ObserverToken(quint64 id)
            : m_id(id)
        { }
        quint64 m_id = 0;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process-wide centre every module posts on.
    static NotificationCenter &defaultCenter();

    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

    // Observes `name` from `sender` (nullptr: from any sender); with a queue, each call is hopped
    // onto it (e.g. DispatchQueue::main() for observers that touch model state or widgets).
    [[nodiscard]] ObserverToken addObserver(const QString &name, const void *sender,
        std::optional<DispatchQueue> queue, Handler handler);
    [[nodiscard]] ObserverToken addObserver(
        const QString &name, const void *sender, Handler handler)
    {
        return addObserver(name, sender, std::nullopt, std::move(handler));
    }

    // Removes the observer; an invalid or already removed token is ignored.
    void removeObserver(ObserverToken token);

private:
    struct Observer;

    static void deliver(
        const std::shared_ptr<Observer> &observer, const Notification &notification);

    std::mutex m_mutex;
    quint64 m_nextId = 1;
    std::unordered_map<QString, std::vector<std::shared_ptr<Observer>>> m_byName;
    std::unordered_map<quint64, std::shared_ptr<Observer>> m_byId;
};

} // namespace fq
