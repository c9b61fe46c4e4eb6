#include "platform/notifications/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace fq {

struct NotificationCenter::Observer {
    Observer(quint64 id, const QString &name, const void *sender,
        std::optional<DispatchQueue> queue, Handler handler)
        : id(id)
        , name(name)
        , sender(sender)
        , queue(std::move(queue))
        , handler(std::move(handler))
    { }

    quint64 id;
    QString name;
    const void *sender;
    std::optional<DispatchQueue> queue;
    Handler handler;
    // Cleared under the centre's mutex by removeObserver; read just before every call.
    std::atomic<bool> live { true };
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: pool workers may still post while static objects are torn down at exit.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_byName.find(name);
        if (it == m_byName.end())
            return;
        for (const auto &observer : it->second) {
            if (!observer->sender || observer->sender == sender)
                matching.push_back(observer);
        }
    }
    const Notification notification { name, sender, userInfo };
    for (const auto &observer : matching)
        deliver(observer, notification);
}

void NotificationCenter::deliver(
    const std::shared_ptr<Observer> &observer, const Notification &notification)
{
    if (!observer->queue) {
        if (observer->live.load(std::memory_order_acquire))
            observer->handler(notification);
        return;
    }
    // The liveness test runs on the queue, right before the call, so a removal made while the call
    // waited there still prevents it.
    observer->queue->async([observer, notification] {
        if (observer->live.load(std::memory_order_acquire))
            observer->handler(notification);
    });
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(
    const QString &name, const void *sender, std::optional<DispatchQueue> queue, Handler handler)
{
    Q_ASSERT_X(!name.isEmpty(), "NotificationCenter::addObserver", "empty notification name");
    Q_ASSERT_X(bool(handler), "NotificationCenter::addObserver", "empty handler");
    const std::lock_guard lock(m_mutex);
    const quint64 id = m_nextId++;
    auto observer
        = std::make_shared<Observer>(id, name, sender, std::move(queue), std::move(handler));
    m_byName[name].push_back(observer);
    m_byId.emplace(id, std::move(observer));
    return ObserverToken(id);
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::shared_ptr<Observer> removed;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_byId.find(token.m_id);
        if (found == m_byId.end())
            return;
        removed = std::move(found->second);
        m_byId.erase(found);
        removed->live.store(false, std::memory_order_release);
        auto &list = m_byName[removed->name];
        list.erase(std::remove(list.begin(), list.end(), removed), list.end());
        if (list.empty())
            m_byName.erase(removed->name);
    }
    // `removed` may hold the last reference: its handler is destroyed here, outside the lock, so a
    // handler whose captures post or observe on destruction cannot deadlock.
}

} // namespace fq
