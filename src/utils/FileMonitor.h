// The process-wide file monitor: callers start and stop watching single files, subscribers hear on
// the main thread when a watched file appears or gets a newer modification date.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fq {

class DirectoryMonitor;

// One DirectoryMonitor per containing directory (keyed by the path without its last component,
// not standardized). Any thread may call every operation. Lock order: monitorsLock, then a
// synchronous hop onto a directory monitor's queue; that queue never takes monitorsLock.
// Subscriber callbacks run on the main thread, in registration order, with no lock held.
class FileMonitor : public std::enable_shared_from_this<FileMonitor>
{
public:
    using Callback = std::function<void(const QString &fileURL)>;

    static FileMonitor &shared();

    // Instances must be owned by a std::shared_ptr (reports hold the monitor weakly).
    FileMonitor();
    ~FileMonitor();
    FileMonitor(const FileMonitor &) = delete;
    FileMonitor &operator=(const FileMonitor &) = delete;

    // Registers the callback; an id already present keeps its place and gets the new callback.
    void addSubscriber(const QString &id, Callback callback);
    // Calls every registered callback with the URL, in registration order.
    void notifySubscribers(const QString &fileURL);

    // True when a new directory monitor was made or the name newly added to an existing one;
    // false when the directory cannot be watched or the name was already watched (its remembered
    // date is refreshed then). A monitor whose folder vanished or was unmounted is replaced by a
    // new one, which takes over its names.
    bool startMonitoring(const QString &fileURL);
    // The directory's monitor ends with its last watched file. An unwatched URL changes nothing.
    void stopMonitoring(const QString &fileURL);
    // Ends every directory monitor.
    void stopAll();

    // Number of directory monitors now (tests and diagnostics).
    [[nodiscard]] int directoryMonitorCount() const;
    // Of those, the ones whose directory is still watched (not vanished or unmounted).
    [[nodiscard]] int watchingDirectoryCount() const;
    // Waits until every directory monitor's queue has run the blocks queued so far.
    void drainForTesting() const;

private:
    QHash<QString, std::shared_ptr<DirectoryMonitor>> m_directoryMonitors;
    mutable std::mutex m_monitorsLock;
    std::vector<std::pair<QString, Callback>> m_subscribers;
    std::mutex m_subscribersLock;
};

} // namespace fq
