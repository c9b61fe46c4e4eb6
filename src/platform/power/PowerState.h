// The machine's power and thermal condition, asked by background workers before heavy work.
#pragma once

#include <QtCore/QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace fq {

// Any thread. Linux reports no process thermal pressure that means what "serious" means to the
// program, so the system provider always answers Nominal; low power comes from
// power-profiles-daemon's active profile ("power-saver") when the daemon answers on the system
// bus, else off.
class PowerState
{
public:
    enum class ThermalState { Nominal, Fair, Serious, Critical };

    virtual ~PowerState() = default;
    virtual ThermalState thermalState() const = 0;
    virtual bool isLowPowerModeEnabled() const = 0;

    // The installed provider: the system's, unless a test installed its own.
    static PowerState &shared();
    // Installs `state` (not owned) as the shared provider; nullptr restores the system's.
    static void setSharedForTesting(PowerState *state);
};

// Reads the daemon at most once every few seconds and remembers the answer, so callers on hot
// paths pay a lock, not a bus round trip.
class SystemPowerState final : public PowerState
{
public:
    ThermalState thermalState() const override { return ThermalState::Nominal; }
    bool isLowPowerModeEnabled() const override;

    // The profile the daemon reports, or none when it does not answer.
    static std::optional<QString> activeProfile();

private:
    mutable std::mutex m_mutex;
    mutable std::optional<std::chrono::steady_clock::time_point> m_readAt;
    mutable bool m_lowPower = false;
};

// A provider whose answers a test sets.
class FixedPowerState final : public PowerState
{
public:
    ThermalState thermalState() const override;
    bool isLowPowerModeEnabled() const override;
    void setThermalState(ThermalState state);
    void setLowPowerModeEnabled(bool enabled);

private:
    mutable std::mutex m_mutex;
    ThermalState m_thermal = ThermalState::Nominal;
    bool m_lowPower = false;
};

} // namespace fq
