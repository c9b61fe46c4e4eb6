// The process-wide file monitor; see FileMonitor.h.
#include "utils/FileMonitor.h"

#include "platform/files/FilePath.h"
#include "utils/DirectoryMonitor.h"

#include <algorithm>

namespace fq {

// Shares one DirectoryMonitor among the watched files of a folder and passes its reports on to the
// subscribers. startMonitoring splits a path into folder and name, then adds the name to the
// folder's monitor or makes a new one whose callback ends in notifySubscribers. m_monitorsLock
// guards the table of monitors and m_subscribersLock the callbacks; no method here locks both.
// Once a monitor exists, its file names are added, removed and listed through sync blocks on its
// own queue.
FileMonitor &FileMonitor::shared()
{
    // Never released: reports may still be on their way while the process ends.
    static auto *holder = new std::shared_ptr<FileMonitor>(std::make_shared<FileMonitor>());
    return **holder;
}

FileMonitor::FileMonitor() = default;

FileMonitor::~FileMonitor()
{
    stopAll();
}

void FileMonitor::addSubscriber(const QString &id, Callback callback)
{
    std::lock_guard guard(m_subscribersLock);
    for (auto &[existingId, existing] : m_subscribers) {
        if (existingId == id) {
            existing = std::move(callback);
            return;
        }
    }
    m_subscribers.emplace_back(id, std::move(callback));
}

void FileMonitor::notifySubscribers(const QString &fileURL)
{
    // Copied under the lock and called after it is released, so a callback may itself call
    // addSubscriber; such a change counts from the next report on.
    std::vector<Callback> callbacks;
    {
        std::lock_guard guard(m_subscribersLock);
        callbacks.reserve(m_subscribers.size());
        for (const auto &entry : m_subscribers)
            callbacks.push_back(entry.second);
    }
    for (const Callback &callback : callbacks)
        callback(fileURL);
}

bool FileMonitor::startMonitoring(const QString &fileURL)
{
    const QString directory = path::deletingLastComponent(fileURL);
    const QString name = path::lastComponent(fileURL);

    std::lock_guard guard(m_monitorsLock);
    std::shared_ptr<DirectoryMonitor> ended;
    QStringList carried;
    if (const auto it = m_directoryMonitors.constFind(directory);
        it != m_directoryMonitors.constEnd()) {
        const std::shared_ptr<DirectoryMonitor> monitor = *it;
        if (monitor->isWatching()) {
            const auto date = monitor->modificationDate(name);
            bool added = false;
            monitor->queue().sync([&] { added = monitor->addWatchedFile(name, date); });
            return added;
        }
        // The folder vanished or its disk went away, and is asked for again: a new watch takes
        // over the old one's files once the folder can be watched again.
        ended = monitor;
        ended->queue().sync([&] { carried = ended->watchedFileNames(); });
    }

    // A strong capture could keep this object alive through its own table of monitors.
    const std::weak_ptr<FileMonitor> weak = weak_from_this();
    auto monitor = DirectoryMonitor::create(directory, name, [weak](const QString &url) {
        if (const auto self = weak.lock())
            self->notifySubscribers(url);
    });
    if (!monitor) {
        // The old monitor stays in the table and takes this name too, so the next startMonitoring
        // for the folder finds it among the carried names.
        if (ended)
            ended->queue().sync([&] { ended->addWatchedFile(name, std::nullopt); });
        return false;
    }
    for (const QString &other : std::as_const(carried)) {
        // create was already given this name.
        if (other == name)
            continue;
        const auto date = monitor->modificationDate(other);
        monitor->queue().sync([&] { monitor->addWatchedFile(other, date); });
    }
    // Ended only now that its successor exists and has the names; the insert then replaces it
    // under the same key.
    if (ended)
        ended->cancel();
    m_directoryMonitors.insert(directory, std::move(monitor));
    return true;
}

void FileMonitor::stopMonitoring(const QString &fileURL)
{
    const QString directory = path::deletingLastComponent(fileURL);
    const QString name = path::lastComponent(fileURL);

    // Outlives the guard below. Without it, the erase and the end of the local pointer could
    // destroy the DirectoryMonitor while the lock is still held.
    std::shared_ptr<DirectoryMonitor> ended;
    {
        std::lock_guard guard(m_monitorsLock);
        const auto it = m_directoryMonitors.find(directory);
        if (it == m_directoryMonitors.end())
            return;
        const std::shared_ptr<DirectoryMonitor> monitor = *it;
        int remaining = 0;
        monitor->queue().sync([&] { remaining = monitor->removeWatchedFile(name); });
        if (remaining > 0)
            return;
        monitor->cancel();
        ended = monitor;
        m_directoryMonitors.erase(it);
    }
    // The monitor is released here, outside the lock.
}

void FileMonitor::stopAll()
{
    // Swapping the table out first lets cancel run without m_monitorsLock; a startMonitoring that
    // comes in meanwhile fills a fresh table, which this call leaves alone.
    QHash<QString, std::shared_ptr<DirectoryMonitor>> monitors;
    {
        std::lock_guard guard(m_monitorsLock);
        monitors.swap(m_directoryMonitors);
    }
    for (const auto &monitor : std::as_const(monitors))
        monitor->cancel();
}

int FileMonitor::directoryMonitorCount() const
{
    std::lock_guard guard(m_monitorsLock);
    return int(m_directoryMonitors.size());
}

int FileMonitor::watchingDirectoryCount() const
{
    std::lock_guard guard(m_monitorsLock);
    return int(std::count_if(m_directoryMonitors.cbegin(), m_directoryMonitors.cend(),
        [](const auto &monitor) { return monitor->isWatching(); }));
}

void FileMonitor::drainForTesting() const
{
    // Held for the whole wait, so no monitor is added or removed in between.
    std::lock_guard guard(m_monitorsLock);
    for (const auto &monitor : m_directoryMonitors)
        monitor->queue().sync([] {});
}

} // namespace fq
