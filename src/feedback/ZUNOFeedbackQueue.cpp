// The feedback outbox, keepalive, crash handlers and build type; see ZUNOFeedbackQueue.h.
#include "feedback/ZUNOFeedbackQueue.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "utils/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace fq {

namespace {

// Prepared before any crash: a signal handler may only use async-signal-safe calls.
char g_crashFilePath[4096] = {};

void writeCrashFile(const char *what)
{
    if (g_crashFilePath[0] == '\0')
        return;
    const int fd = ::open(g_crashFilePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, what, std::strlen(what));
    ignored = ::write(fd, "\n", 1);
    (void)ignored;
    ::close(fd);
}

void crashSignalHandler(int signalNumber)
{
    const char *name = "signal";
    switch (signalNumber) {
    case SIGSEGV:
        name = "SIGSEGV";
        break;
    case SIGBUS:
        name = "SIGBUS";
        break;
    case SIGILL:
        name = "SIGILL";
        break;
    case SIGABRT:
        name = "SIGABRT";
        break;
    case SIGFPE:
        name = "SIGFPE";
        break;
    case SIGTRAP:
        name = "SIGTRAP";
        break;
    default:
        break;
    }
    writeCrashFile(name);
    // SA_RESETHAND restored the default action: the re-raised signal ends the process as before.
    ::raise(signalNumber);
}

void terminateHandler()
{
    writeCrashFile("uncaught exception");
    std::abort();
}

} // namespace

ZUNOFeedbackQueue &ZUNOFeedbackQueue::shared()
{
    static ZUNOFeedbackQueue *queue = new ZUNOFeedbackQueue(
        path::appending(AppPaths::applicationSupport(), QStringLiteral("FeedbackOutbox")));
    return *queue;
}

ZUNOFeedbackQueue::ZUNOFeedbackQueue(QString folder, QObject *parent)
    : QObject(parent)
    , monitorQueue(
          DispatchQueue::serial(QStringLiteral("com.fenquill.feedback.monitor"), QoS::Utility))
    , io(DispatchQueue::serial(QStringLiteral("com.fenquill.feedback.io"), QoS::Utility))
    , m_folder(std::move(folder))
{ }

QString ZUNOFeedbackQueue::endpoint()
{
    return {};
}

void ZUNOFeedbackQueue::handlePathUpdate(const NetworkPath &path)
{
    const bool wasUsable = m_networkUsable.exchange(path.usable);
    if (path.usable && !wasUsable) {
        m_retryDelaySeconds = 0;
        flush();
    }
}

void ZUNOFeedbackQueue::refreshPendingCount()
{
    QPointer<ZUNOFeedbackQueue> self(this);
    const QString folder = m_folder;
    io.async([self, folder] {
        const int count
            = static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
        DispatchQueue::main().async([self, count] {
            if (!self || self->m_pendingCount == count)
                return;
            self->m_pendingCount = count;
            Q_EMIT self->pendingCountChanged(count);
        });
    });
}

void ZUNOFeedbackQueue::flush()
{
    if (!m_networkUsable || endpoint().isEmpty())
        return;
}

void startFeedbackKeepalive()
{
    static bool started = false;
    if (started || ZUNOFeedbackQueue::endpoint().isEmpty())
        return;
    started = true;
}

QString pendingCrashFilePath()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("pending-crash.txt"));
}

void installCrashHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    const QString crashFile = pendingCrashFilePath();
    // A crash report of the previous run: there is no endpoint to send it to, so it stays.
    if (QFile::exists(crashFile))
        logMessage(QStringLiteral("Pending crash report from the previous run kept: ") + crashFile);
    QDir().mkpath(path::deletingLastComponent(crashFile));
    const QByteArray encoded = QFile::encodeName(crashFile);
    if (encoded.size() >= static_cast<qsizetype>(sizeof(g_crashFilePath)))
        return;
    std::memcpy(g_crashFilePath, encoded.constData(), static_cast<size_t>(encoded.size()) + 1);

    struct sigaction action {
    };
    action.sa_handler = crashSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signalNumber : { SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGTRAP })
        ::sigaction(signalNumber, &action, nullptr);
    std::set_terminate(terminateHandler);
}

QString detectBuildType()
{
#ifdef NDEBUG
    static const QString type = QStringLiteral("release");
#else
    static const QString type = QStringLiteral("dev");
#endif
    return type;
}

} // namespace fq
