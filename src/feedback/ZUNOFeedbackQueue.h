// The persistent outbox of feedback and crash reports.
#pragma once

#include "feedback/NetworkPathMonitor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>

namespace fq {

// Fields and published state on the main thread; outbox files on `io`.
class ZUNOFeedbackQueue : public QObject
{
    Q_OBJECT
public:
    static ZUNOFeedbackQueue &shared();
    // An outbox in `folder` (created on first write).
    explicit ZUNOFeedbackQueue(QString folder, QObject *parent = nullptr);

    bool started = false;
    NetworkPathMonitor monitor;
    DispatchQueue monitorQueue;
    DispatchQueue io;

    QString folder() const { return m_folder; }
    int pendingCount() const { return m_pendingCount; }
    bool isNetworkUsable() const { return m_networkUsable.load(); }
    // The endpoint reports are sent to; none is configured on this system.
    static QString endpoint();

    // Records whether the network is usable; when it becomes usable, resets the back-off and
    // starts a delivery pass. Any thread.
    void handlePathUpdate(const NetworkPath &path);
    // Counts the outbox files on `io` and publishes the number on the main queue.
    void refreshPendingCount();
    // One delivery pass when the network is usable and an endpoint is configured.
    void flush();

Q_SIGNALS:
    void pendingCountChanged(int count);

private:
    QString m_folder;
    int m_pendingCount = 0;
    std::atomic<bool> m_networkUsable { false };
    std::atomic<int> m_retryDelaySeconds { 0 };
};

// Pings the feedback endpoint and starts the repeating keepalive, once per run, when an endpoint
// is configured; nothing otherwise.
void startFeedbackKeepalive();

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE and SIGTRAP and of uncaught
// exceptions, which write a pending crash file, then looks for one left by the previous run.
void installCrashHandlers();
// Where a crash of this run is recorded.
QString pendingCrashFilePath();

// "beta", "dev" or "release", computed once per run.
QString detectBuildType();

} // namespace fq
