// The suite logs through the buffered logger; write its last lines before the process ends, so no
// flush runs while the program's statics are being destroyed.
#include "utils/BufferedLogger.h"

#include <gtest/gtest.h>

namespace {

class FlushLogAtExit : public ::testing::Environment
{
public:
    void TearDown() override { fq::BufferedLogger::shared().flushSync(); }
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new FlushLogAtExit);

} // namespace
