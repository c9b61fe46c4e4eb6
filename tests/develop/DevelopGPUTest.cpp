// The develop GPU queue's process-wide states, each checked in a child process of its own: a
// failed context (logged once) and quiesce at termination.
#include "develop/DevelopLog.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/FQRawDevelopRenderer.h"
#include "develop/core/HalfFloat.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace fq {
namespace {

FQImage greyImage()
{
    auto image = HalfImage::create(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = FQFloatToHalf(0.18f);
            p[3] = kHalfOne;
        }
    return image;
}

// Exits 0 only if both GPU attempts fail, the CPU develop succeeds and the log holds exactly one
// line. Trying twice is what shows that the failure is not logged again.
[[noreturn]] void noContextChild()
{
    // No EGL vendor can be loaded: no display, no context.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    QStringList log;
    // The sink holds log by reference; std::exit does not unwind the stack, so log is still there
    // while exit handlers run.
    setDevelopLogSinkForTesting([&log](const QString &line) { log << line; });
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    const bool first = FQDevelopToHalfPixelsGPU(greyImage(), FQAdjustValues(), false, pixels, w, h);
    const bool second
        = FQDevelopToHalfPixelsGPU(greyImage(), FQAdjustValues(), false, pixels, w, h);
    const bool cpu = FQDevelopToHalfPixels(greyImage(), FQAdjustValues(), false, pixels, w, h);
    std::fprintf(stderr, "log=%lld\n", static_cast<long long>(log.size()));
    std::exit(!first && !second && cpu && log.size() == 1
                && log[0].startsWith(QStringLiteral("[FQDevelopGPU] "))
                && log[0].endsWith(QStringLiteral("develop stays on the CPU"))
            ? 0
            : 1);
}

[[noreturn]] void quiesceUnusedChild()
{
    // Never used: quiesce returns at once, twice.
    FQRawDevelopRenderer::quiesceForTermination();
    FQRawDevelopRenderer::quiesceForTermination();
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    const bool refused
        = !FQDevelopToHalfPixelsGPU(greyImage(), FQAdjustValues(), false, pixels, w, h);
    // Quiesce must leave CPU developing alone: this call fills pixels with 8 · 8 · 4 = 256 halves,
    // the size checked below.
    const bool cpu = FQDevelopToHalfPixels(greyImage(), FQAdjustValues(), false, pixels, w, h);
    std::exit(refused && pixels.size() == 8 * 8 * 4 && cpu ? 0 : 1);
}

// The first develop's result is ignored, so the check does not depend on a working GPU. Whatever
// that call left in pixels and w, the refused call must leave them empty and zero.
[[noreturn]] void quiesceAfterUseChild()
{
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    FQDevelopToHalfPixelsGPU(greyImage(), FQAdjustValues(), false, pixels, w, h);
    FQQuiesceDevelopGPU();
    const bool refused
        = !FQDevelopToHalfPixelsGPU(greyImage(), FQAdjustValues(), false, pixels, w, h);
    std::exit(refused && pixels.empty() && w == 0 ? 0 : 1);
}

class DevelopGPUDeathTest : public ::testing::Test
{
protected:
    // The threadsafe style starts the test binary afresh for each child instead of only forking,
    // so no GPU state or threads of the parent carry over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DevelopGPUDeathTest, NoContextIsLoggedOnceAndStaysOnTheCPU)
{
    // The empty pattern matches any stderr; only the exit code decides.
    EXPECT_EXIT(noContextChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DevelopGPUDeathTest, QuiesceRefusesLaterGPUDevelops)
{
    EXPECT_EXIT(quiesceUnusedChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DevelopGPUDeathTest, QuiesceAfterUseDrainsTheQueue)
{
    EXPECT_EXIT(quiesceAfterUseChild(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace fq
