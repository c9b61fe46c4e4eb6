// inotify behind DirectoryWatcher; see DirectoryWatcher.h.
#include "platform/inotify/DirectoryWatcher.h"

#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace fq {

namespace {
// Entries changing, and a file rewritten in place once its writer closes it: another program that
// saves a sidecar over itself changes no entry, and its edit must still be seen.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF
    | IN_CLOSE_WRITE | IN_ONLYDIR;
// Added to a kernel watch while any of its subscribers asks for attribute changes.
constexpr uint32_t kAttributeMask = IN_ATTRIB;
} // namespace

struct DirectoryWatcher::Impl {
    struct Subscription {
        int wd = -1;
        std::shared_ptr<Handler> handler;
        bool attributes = false;
    };

    int inotifyFd = -1;
    mutable std::mutex lock;
    std::map<WatchId, Subscription> subscriptions;
    std::map<int, std::vector<WatchId>> idsByDescriptor;
    WatchId nextId = 1;
    std::thread reader;

    // The reader thread starts with the first watch, so a process that watches nothing has no
    // descriptor and no thread.
    bool ensureStarted()
    {
        if (inotifyFd >= 0)
            return true;
        inotifyFd = inotify_init1(IN_CLOEXEC);
        if (inotifyFd < 0)
            return false;
        reader = threads::startThread("fq.inotify", [this] { readLoop(); });
        reader.detach();
        return true;
    }

    void readLoop()
    {
        // Handlers run on this thread.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            dispatch(buffer, size_t(n));
        }
    }

    void dispatch(const char *buffer, size_t size)
    {
        struct WatchState {
            bool entriesChanged = false;
            bool attributesChanged = false;
            bool ended = false;
        };
        std::map<int, WatchState> changed;
        bool overflow = false;
        for (size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            offset += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            // IN_IGNORED follows a deleted directory, an unmount and our own inotify_rm_watch.
            auto &state = changed[event.wd];
            if (event.mask & (IN_IGNORED | IN_UNMOUNT))
                state.ended = true;
            else if (event.mask & IN_ATTRIB)
                state.attributesChanged = true;
            else
                state.entriesChanged = true;
        }

        std::vector<std::pair<std::shared_ptr<Handler>, DirectoryEvent>> calls;
        {
            std::lock_guard guard(lock);
            if (overflow) {
                for (const auto &[id, sub] : subscriptions)
                    calls.emplace_back(sub.handler, DirectoryEvent::EntriesChanged);
            }
            for (const auto &[wd, state] : changed) {
                const auto it = idsByDescriptor.find(wd);
                if (it == idsByDescriptor.end())
                    continue;
                const std::vector<WatchId> ids = it->second;
                for (WatchId id : ids) {
                    auto sub = subscriptions.find(id);
                    if (sub == subscriptions.end())
                        continue;
                    const bool reported = state.entriesChanged
                        || (state.attributesChanged && sub->second.attributes);
                    if (!overflow && reported)
                        calls.emplace_back(sub->second.handler, DirectoryEvent::EntriesChanged);
                    if (state.ended) {
                        calls.emplace_back(sub->second.handler, DirectoryEvent::Ended);
                        subscriptions.erase(sub);
                    }
                }
                if (state.ended)
                    idsByDescriptor.erase(wd);
            }
        }
        for (const auto &[handler, event] : calls)
            (*handler)(event);
    }
};

DirectoryWatcher &DirectoryWatcher::shared()
{
    // Never destroyed: its reader thread runs until the process ends.
    static DirectoryWatcher *instance = new DirectoryWatcher;
    return *instance;
}

DirectoryWatcher::DirectoryWatcher()
    : d(new Impl)
{ }

DirectoryWatcher::~DirectoryWatcher()
{
    delete d;
}

std::optional<DirectoryWatcher::WatchId> DirectoryWatcher::watch(
    const QString &directoryPath, Handler handler, Scope scope)
{
    std::lock_guard guard(d->lock);
    if (!d->ensureStarted())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(directoryPath);
    // One kernel watch per directory: adding to it replaces its mask, so keep the attribute events
    // of subscribers that already asked for them.
    const bool attributes = scope == Scope::EntriesAndAttributes;
    int wd = inotify_add_watch(d->inotifyFd, path.constData(), kWatchMask | IN_MASK_ADD);
    if (wd < 0)
        return std::nullopt;
    if (attributes)
        inotify_add_watch(d->inotifyFd, path.constData(), kWatchMask | kAttributeMask | IN_MASK_ADD);
    const WatchId id = d->nextId++;
    d->subscriptions.emplace(id,
        Impl::Subscription { wd, std::make_shared<Handler>(std::move(handler)), attributes });
    d->idsByDescriptor[wd].push_back(id);
    return id;
}

void DirectoryWatcher::unwatch(WatchId id)
{
    std::lock_guard guard(d->lock);
    const auto it = d->subscriptions.find(id);
    if (it == d->subscriptions.end())
        return;
    const int wd = it->second.wd;
    d->subscriptions.erase(it);
    auto &ids = d->idsByDescriptor[wd];
    std::erase(ids, id);
    if (ids.empty()) {
        d->idsByDescriptor.erase(wd);
        inotify_rm_watch(d->inotifyFd, wd);
    }
}

int DirectoryWatcher::kernelWatchCount() const
{
    std::lock_guard guard(d->lock);
    return int(d->idsByDescriptor.size());
}

void DirectoryWatcher::simulateOverflowForTesting()
{
    inotify_event event {};
    event.wd = -1;
    event.mask = IN_Q_OVERFLOW;
    d->dispatch(reinterpret_cast<const char *>(&event), sizeof event);
}

} // namespace fq
