// The real launch and termination services for tests of the assembled program; only the crash
// handlers stay out, so that the sanitizers keep their own.
#pragma once

#include "app/AppServices.h"

namespace fq::test {

class AssembledServices final : public DefaultAppServices
{
public:
    void installCrashHandlers() override { }
};

} // namespace fq::test
