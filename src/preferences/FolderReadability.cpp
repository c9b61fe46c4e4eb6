// The readability test; see FolderReadability.h.
#include "preferences/FolderReadability.h"

#include "platform/dispatch/DispatchQueue.h"
#include "utils/TWSecurityScope.h"

namespace fq {

// Probes paths off the main thread and lets overlapping checks of one path share a single probe.
// check() files a waiter under its path; the answer returns to the main queue, which calls the
// waiters whose context is still set. The instance is never deleted, so queued work can rely on
// it.
FolderReadability &FolderReadability::shared()
{
    static FolderReadability *instance = new FolderReadability;
    return *instance;
}

void FolderReadability::check(const QString &path, QObject *context, std::function<void(bool)> done)
{
    std::function<bool(const QString &)> probe;
    {
        const std::lock_guard guard(m_lock);
        // Must be read before the next line, where operator[] creates the entry.
        const bool running = m_running.contains(path);
        m_running[path].append({ context, std::move(done) });
        if (running)
            return;
        probe
            = m_probe ? m_probe : [](const QString &url) { return TWSecurityScope::canRead(url); };
    }
    DispatchQueue::global(QoS::UserInitiated).async([this, path, probe] {
        const bool readable = probe(path);
        DispatchQueue::main().async([this, path, readable] {
            QList<Waiter> waiters;
            {
                const std::lock_guard guard(m_lock);
                waiters = m_running.take(path);
            }
            // Called without the lock, so a callback may itself call check().
            for (const Waiter &waiter : std::as_const(waiters)) {
                if (waiter.context)
                    waiter.done(readable);
            }
        });
    });
}

void FolderReadability::setProbeForTesting(std::function<bool(const QString &)> probe)
{
    const std::lock_guard guard(m_lock);
    m_probe = std::move(probe);
}

} // namespace fq
