// Scopes: the vectorscope's points for pure colours and grey, padded rows, and the scheduling:
// 100 ms coalescing, one more run after a busy one, delivery only while the slot is on.
#include "editor/RawVectorscope.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// The densest cell of the vectorscope of a uniform colour.
std::pair<int, int> densest(uint8_t r, uint8_t g, uint8_t b, QByteArray *scope = nullptr)
{
    // 8 x 8 pixels of four bytes, so a row takes the 32 bytes passed to the renderer below.
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    QByteArray out;
    EXPECT_TRUE(FQRenderVectorscope(pixels.data(), pixels.size(), 8, 8, 32, out));
    int best = -1, bx = 0, by = 0;
    for (int y = 0; y < kVectorscopeSide; ++y)
        for (int x = 0; x < kVectorscopeSide; ++x) {
            // The fourth byte of a cell, its alpha, serves as the density. The cast matters
            // because char may be signed, and 255 would then read as -1.
            const int a = uint8_t(out[(y * kVectorscopeSide + x) * 4 + 3]);
            // On a tie the first cell in row order wins. Starting from -1 means even an empty
            // scope yields a cell, (0, 0).
            if (a > best) {
                best = a;
                bx = x;
                by = y;
            }
        }
    if (scope)
        *scope = out;
    return { bx, by };
}

TEST(RawScopesTest, PureColoursLandWhereTheyShould)
{
    struct Case {
        const char *name;
        uint8_t r, g, b;
        double column, row;
    } cases[] = { { "red", 255, 0, 0, 103, 20 }, { "blue", 0, 0, 255, 234.5, 137.3 },
        { "magenta", 255, 0, 255, 210, 30.3 }, { "green", 0, 255, 0, 45, 224.7 },
        { "grey", 128, 128, 128, 127.5, 127.5 } };
    for (const Case &c : cases) {
        const auto [x, y] = densest(c.r, c.g, c.b);
        // The 1.01 allows for whole cells: grey's 127.5 lies between two of them, so 127 and 128
        // both pass.
        EXPECT_NEAR(x, c.column, 1.01) << c.name;
        EXPECT_NEAR(y, c.row, 1.01) << c.name;
    }
    QByteArray scope;
    const auto [x, y] = densest(128, 128, 128, &scope);
    const uint8_t *centre = reinterpret_cast<const uint8_t *>(scope.constData()) + (y * 256 + x) * 4;
    EXPECT_EQ(centre[3], 255);
    EXPECT_EQ(centre[0], 255); // white at the centre
    EXPECT_EQ(centre[1], 255);
    EXPECT_EQ(centre[2], 255);
}

TEST(RawScopesTest, PaddedRowsAndBadBuffers)
{
    // Two pixels a row, 16 bytes a row: the padding is never read.
    std::vector<uint8_t> padded(3 * 16, 0xFF);
    // Each row uses 2 * 4 = 8 bytes for blue pixels. The other 8 keep the 0xFF fill, which would
    // show up as white if it were read.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t *p = padded.data() + y * 16 + x * 4;
            p[0] = 0;
            p[1] = 0;
            p[2] = 255;
        }
    QByteArray out;
    ASSERT_TRUE(FQRenderVectorscope(padded.data(), padded.size(), 2, 3, 16, out));
    // Blue's cell from the cases above, column 234 and row 137.
    EXPECT_GT(uint8_t(out[(137 * 256 + 234) * 4 + 3]), 200);
    EXPECT_EQ(uint8_t(out[(127 * 256 + 127) * 4 + 3]), 0); // the white padding is not there
    // Refused in turn: a row of 4 bytes where two pixels need 8, a buffer of 20 bytes that ends
    // inside the second row, and a null pointer.
    EXPECT_FALSE(FQRenderVectorscope(padded.data(), padded.size(), 2, 3, 4, out));
    EXPECT_FALSE(FQRenderVectorscope(padded.data(), 20, 2, 3, 16, out));
    EXPECT_FALSE(FQRenderVectorscope(nullptr, 0, 2, 3, 16, out));
    // The refused calls leave the output at its full size.
    EXPECT_EQ(out.size(), kVectorscopeBytes);
}

struct ScopeFixture : test::ViewFixture {
    int scopes = 0;
    int curves = 0;
    ScopeFixture()
    {
        makeDecoded(64, 48);
        // Drops the timers left over from loading, so the tests count only the ones they cause.
        q.delayed.clear();
    }
    void want(bool curveHistograms = false)
    {
        // Callbacks are installed only on request, because their presence is part of what decides
        // whether an update is scheduled. A load reports an empty scope with 0 as the second
        // value, which would fail the check for 256, so the load test sets its own callback.
        view->callbacks.onScopeHistogram = [this](const QByteArray &data, int64_t side) {
            EXPECT_EQ(side, 256);
            if (!data.isEmpty())
                ++scopes;
        };
        if (curveHistograms)
            view->callbacks.onCurveHistograms
                = [this](const FQHistogram64 &, const FQHistogram64 &) { ++curves; };
    }
};

TEST(RawScopesTest, RequestsWithinTheDelayMakeOneUpdate)
{
    ScopeFixture f;
    f.want(true);
    f.view->setScopeSlotEnabled(true);
    for (int i = 0; i < 10; ++i)
        f.view->setAdjustmentValues({ 0.1 * i });
    // Switching the slot on and the ten changes share a single pending timer.
    ASSERT_EQ(f.q.delayed.size(), 1u);
    EXPECT_EQ(f.q.delayed[0].first, std::chrono::milliseconds(100));
    f.q.runDelayed();
    f.q.drain();
    EXPECT_EQ(f.scopes, 1);
    EXPECT_EQ(f.curves, 1);
}

TEST(RawScopesTest, AChangeWhileBusyMakesExactlyOneMore)
{
    ScopeFixture f;
    f.want();
    // Enabling the slot asks for an update by itself, so there is a timer to run next.
    f.view->setScopeSlotEnabled(true);
    f.q.runDelayed();
    f.q.main.runAll(); // started: the computation waits on the scope queue
    ASSERT_TRUE(f.view->scopeBusy());
    f.view->setAdjustmentValues({ 0.5 });
    f.q.runDelayed();
    f.q.main.runAll(); // a second start finds it busy
    f.view->setAdjustmentValues({ 0.7 });
    f.q.runDelayed();
    f.q.main.runAll();
    // The queues are run by hand to fix the order: the computation finishes here, and its result
    // then waits on the main queue.
    f.q.scope.runAll();
    f.q.main.runAll(); // delivered; the dirty mark asks again
    EXPECT_EQ(f.scopes, 1);
    // The changes to 0.5 and 0.7 both came while it was busy, yet they leave one timer, not two.
    ASSERT_EQ(f.q.delayed.size(), 1u);
    f.q.runDelayed();
    f.q.drain();
    EXPECT_EQ(f.scopes, 2);
    // The extra run clears the dirty mark, so the updates come to rest.
    EXPECT_TRUE(f.q.delayed.empty());
}

TEST(RawScopesTest, NothingWithoutTheSlotOrAnOwnerWhoWantsIt)
{
    ScopeFixture f;
    f.view->setScopeSlotEnabled(true); // nobody wants it
    f.view->setAdjustmentValues({ 0.5 });
    EXPECT_TRUE(f.q.delayed.empty());
    f.want();
    // Now the reverse case: a callback is set, but the slot is off.
    f.view->setScopeSlotEnabled(false);
    f.view->setAdjustmentValues({ 0.6 });
    EXPECT_TRUE(f.q.delayed.empty());
    // Switched off during a computation: not delivered, the busy mark cleared.
    f.view->setScopeSlotEnabled(true);
    f.q.runDelayed();
    f.q.main.runAll();
    ASSERT_TRUE(f.view->scopeBusy());
    f.view->setScopeSlotEnabled(false);
    f.q.drain();
    EXPECT_EQ(f.scopes, 0);
    EXPECT_FALSE(f.view->scopeBusy());
}

TEST(RawScopesTest, ALoadDeliversAnEmptyScopeAndDropsOldResults)
{
    ScopeFixture f;
    int empties = 0;
    f.view->callbacks.onScopeHistogram = [&](const QByteArray &data, int64_t count) {
        if (data.isEmpty() && count == 0)
            ++empties;
        else
            ++f.scopes;
    };
    f.view->setScopeSlotEnabled(true);
    f.q.runDelayed();
    f.q.main.runAll();
    // The result is computed but not yet delivered, so the load below overtakes it.
    f.q.scope.runAll();
    f.view->loadURL(QStringLiteral("/photos/other.dng"));
    // The empty scope arrives within the load call, before the main queue runs again.
    EXPECT_EQ(empties, 1);
    f.q.main.runAll();
    // The old picture's result has had its turn on the main queue and was discarded.
    EXPECT_EQ(f.scopes, 0);
}

} // namespace
} // namespace fq
