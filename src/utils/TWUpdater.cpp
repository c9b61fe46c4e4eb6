// The software updater; see TWUpdater.h.
#include "utils/TWUpdater.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/hooks/HookRegistry.h"
#include "utils/Log.h"

namespace fq {
namespace {

// Passes the user's and the periodic update checks to a controller that fetches nothing. A user's
// check goes from TWUpdater to the controller, which writes a log line and hands a notice to the
// handler held here, one slot shared by the whole process. The TWUpdater constructor turns both
// automatic settings on and starts a repeating timer on the main queue; the destructor cancels it.
// A notice appears only if a handler was set before the check.
LaunchHook<void(const QString &title, const QString &text)> g_noticeHandler;
const hookRegistry::Listed listedNoticeHandler { "PackageManagerUpdaterController::noticeHandler",
    g_noticeHandler };

} // namespace

UpdaterController::~UpdaterController() = default;

void UpdaterController::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_checks = enabled;
}

void UpdaterController::setAutomaticallyDownloadsUpdates(bool enabled)
{
    m_downloads = enabled;
}

bool UpdaterController::automaticallyChecksForUpdates() const
{
    return m_checks;
}

bool UpdaterController::automaticallyDownloadsUpdates() const
{
    return m_downloads;
}

bool UpdaterController::canCheckForUpdates() const
{
    return true;
}

void PackageManagerUpdaterController::checkForUpdates(QObject * /*sender*/)
{
    // Null while no handler is set; the check then leaves just the log line.
    const NoticeHandler *handler = g_noticeHandler.get();
    const QString title = QStringLiteral("Check for Updates");
    const QString text
        = QStringLiteral("Fenquill is installed and updated by your system's package manager. "
                         "Use it to check for and install a newer version.");
    logMessage(QStringLiteral("Updates: Fenquill is updated by the system's package manager"));
    if (handler)
        (*handler)(title, text);
}

void PackageManagerUpdaterController::checkForUpdatesInBackground()
{
    // Nothing to fetch: the package manager brings new versions.
}

void PackageManagerUpdaterController::setNoticeHandler(NoticeHandler handler)
{
    g_noticeHandler.set(std::move(handler));
}

TWUpdater &TWUpdater::shared()
{
    // Lives until the process ends, like its timer.
    static TWUpdater *instance = new TWUpdater(std::make_unique<PackageManagerUpdaterController>());
    return *instance;
}

// The controller must not be null: the body calls it at once, without a test.
TWUpdater::TWUpdater(std::unique_ptr<UpdaterController> controller, QObject *parent)
    : QObject(parent)
    , m_controller(std::move(controller))
{
    m_controller->setAutomaticallyChecksForUpdates(true);
    m_controller->setAutomaticallyDownloadsUpdates(true);

    DispatchTimer pulse(DispatchQueue::main());
    // The timer's block holds this bare pointer and does not own the controller, so the timer must
    // not fire after m_controller is gone.
    UpdaterController *target = m_controller.get();
    pulse.setEventHandler([target] { target->checkForUpdatesInBackground(); });
    pulse.schedule(kPulseInterval, kPulseInterval, kPulseLeeway);
    pulse.resume();
    // Kept as a member so that the destructor can reach the timer.
    m_pulse = pulse;
}

TWUpdater::~TWUpdater()
{
    // The destructor body runs before the members are destroyed, so the controller still exists
    // when the timer is cancelled.
    if (m_pulse)
        m_pulse->cancel();
}

bool TWUpdater::canCheckForUpdates() const
{
    return m_controller->canCheckForUpdates();
}

void TWUpdater::checkForUpdates(QObject *sender)
{
    m_controller->checkForUpdates(sender);
}

} // namespace fq
