// Watches chosen files of one directory and reports, on the main thread, when one of them comes
// into existence or gets a newer modification date.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

// One kernel watch on the directory, however many of its files are watched. Changes of the entries
// (a file created, deleted, renamed over) and a file closed after writing (rewritten in place) make
// the monitor compare each watched file's modification date with the one it remembers. Owned by
// FileMonitor through a shared_ptr; blocks and handlers hold it weakly. `queue` (serial, utility)
// owns watchedFiles and lastModDates: every event handler and every change after creation runs
// there. Reports cross to the main queue.
class DirectoryMonitor : public std::enable_shared_from_this<DirectoryMonitor>
{
public:
    using Callback = std::function<void(const QString &fileURL)>;
    // Nanoseconds since the Unix epoch: changes within one millisecond still count as newer.
    using ModificationTime = qint64;

    // Nothing when the directory cannot be watched.
    [[nodiscard]] static std::shared_ptr<DirectoryMonitor> create(
        const QString &directory, const QString &firstFileName, Callback onFileModified);
    ~DirectoryMonitor();
    DirectoryMonitor(const DirectoryMonitor &) = delete;
    DirectoryMonitor &operator=(const DirectoryMonitor &) = delete;

    const QString &directory() const { return m_directory; }
    const DispatchQueue &queue() const { return m_queue; }

    // The file's modification time from its attributes in the directory; nothing on any error.
    [[nodiscard]] std::optional<ModificationTime> modificationDate(const QString &fileName) const;

    // On queue. Inserts the name; for a new name a given date becomes the remembered one. A name
    // already watched keeps its date: a change not yet handled (another program saving over the
    // file just before the name was asked for again) is still reported. True when the name was
    // new.
    bool addWatchedFile(const QString &fileName, std::optional<ModificationTime> date);
    // On queue. Removes the name and its date; answers how many names remain.
    int removeWatchedFile(const QString &fileName);
    // On queue. The watched names.
    [[nodiscard]] QStringList watchedFileNames() const;
    // On queue, once per delivered change of the directory's entries.
    void handleDirectoryChange();

    // Ends the kernel watch (the directory's "event source"); no report is made after it.
    void cancel();
    // Whether the kernel watch is still running (false after cancel, or when the directory
    // vanished or its disk was unmounted).
    [[nodiscard]] bool isWatching() const;

private:
    DirectoryMonitor(
        const QString &directory, const QString &firstFileName, Callback onFileModified);
    void handleWatchEnded();

    QString m_directory;
    QSet<QString> m_watchedFiles;
    std::atomic<std::uint64_t> m_source { 0 }; // the kernel watch's id; 0 when none
    Callback m_onFileModified;
    QHash<QString, ModificationTime> m_lastModDates;
    DispatchQueue m_queue;
    // A change that arrives while one is still queued joins it, as an event source merges
    // its pending events: a burst of renames costs one pass over the watched files.
    std::atomic<bool> m_changePending { false };
    std::atomic<bool> m_watching { false };
};

} // namespace fq
