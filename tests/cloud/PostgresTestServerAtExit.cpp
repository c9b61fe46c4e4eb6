// The test programs stop the shared PostgreSQL test server when they end.
#include "cloud/PostgresTestServer.h"

#include <gtest/gtest.h>

namespace {

class StopAtExit : public ::testing::Environment
{
public:
    void TearDown() override { fq::testing_support::PostgresTestServer::stopShared(); }
};

[[maybe_unused]] const auto *registered = ::testing::AddGlobalTestEnvironment(new StopAtExit);

} // namespace
