/*
 * Counts each caller into the path's entry under the map's mutex, then waits on the entry's own
 * mutex outside it, so other paths stay free; the guard's destructor undoes both.
 */
#include "commands/PathLocks.h"

namespace fq {

PathLocks::Guard::Guard(PathLocks &owner, QString path, Entry &entry)
    : m_owner(owner)
    , m_path(std::move(path))
    , m_entry(entry)
{ }

PathLocks::Guard::~Guard()
{
    m_entry.mutex.unlock();
    const std::lock_guard lock(m_owner.m_mutex);
    if (--m_entry.holders == 0)
        m_owner.m_entries.remove(m_path);
}

PathLocks::Guard PathLocks::lock(const QString &path)
{
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(m_mutex);
        std::shared_ptr<Entry> &slot = m_entries[path];
        if (!slot)
            slot = std::make_shared<Entry>();
        // Counted before waiting, so a releasing guard can't remove an entry that others wait on.
        ++slot->holders;
        entry = slot;
    }
    entry->mutex.lock();
    return Guard(*this, path, *entry);
}

} // namespace fq
