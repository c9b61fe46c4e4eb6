// The per-directory worker of the file monitor; see DirectoryMonitor.h.
#include "utils/DirectoryMonitor.h"

#include "platform/files/FilePath.h"
#include "platform/inotify/DirectoryWatcher.h"
#include "platform/text/CLocaleText.h"
#include "utils/Log.h"

namespace fq {

// On failure the only strong pointer is dropped on return; the destructor's cancel() then finds id
// 0 and has nothing to unwatch.
std::shared_ptr<DirectoryMonitor> DirectoryMonitor::create(
    const QString &directory, const QString &firstFileName, Callback onFileModified)
{
    std::shared_ptr<DirectoryMonitor> monitor(
        new DirectoryMonitor(directory, firstFileName, std::move(onFileModified)));

    const std::weak_ptr<DirectoryMonitor> weak = monitor;
    const DispatchQueue queue = monitor->m_queue;
    // Runs on the watcher's reader thread: only hop onto the monitor's queue from here.
    auto handler = [weak, queue](DirectoryEvent event) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The end of the watch bypasses the pending flag, so it is never merged into a change that
        // is already queued.
        if (event == DirectoryEvent::Ended) {
            queue.async([weak] {
                if (const auto monitor = weak.lock())
                    monitor->handleWatchEnded();
            });
            return;
        }
        // exchange() returns the old value: the first event of a burst sees false and queues a
        // pass, the others see true and leave. Five events before the pass runs cost one pass.
        if (self->m_changePending.exchange(true))
            return;
        queue.async([weak] {
            const auto monitor = weak.lock();
            if (!monitor)
                return;
            // Cleared before the files are compared, so an event arriving during the comparison
            // queues another pass. Cleared afterwards, that event would be lost.
            monitor->m_changePending = false;
            // A pass queued before cancel() may run after it; this check makes it do nothing.
            if (monitor->m_watching)
                monitor->handleDirectoryChange();
        });
    };

    // Set up on the monitor's own queue, so that a change reported at once waits for the first
    // file's date; the watch starts before that date is read, so no change slips in between.
    const bool started = monitor->m_queue.sync([&] {
        const std::optional<DirectoryWatcher::WatchId> source
            = DirectoryWatcher::shared().watch(directory, handler);
        if (!source)
            return false;
        // Should the watch end at once, handleWatchEnded() still waits behind this block on the
        // serial queue, so it cannot run before the id and the flag are set.
        monitor->m_source = *source;
        monitor->m_watching = true;
        // A first file that does not exist yet gets no remembered date, so handleDirectoryChange()
        // reports it as new once it appears.
        if (const auto date = monitor->modificationDate(firstFileName))
            monitor->m_lastModDates.insert(firstFileName, *date);
        return true;
    });
    if (!started)
        return nullptr;
    return monitor;
}

DirectoryMonitor::DirectoryMonitor(
    const QString &directory, const QString &firstFileName, Callback onFileModified)
    : m_directory(directory)
    , m_watchedFiles { firstFileName }
    , m_onFileModified(std::move(onFileModified))
    , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.dirmonitor"), QoS::Utility))
{ }

DirectoryMonitor::~DirectoryMonitor()
{
    cancel();
}

void DirectoryMonitor::cancel()
{
    // The flag goes first, so queued passes stop even before the watcher has let go. exchange(0)
    // hands the id to one caller only, which makes repeated calls harmless, including the one from
    // the destructor.
    m_watching = false;
    if (const std::uint64_t id = m_source.exchange(0))
        DirectoryWatcher::shared().unwatch(id);
}

bool DirectoryMonitor::isWatching() const
{
    return m_watching;
}

void DirectoryMonitor::handleWatchEnded()
{
    // After cancel() the flag is already false, so a late end event neither logs nor changes
    // anything.
    if (!m_watching)
        return;
    m_watching = false;
    // The watch is already over, so its id is forgotten without an unwatch, and a later cancel()
    // finds 0.
    m_source = 0;
    BufferedLogger::shared().log(
        QStringLiteral("📁 FileMonitor: watch ended for ") + path::lastComponent(m_directory));
}

std::optional<DirectoryMonitor::ModificationTime> DirectoryMonitor::modificationDate(
    const QString &fileName) const
{
    return path::modificationTimeNs(path::appending(m_directory, fileName));
}

bool DirectoryMonitor::addWatchedFile(const QString &fileName, std::optional<ModificationTime> date)
{
    // Must be asked before the insert, after which every name would look known.
    const bool isNew = !m_watchedFiles.contains(fileName);
    m_watchedFiles.insert(fileName);
    if (date && isNew)
        m_lastModDates.insert(fileName, *date);
    return isNew;
}

int DirectoryMonitor::removeWatchedFile(const QString &fileName)
{
    m_watchedFiles.remove(fileName);
    // Without this, a name added again later without a date would be compared with the stale one
    // instead of counting as new.
    m_lastModDates.remove(fileName);
    return int(m_watchedFiles.size());
}

QStringList DirectoryMonitor::watchedFileNames() const
{
    return QStringList(m_watchedFiles.cbegin(), m_watchedFiles.cend());
}

void DirectoryMonitor::handleDirectoryChange()
{
    BufferedLogger::shared().log(QStringLiteral("📁 FileMonitor: Directory change detected in ")
        + path::lastComponent(m_directory));
    const std::weak_ptr<DirectoryMonitor> weak = weak_from_this();
    for (const QString &name : std::as_const(m_watchedFiles)) {
        const QString fileURL = path::appending(m_directory, name);
        const std::optional<ModificationTime> current = modificationDate(name);
        // A missing file is passed over but keeps its remembered date, so when it returns it is
        // compared with the date from before it vanished.
        if (!current)
            continue;
        const auto previous = m_lastModDates.constFind(name);
        if (previous == m_lastModDates.constEnd()) {
            m_lastModDates.insert(name, *current);
            DispatchQueue::main().async([weak, name, fileURL] {
                BufferedLogger::shared().log(
                    QStringLiteral("📁   Notifying modification for NEW file: ") + name);
                if (const auto self = weak.lock())
                    self->m_onFileModified(fileURL);
            });
            continue;
        }
        // Only a strictly later time counts, so a directory event caused by some other file
        // reports nothing for this one.
        if (*current <= *previous)
            continue;
        // Worked out before the insert below, which may invalidate the iterator. A difference of
        // 1500000000 ns is logged as 1.500.
        const double seconds = double(*current - *previous) / 1e9;
        BufferedLogger::shared().log(QStringLiteral("📁   File MODIFIED: ") + name
            + QStringLiteral(" (time diff: ") + text::formatFixed(seconds, 3)
            + QStringLiteral("s)"));
        // Remembered here on the queue rather than after the callback, so the next pass does not
        // report the same change again while the main queue is still busy.
        m_lastModDates.insert(name, *current);
        // The weak pointer is tried only when the main queue reaches the block: if the monitor is
        // gone by then, the line is logged but the callback is not called.
        DispatchQueue::main().async([weak, name, fileURL] {
            BufferedLogger::shared().log(
                QStringLiteral("📁   Notifying modification for CHANGED file: ") + name);
            if (const auto self = weak.lock())
                self->m_onFileModified(fileURL);
        });
    }
}

} // namespace fq
