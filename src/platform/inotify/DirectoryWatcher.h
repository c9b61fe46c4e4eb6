// Watches directories for changes of their entries (files created, deleted or renamed in or out,
// the directory itself renamed) and of their files' contents (a file closed after writing, so a
// file rewritten in place is seen once its writer is done) through one inotify descriptor for the
// whole process, one kernel watch per directory.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace fq {

enum class DirectoryEvent {
    EntriesChanged, // an entry was created, deleted, renamed or closed after writing; also sent to
                    // every watch when the kernel's event queue overflowed, since any of them may
                    // have changed
    Ended, // the directory was deleted or its file system unmounted; the watch is over
};

// Process-wide; all operations are thread-safe. Handlers run on the watcher's own reader thread,
// must return quickly (hop to a queue) and must not call back into the watcher. Changes that
// arrive together in one read are reported once per watch.
class DirectoryWatcher
{
public:
    using WatchId = std::uint64_t;
    using Handler = std::function<void(DirectoryEvent)>;

    enum class Scope {
        Entries, // entries created, deleted, renamed or closed after writing; the directory renamed
        EntriesAndAttributes, // also an attribute of an entry or of the directory changed
    };

    static DirectoryWatcher &shared();

    // Starts watching the directory; nothing when it cannot be opened (missing, not a directory,
    // no permission, or the kernel's watch limit reached). Two watches of the same directory, by
    // any spelling of its path, share one kernel watch.
    [[nodiscard]] std::optional<WatchId> watch(
        const QString &directoryPath, Handler handler, Scope scope = Scope::Entries);

    // Ends a watch. A report the reader thread picked up just before may still reach the handler
    // after this returns, so handlers hold their owner weakly. Unknown or ended ids are ignored.
    void unwatch(WatchId id);

    // Number of kernel watches held now (tests and benchmarks).
    [[nodiscard]] int kernelWatchCount() const;
    // Handles a kernel queue overflow as if the kernel had reported one.
    void simulateOverflowForTesting();

    DirectoryWatcher(const DirectoryWatcher &) = delete;
    DirectoryWatcher &operator=(const DirectoryWatcher &) = delete;

private:
    DirectoryWatcher();
    ~DirectoryWatcher();
    struct Impl;
    Impl *d;
};

} // namespace fq
