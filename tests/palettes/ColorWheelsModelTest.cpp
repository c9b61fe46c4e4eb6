// The colour-wheels model: loading, resets, and the gestures that turn edits into one begin, a
// live change per edit and one commit 0.22 s after the last edit.
#include "PaletteTestSupport.h"

#include "palettes/ZUNOColorWheelsVM.h"

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Drives a ZUNOColorWheelsVM by hand and checks what it reports to the owner bound to it. Recorder
// plays that owner: it counts begins and commits and keeps a copy of the values of each live
// change. The fixture makes an edit by writing a wheel and then pushing it, and test::advance
// moves a ManualClock, so the commit delay passes without real waiting. Tests of the callbacks
// bind a recorder before they edit.
struct Recorder {
    int begins = 0;
    std::vector<std::vector<float>> lives;
    int commits = 0;

    // The callbacks capture this, so a bound Recorder must stay at its address while the model can
    // still call it.
    void bind(ZUNOColorWheelsVM &model)
    {
        model.bind([this] { ++begins; }, [this](const std::vector<float> &v) { lives.push_back(v); },
            [this] { ++commits; });
    }
};

class ColorWheelsModelTest : public ::testing::Test
{
protected:
    void edit(double x)
    {
        // The wheel is copied first so that its other fields keep their values. setWheel alone
        // reports nothing to the owner; pushLive opens the gesture and sends the values.
        ZUNOColorWheelsVM::Wheel wheel = model.wheels()[0];
        wheel.x = x;
        model.setWheel(0, wheel);
        model.pushLive();
    }

    ManualClock clock;
    ZUNOColorWheelsVM model;
    Recorder owner;
};

TEST_F(ColorWheelsModelTest, OneEditIsOneBeginOneLiveChangeAndACommitAfterTheDelay)
{
    owner.bind(model);
    edit(0.3);
    EXPECT_EQ(owner.begins, 1);
    ASSERT_EQ(owner.lives.size(), 1u);
    EXPECT_EQ(owner.lives[0].size(), 19u);
    EXPECT_FLOAT_EQ(owner.lives[0][0], 0.3f);
    // 219 ms is just short of the 220 ms delay and 2 ms more passes it, which pins the delay from
    // both sides.
    test::advance(clock, 219ms);
    EXPECT_EQ(owner.commits, 0);
    test::advance(clock, 2ms);
    EXPECT_EQ(owner.commits, 1);
    EXPECT_FALSE(model.gestureOpen());
}

TEST_F(ColorWheelsModelTest, EditsCloserThanTheDelayAreOneGesture)
{
    owner.bind(model);
    // The edits fall at 0, 100 and so on to 900 ms. If they did not restart the delay, a commit
    // would arrive at 220 ms.
    for (int i = 0; i < 10; ++i) {
        edit(0.05 * i);
        test::advance(clock, 100ms);
    }
    EXPECT_EQ(owner.begins, 1);
    EXPECT_EQ(owner.lives.size(), 10u);
    EXPECT_EQ(owner.commits, 0);
    // The clock stands at 1000 ms, 100 ms after the last edit, so the commit is due at 1120 ms and
    // this step reaches 1130.
    test::advance(clock, 130ms);
    EXPECT_EQ(owner.commits, 1);
    edit(0.9);
    EXPECT_EQ(owner.begins, 2) << "a later edit opens a new gesture";
}

TEST_F(ColorWheelsModelTest, FlushCommitsAtOnceAndTheArmedTimerDoesNotCommitAgain)
{
    owner.bind(model);
    model.flushPendingCommit();
    EXPECT_EQ(owner.commits, 0) << "no gesture open: no callback";
    edit(0.2);
    model.flushPendingCommit();
    EXPECT_EQ(owner.commits, 1);
    test::advance(clock, 500ms);
    EXPECT_EQ(owner.commits, 1);
}

TEST_F(ColorWheelsModelTest, LoadingIsIgnoredDuringAGestureAndEchoesNotifyNobody)
{
    owner.bind(model);
    std::vector<float> values(19, 0.0f);
    values[0] = 0.5f;
    for (int i = 12; i < 16; ++i)
        values[std::size_t(i)] = 1;
    values[16] = 0.12f, values[17] = 0.22f, values[18] = 0.22f;
    edit(0.1);
    model.load(values);
    EXPECT_DOUBLE_EQ(model.wheels()[0].x, 0.1) << "the user's gesture wins";
    // The gesture has to commit before a load is accepted, and 300 ms is past the delay.
    test::advance(clock, 300ms);
    model.load(values);
    EXPECT_FLOAT_EQ(float(model.wheels()[0].x), 0.5f);

    QSignalSpy changes(&model, &ZUNOColorWheelsVM::changed);
    model.load(values);
    EXPECT_EQ(changes.count(), 0) << "the same values again";

    // No pushLive follows, so there is no open gesture that would make load ignore the values for
    // another reason.
    ZUNOColorWheelsVM::Wheel wheel = model.wheels()[2];
    wheel.exp = 0.7;
    model.setWheel(2, wheel);
    model.load(values);
    EXPECT_DOUBLE_EQ(model.wheels()[2].exp, 0.7) << "loading never touches exp";
}

TEST_F(ColorWheelsModelTest, BindingAnotherOwnerCommitsTheOpenGestureToTheFirst)
{
    owner.bind(model);
    edit(0.4);
    Recorder second;
    // Binding has to flush to the old callbacks before it replaces them, or the second owner would
    // get a commit for a gesture it saw no begin of.
    second.bind(model);
    EXPECT_EQ(owner.commits, 1);
    EXPECT_EQ(second.commits, 0);
    test::advance(clock, 500ms);
    EXPECT_EQ(owner.commits, 1);
    EXPECT_EQ(second.commits, 0);
}

// Mended: binding a later owner clears the "No image" an earlier unbinding left.
TEST_F(ColorWheelsModelTest, UnbindingSaysNoImageAndBindingAnOwnerClearsIt)
{
    owner.bind(model);
    EXPECT_TRUE(model.isPhoto());
    EXPECT_TRUE(model.chromaEnabled());
    model.bind(nullptr, nullptr, nullptr);
    EXPECT_EQ(model.statusNote(), QStringLiteral("No image"));
    EXPECT_FALSE(model.isPhoto());
    EXPECT_FALSE(model.canApply());
    EXPECT_FALSE(model.chromaEnabled());
    edit(0.3);
    EXPECT_TRUE(owner.lives.empty()) << "edits reach no callback";
    EXPECT_FALSE(model.gestureOpen());

    Recorder later;
    later.bind(model);
    EXPECT_TRUE(model.statusNote().isEmpty());
    EXPECT_TRUE(model.isPhoto());
}

TEST_F(ColorWheelsModelTest, ResetsAndNeutrality)
{
    owner.bind(model);
    model.setRange({ 0.3, 0.3, 0.3 });
    model.setPivot(0.4);
    EXPECT_TRUE(model.isNeutral()) << "range and pivot are not looked at";
    ZUNOColorWheelsVM::Wheel global = model.wheels()[3];
    global.exp = 0.1;
    model.setWheel(3, global);
    EXPECT_FALSE(model.isNeutral());

    model.resetWheel(7);
    EXPECT_TRUE(owner.lives.empty()) << "an index outside the wheels changes and pushes nothing";
    model.resetWheel(3);
    EXPECT_TRUE(model.isNeutral());
    EXPECT_DOUBLE_EQ(model.range()[1], 0.3) << "the Global wheel has no zone";
    // The one live change comes from resetWheel(3) itself, as setWheel, setRange and setPivot were
    // called without a push.
    EXPECT_EQ(owner.lives.size(), 1u);
    model.resetWheel(1);
    EXPECT_DOUBLE_EQ(model.range()[1], 0.22);
    EXPECT_DOUBLE_EQ(model.range()[0], 0.3);

    model.setTemp(2);
    model.setContrast(1.5);
    const int livesBefore = int(owner.lives.size());
    model.resetAll();
    EXPECT_EQ(int(owner.lives.size()), livesBefore) << "resetAll alone calls nothing";
    EXPECT_TRUE(model.isNeutral());
    EXPECT_EQ(model.range(), ZUNOColorWheelsVM::kInitialRanges);
    EXPECT_DOUBLE_EQ(model.pivot(), 0);
}

} // namespace
} // namespace fq
