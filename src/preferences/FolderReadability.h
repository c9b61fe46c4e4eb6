// Whether a remembered location can still be read, tested on a worker so that a hung network
// mount never blocks the settings window. The test lists no contents: it only opens the folder.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <mutex>

namespace fq {

// Process-wide. Any thread may ask; answers arrive on the main thread. One test per path runs at
// a time: a path whose test has not returned (a hung mount) is joined, never tested again, so
// hung tests cannot pile up.
class FolderReadability
{
public:
    static FolderReadability &shared();

    // Calls `done` on the main thread with the answer, unless `context` is gone by then.
    void check(const QString &path, QObject *context, std::function<void(bool readable)> done);

    // What answers a path (TWSecurityScope::canRead); tests replace it, empty restores it.
    void setProbeForTesting(std::function<bool(const QString &)> probe);

private:
    FolderReadability() = default;

    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };

    std::mutex m_lock;
    QHash<QString, QList<Waiter>> m_running; // guarded by m_lock
    std::function<bool(const QString &)> m_probe; // guarded by m_lock
};

} // namespace fq
