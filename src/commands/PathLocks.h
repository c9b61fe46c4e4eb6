// One lock per file path, made on first use and dropped when its last holder lets go: work that
// reads a file, changes it and writes it back takes it so that two such changes of one file never
// interleave and one of them is lost.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <mutex>

namespace fq {

// Thread-safe. The lock is held across the file work itself, the one place this is intended:
// its whole point is that the second change reads what the first one wrote.
class PathLocks
{
    struct Entry {
        std::mutex mutex;
        int holders = 0; // waiting or holding; guarded by PathLocks::m_mutex
    };

public:
    class [[nodiscard]] Guard
    {
    public:
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();

    private:
        friend class PathLocks;
        Guard(PathLocks &owner, QString path, Entry &entry);

        PathLocks &m_owner;
        QString m_path;
        Entry &m_entry;
    };

    // Blocks until no other guard of `path` is alive. Paths are compared as given: pass one form.
    Guard lock(const QString &path);

private:
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace fq
