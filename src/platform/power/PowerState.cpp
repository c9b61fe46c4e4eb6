// The power-state providers; see PowerState.h.
#include "platform/power/PowerState.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <atomic>

namespace fq {

namespace {

// Holds null while no test provider is installed, which is how shared() knows to fall back to the
// system's.
std::atomic<PowerState *> &installed()
{
    static std::atomic<PowerState *> state { nullptr };
    return state;
}

constexpr auto RereadInterval = std::chrono::seconds(10);
// A daemon that does not answer quickly is treated as absent; callers are background workers
// that must not stall behind the bus.
constexpr int CallTimeoutMs = 300;

} // namespace

PowerState &PowerState::shared()
{
    if (PowerState *state = installed().load())
        return *state;
    // Created on first use and never deleted, so a reference handed to a worker stays valid until
    // the process ends.
    static SystemPowerState *system = new SystemPowerState;
    return *system;
}

// The swap does not wait for callers that already hold the previous provider, so a test must keep
// its object alive until they are done with it.
void PowerState::setSharedForTesting(PowerState *state)
{
    installed().store(state);
}

std::optional<QString> SystemPowerState::activeProfile()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("net.hadess.PowerProfiles"),
        QStringLiteral("/net/hadess/PowerProfiles"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << QStringLiteral("net.hadess.PowerProfiles") << QStringLiteral("ActiveProfile");
    // Blocks the calling thread, for at most the timeout; an error or a timeout comes back as a
    // message of another type and ends as no profile.
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Properties.Get wraps its result in a D-Bus variant, so the string has to be unwrapped before
    // its type can be checked.
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool SystemPowerState::isLowPowerModeEnabled() const
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // With a reading taken at 0 s, a call at 9 s gets the remembered answer and one at 10 s
        // asks the bus again.
        if (m_readAt && now - *m_readAt < RereadInterval)
            return m_lowPower;
    }
    // The bus call runs without the lock; two readers may both ask, which costs nothing wrong.
    const std::optional<QString> profile = activeProfile();
    std::lock_guard lock(m_mutex);
    // No answer counts as low power off and is remembered like a real one, so an absent daemon
    // also costs one attempt per interval.
    m_lowPower = profile && *profile == QLatin1String("power-saver");
    m_readAt = now;
    return m_lowPower;
}

PowerState::ThermalState FixedPowerState::thermalState() const
{
    std::lock_guard lock(m_mutex);
    return m_thermal;
}

bool FixedPowerState::isLowPowerModeEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_lowPower;
}

void FixedPowerState::setThermalState(ThermalState state)
{
    std::lock_guard lock(m_mutex);
    m_thermal = state;
}

void FixedPowerState::setLowPowerModeEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_lowPower = enabled;
}

} // namespace fq
