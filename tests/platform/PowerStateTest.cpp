// The power-state providers: the injectable one and the system one without a daemon to ask.
#include "platform/power/PowerState.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(PowerState, InjectedProviderReplacesTheSystemOne)
{
    FixedPowerState fixed;
    fixed.setThermalState(PowerState::ThermalState::Serious);
    fixed.setLowPowerModeEnabled(true);
    PowerState::setSharedForTesting(&fixed);
    EXPECT_EQ(PowerState::shared().thermalState(), PowerState::ThermalState::Serious);
    EXPECT_TRUE(PowerState::shared().isLowPowerModeEnabled());
    PowerState::setSharedForTesting(nullptr);
    EXPECT_EQ(PowerState::shared().thermalState(), PowerState::ThermalState::Nominal);
}

TEST(PowerState, SystemProviderAnswersWithoutADaemon)
{
    // The test machine may have no system bus or no power-profiles-daemon: the answer is then off,
    // and it comes back at once from memory the second time.
    SystemPowerState system;
    const bool first = system.isLowPowerModeEnabled();
    EXPECT_EQ(system.isLowPowerModeEnabled(), first);
    if (!SystemPowerState::activeProfile()) {
        EXPECT_FALSE(first);
    }
}

} // namespace
} // namespace fq
