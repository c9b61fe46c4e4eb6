// The one budget for decoded pictures: allowances by rank and the shrink handlers.
#include "cache/ThumbnailMemoryBudget.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using Holder = ThumbnailMemoryBudget::Holder;

TEST(ThumbnailMemoryBudget, EachHolderMayKeepWhatTheOnesBeforeItLeave)
{
    ThumbnailMemoryBudget budget(100);
    budget.report(Holder::GridThumbnails, 30);
    budget.report(Holder::GridScaledCopies, 10);
    budget.report(Holder::PreloadedTextures, 50);
    EXPECT_EQ(budget.allowance(Holder::GridThumbnails), 100);
    EXPECT_EQ(budget.allowance(Holder::GridScaledCopies), 70);
    EXPECT_EQ(budget.allowance(Holder::PreloadedTextures), 60);
    EXPECT_EQ(budget.used(), 90);

    // The grid beyond the limit leaves nothing, never less than nothing.
    budget.report(Holder::GridThumbnails, 120);
    EXPECT_EQ(budget.allowance(Holder::PreloadedTextures), 0);
    budget.setLimit(0);
    EXPECT_EQ(budget.limit(), 100);
}

TEST(ThumbnailMemoryBudget, AHolderLeftAboveItsAllowanceIsAskedToShrink)
{
    ThumbnailMemoryBudget budget(100);
    int asked = 0;
    budget.setShrinkHandler(Holder::PreloadedTextures, [&] { ++asked; });
    budget.report(Holder::PreloadedTextures, 60);
    budget.report(Holder::GridThumbnails, 40);
    EXPECT_EQ(asked, 0);
    budget.report(Holder::GridThumbnails, 41);
    EXPECT_EQ(asked, 1);
    // Giving memory back reports within the allowance: no further request.
    budget.report(Holder::PreloadedTextures, 50);
    EXPECT_EQ(asked, 1);
    budget.setLimit(80);
    EXPECT_EQ(asked, 2);
    budget.setShrinkHandler(Holder::PreloadedTextures, {});
    budget.report(Holder::GridThumbnails, 80);
    EXPECT_EQ(asked, 2);
}

} // namespace
} // namespace fq
