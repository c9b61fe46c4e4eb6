/*
 * Drives the OFX host through FQOFXHost and checks the pixels a render gives back, the buffers the
 * plug-in worked on, and the exact order of the actions it logged. Two kinds of instance take
 * turns: a live one, begun by name, which keeps parameter values between calls, and a cached one
 * that a render makes for itself when no live one exists. The host's answers are optional texts,
 * where an empty optional means success. Expected pixels are worked out before each render because
 * the frame is overwritten in place.
 */
#include "PluginFixtures.h"
#include "plugin/GainKernel.h"

#include "ofx/FQOFXHost.h"
#include "ofx/OFXLog.h"
#include "platform/memory/MemoryPressure.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace fq;
using namespace fq::test;

namespace {

const QString kGainId = QString::fromLatin1(kGain);
// A second effect from the same binary, for tests that need the cached instance of one plug-in
// beside the live instance of another.
const QString kTwin = QStringLiteral("org.fenquill.test.twin");

// Gives the tests two views of one step: actions() tells what the plug-in was asked to do, value()
// tells what the host now says about a parameter.
class Instances : public TestEffectsSuite
{
protected:
    // The plug-in's actions since the last call, with "org.fenquill.test." dropped.
    static QStringList actions()
    {
        // Taking the log empties it. The bare calls of actions() in the tests rely on this to
        // throw away set-up actions, so that the next call holds just the step under test.
        QStringList lines = takeActionLog(binary());
        for (QString &line : lines)
            line.remove(QStringLiteral("org.fenquill.test."));
        return lines;
    }

    // Searches the plug-in's descriptions for the name and answers its current value. An unknown
    // name gives an invalid QVariant, whose toList() is empty, so a comparison with a filled list
    // fails instead of crashing.
    static QVariant value(const QString &plugin, const QString &name)
    {
        for (const QVariantMap &description : FQOFXHost::parametersForPlugin(plugin)) {
            if (description.value(QStringLiteral("name")) == name)
                return description.value(QStringLiteral("value"));
        }
        return {};
    }
};

// The same seed gives the same frame, so a failure can be repeated. The values run from -0.5 to
// 2.0 on purpose: a clamp to 0 … 1 anywhere on the way through the host would show as a mismatch.
std::vector<float> randomPixels(int width, int height, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-0.5f, 2.0f);
    // The sides are widened before they are multiplied, and each pixel takes four floats: 301 × 97
    // is 29,197 pixels or 116,788 floats.
    std::vector<float> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (float &value : pixels)
        value = distribution(generator);
    return pixels;
}

// Runs the gain kernel once over the whole frame into a separate vector and leaves the input as it
// was. Tests compare the result float for float, without a tolerance.
std::vector<float> gained(const std::vector<float> &pixels, double gain)
{
    std::vector<float> expected(pixels.size());
    // The kernel counts pixels, not floats, hence the division by 4.
    fq::test::applyGain(pixels.data(), expected.data(), pixels.size() / 4, gain);
    return expected;
}

// Parameter values travel as a list with one element per component, so even a single number has to
// be wrapped in a QVariantList.
QVariantMap gainParams(double gain)
{
    return { { QStringLiteral("gain"), QVariantList { gain } } };
}

// The log of one successful gain render after its parameters are settled. Tests append it to the
// actions they expect before it, so a second Render action or a missing End would show.
const QStringList kRender { QStringLiteral("gain OfxImageEffectActionBeginSequenceRender"),
    QStringLiteral("gain OfxImageEffectActionRender"), QStringLiteral("gain OfxImageEffectActionEndSequenceRender") };

TEST_F(Instances, GainRendersPixelByPixelOnTheWorkers)
{
    // Odd sizes give the workers bands of unequal height; the larger frame is copied in several
    // bands too.
    for (const auto &[width, height] : { std::pair { 301, 97 }, std::pair { 1031, 611 } }) {
        std::vector<float> pixels = randomPixels(width, height, 7);
        // Has to come before the render, which replaces the pixels it is given.
        const std::vector<float> expected = gained(pixels, 2.5);
        const QVariantMap params = gainParams(2.5);
        // An error text stops the test here, since comparing pixels after a failed render would
        // only add noise.
        ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), width, height, &params), std::nullopt);
        EXPECT_EQ(pixels, expected) << width << "×" << height;
    }
}

// The plug-in reads the caller's frame where it lies and writes into an output buffer the host
// keeps from render to render, also for a smaller frame after a larger one.
TEST_F(Instances, SourceIsTheCallersFrameAndTheOutputBufferIsKept)
{
    // The same dictionary serves all three renders, so only the frame and its size vary.
    const QVariantMap params = gainParams(1.5);
    std::vector<float> large = randomPixels(300, 200, 4);
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, large.data(), 300, 200, &params), std::nullopt);
    // The addresses the plug-in saw in its last render, source first and output second.
    const auto [firstSource, firstOutput] = lastGainImages(binary());
    EXPECT_EQ(firstSource, large.data());
    // The result still reaches the caller's frame, so with this pointer form the host copies it
    // back from its own output buffer after the render.
    EXPECT_NE(firstOutput, large.data());

    // The first frame made the buffer 240,000 floats long; 300 × 200 needs all of it again and 120
    // × 90 needs 43,200. Neither may move it, which the equal output address proves.
    for (const auto &[width, height] : { std::pair { 300, 200 }, std::pair { 120, 90 } }) {
        std::vector<float> pixels = randomPixels(width, height, 5);
        const std::vector<float> expected = gained(pixels, 1.5);
        ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), width, height, &params), std::nullopt);
        EXPECT_EQ(pixels, expected) << width << "×" << height;
        const auto [source, output] = lastGainImages(binary());
        // Each pass has a new vector, so the source has to follow the caller's frame while the
        // output stays where it was.
        EXPECT_EQ(source, pixels.data()) << width << "×" << height;
        EXPECT_EQ(output, firstOutput) << width << "×" << height;
    }
}

// A frame handed over swaps buffers with the output: the caller gets the plug-in's output buffer
// itself, the host writes the next render into the caller's old buffer, and nothing is copied.
// A failed render leaves the frame, its buffer and its pixels, as they were.
TEST_F(Instances, AHandedOverFrameSwapsBuffersWithTheOutput)
{
    const QVariantMap params = gainParams(1.5);
    // Passing the vector itself, not its data pointer, picks the overload that may exchange the
    // buffer.
    std::vector<float> frame = randomPixels(70, 30, 11);
    std::vector<float> expected = gained(frame, 1.5);
    // Addresses have to be noted before the render, because afterwards frame.data() points to
    // another buffer.
    const float *firstBuffer = frame.data();
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, frame, 70, 30, &params), std::nullopt);
    EXPECT_EQ(frame, expected);
    const auto [source, output] = lastGainImages(binary());
    EXPECT_EQ(source, firstBuffer);
    // Equal addresses prove that the frame now owns the memory the plug-in wrote into, with no
    // copy between.
    EXPECT_EQ(output, frame.data());

    // The second render starts from the first result, so the expected pixels are worked out anew:
    // by now each value carries 1.5 × 1.5 = 2.25 times the original.
    expected = gained(frame, 1.5);
    const float *secondBuffer = frame.data();
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, frame, 70, 30, &params), std::nullopt);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(lastGainImages(binary()).second, firstBuffer) << "the caller's old buffer is the next output";
    // Two buffers alternate. After the first render the host holds the caller's old one, the
    // second render fills it, and the swap brings it back to the frame.
    EXPECT_EQ(frame.data(), firstBuffer);
    EXPECT_NE(frame.data(), secondBuffer);

    // A smaller frame takes a part of the larger kept buffer, and gives back exactly its size.
    std::vector<float> small = randomPixels(9, 5, 12);
    const std::vector<float> smallExpected = gained(small, 1.5);
    // The frame is 180 floats, while the buffer the host holds from the last swap has 8,400.
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, small, 9, 5, &params), std::nullopt);
    // Vector equality compares the sizes first, so a frame handed back with 8,400 floats would
    // fail here.
    EXPECT_EQ(small, smallExpected);

    // A copy of the pixels and the bare address are both kept, since a failed render could go
    // wrong in two ways: by swapping the buffer or by writing into it.
    const std::vector<float> original = frame;
    const float *buffer = frame.data();
    // The failing effect scribbles over its output before it fails.
    const QString fails = QStringLiteral("org.fenquill.test.renderfails");
    EXPECT_EQ(FQOFXHost::renderPlugin(fails, frame, 70, 30), QStringLiteral("Render failed (stat 1)"));
    // The second try shows that a failure leaves nothing behind that changes the next answer.
    EXPECT_EQ(FQOFXHost::renderPlugin(fails, frame, 70, 30), QStringLiteral("Render failed (stat 1)"));
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.fenquill.test.rendersnothing"), frame, 70, 30),
        QStringLiteral("Render failed (stat 14)"));
    // Checked once after three failures in a row, so a swap in any of them, unless undone by
    // another, would show here or in the pixels.
    EXPECT_EQ(frame.data(), buffer);
    EXPECT_EQ(frame, original);

    // A frame whose size is not the one named is refused before any render.
    std::vector<float> wrongSize(70 * 30 * 4 - 4, 0.5f);
    // The frame has 8,396 floats where 70 × 30 × 4 asks for 8,400, one pixel short. Only the
    // vector overload can notice this; a bare pointer carries no length.
    EXPECT_EQ(FQOFXHost::renderPlugin(kGainId, wrongSize, 70, 30, &params), QStringLiteral("invalid arguments"));
    EXPECT_EQ(wrongSize, std::vector<float>(70 * 30 * 4 - 4, 0.5f));
}

// Every render has its own gain, frame size and seed, so pixels or parameters that slipped from
// one thread to another would not match. Thread 3 in its last pass, for example, uses gain 0.5 + 3
// + 0.5 = 4.0 on a 67 × 50 frame with seed 302.
TEST_F(Instances, RendersFromSeveralThreadsKeepTheirOwnPixels)
{
    constexpr int kThreads = 4, kRendersEach = 3;
    std::vector<std::thread> threads;
    // One counter per thread, sized before the threads start: each thread writes only its own
    // element, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; the counters are
        // captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([t, &mismatches] {
            for (int r = 0; r < kRendersEach; ++r) {
                const double gain = 0.5 + t + 0.25 * r;
                std::vector<float> pixels = randomPixels(64 + t, 48 + r, unsigned(100 * t + r));
                const std::vector<float> expected = gained(pixels, gain);
                const QVariantMap params = gainParams(gain);
                // An error text makes the optional true, so a failed render and a wrong pixel
                // count as the same mismatch.
                if (FQOFXHost::renderPlugin(kGainId, pixels.data(), 64 + t, 48 + r, &params) || pixels != expected)
                    ++mismatches[std::size_t(t)];
            }
        });
    }
    // The counters may be read only after every join, and destroying a thread that is still
    // joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// Three renders in a row follow the life of the cached instance: created and given its gain, used
// again with the same gain, then used without a dictionary.
TEST_F(Instances, CachedRenderInstanceIsCreatedOnceAndForcedAfterwards)
{
    std::vector<float> pixels = randomPixels(8, 8, 1);
    const QVariantMap params = gainParams(2.0);
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 8, 8, &params), std::nullopt);
    // What a render with a dictionary sends to a cached instance. The first pair names gain even
    // when its value is the one already held; the second pair names nothing, yet is sent all the
    // same.
    const QStringList forced { QStringLiteral("gain OfxActionBeginInstanceChanged"),
        QStringLiteral("gain OfxActionInstanceChanged gain"), QStringLiteral("gain OfxActionEndInstanceChanged"),
        QStringLiteral("gain OfxActionBeginInstanceChanged"), QStringLiteral("gain OfxActionEndInstanceChanged") };
    // CreateInstance stands only in this first log; the next two renders must find the instance
    // ready.
    EXPECT_EQ(actions(), QStringList { QStringLiteral("gain OfxActionCreateInstance") } + forced + kRender);
    // The cached instance does not count as live, although it stays in the host after the render.
    EXPECT_FALSE(FQOFXHost::hasLiveInstanceForPlugin(kGainId));

    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 8, 8, &params), std::nullopt);
    // Gain is 2.0 as before and is announced again: a cached instance is not spared equal values,
    // unlike the live one in the next test.
    EXPECT_EQ(actions(), forced + kRender);

    // No dictionary: the parameter the last render set goes back to its default.
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 8, 8), std::nullopt);
    // Gain goes from 2.0 back to its default and is announced in a single pair; the empty second
    // pair is absent without a dictionary.
    EXPECT_EQ(actions(),
        QStringList({ QStringLiteral("gain OfxActionBeginInstanceChanged"), QStringLiteral("gain OfxActionInstanceChanged gain"),
            QStringLiteral("gain OfxActionEndInstanceChanged") })
            + kRender);
}

// A live instance is told only what differs from the previous dictionary, and a name missing from
// the new dictionary counts as a return to the default.
TEST_F(Instances, LiveInstanceGetsOnlyTheChangedParameters)
{
    const QVariantMap start { { QStringLiteral("gain"), QVariantList { 2.0 } }, { QStringLiteral("radius"), QVariantList { 5 } } };
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, start), std::nullopt);
    // Drops the actions of the creation, which are not under test here.
    actions();
    EXPECT_EQ(value(kGainId, QStringLiteral("radius")).toList(), QVariantList { 5 });

    std::vector<float> pixels = randomPixels(16, 4, 3);
    const std::vector<float> expected = gained(pixels, 2.0);
    // Radius is left out on purpose: it was 5 at creation and has to fall back to its default of
    // 3.
    const QVariantMap sameGainNoRadius = gainParams(2.0);
    // The previous dictionary of a live instance is the one it was created with.
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 16, 4, &sameGainNoRadius), std::nullopt);
    // Gain is 2.0 in both dictionaries and stays unmentioned, so radius is the only name between
    // Begin and End.
    EXPECT_EQ(actions(),
        QStringList({ QStringLiteral("gain OfxActionBeginInstanceChanged"), QStringLiteral("gain OfxActionInstanceChanged radius"),
            QStringLiteral("gain OfxActionEndInstanceChanged") })
            + kRender);
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(value(kGainId, QStringLiteral("radius")).toList(), QVariantList { 3 });

    // The dictionary now equals the one of the last render, so no parameter is named, but the
    // Begin and End pair is still sent around nothing.
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 16, 4, &sameGainNoRadius), std::nullopt);
    EXPECT_EQ(actions(),
        QStringList({ QStringLiteral("gain OfxActionBeginInstanceChanged"), QStringLiteral("gain OfxActionEndInstanceChanged") })
            + kRender);
}

// Begin and sync differ when an instance already exists: begin leaves it alone, sync destroys it
// and creates another with the new values.
TEST_F(Instances, BeginKeepsTheLiveInstanceAndSyncReplacesIt)
{
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, gainParams(2.0)), std::nullopt);
    // Answers success although 3.0 is ignored; the value read next is still the 2.0 of the first
    // call.
    EXPECT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, gainParams(3.0)), std::nullopt);
    EXPECT_EQ(value(kGainId, QStringLiteral("gain")).toList(), QVariantList { 2.0 });
    actions();

    ASSERT_EQ(FQOFXHost::syncLiveInstanceForPlugin(kGainId, {}), std::nullopt);
    // The old instance has to be gone before the new one is created. With an empty dictionary the
    // new one starts at the default gain of 1.0.
    EXPECT_EQ(actions(),
        QStringList({ QStringLiteral("gain OfxActionDestroyInstance"), QStringLiteral("gain OfxActionCreateInstance") }));
    EXPECT_EQ(value(kGainId, QStringLiteral("gain")).toList(), QVariantList { 1.0 });

    // A live instance replaces the cached render instance.
    std::vector<float> pixels = randomPixels(4, 4, 2);
    // Rendered only to leave a cached twin instance behind, so its answer is not looked at.
    FQOFXHost::renderPlugin(kTwin, pixels.data(), 4, 4);
    actions();
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kTwin, {}), std::nullopt);
    // One effect does not keep a cached and a live instance side by side: the cached one is
    // destroyed first.
    EXPECT_EQ(actions(), QStringList({ QStringLiteral("twin OfxActionDestroyInstance"), QStringLiteral("twin OfxActionCreateInstance") }));

    EXPECT_EQ(FQOFXHost::beginLiveInstanceForPlugin(QString(), {}), QStringLiteral("invalid arguments"));
    EXPECT_EQ(FQOFXHost::syncLiveInstanceForPlugin(QStringLiteral("org.none"), {}), QStringLiteral("plugin 'org.none' not found"));
    FQOFXHost::destroyLiveInstance(kGainId);
    EXPECT_FALSE(FQOFXHost::hasLiveInstanceForPlugin(kGainId));
    EXPECT_EQ(FQOFXHost::beginLiveInstanceForPlugin(QStringLiteral("org.fenquill.test.createfails"), {}),
        QStringLiteral("CreateInstance failed (stat 1)"));
    // A creation that failed must not leave the plug-in marked as live, or later calls would reach
    // for an instance that does not exist.
    EXPECT_FALSE(FQOFXHost::hasLiveInstanceForPlugin(QStringLiteral("org.fenquill.test.createfails")));
}

TEST_F(Instances, SetParamWritesTheLiveInstanceAndTellsThePlugin)
{
    // Without a live instance the call is refused. No temporary instance is made for it, as
    // pressButton does.
    EXPECT_EQ(FQOFXHost::setParam(QStringLiteral("gain"), { 2.0 }, kGainId), QStringLiteral("no live instance"));
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, {}), std::nullopt);
    actions();

    // One call of setParam: the values sent, and the list the host's description shows afterwards,
    // which may differ in length or form.
    struct Case {
        const char *name;
        QVariantList values;
        QVariantList read;
    };
    // The cases share one instance and run in order. “Nowhere” is no option of mode, so the “Hard”
    // set just before stays. Blend takes the label “Screen” and reads back its token “screen”,
    // while mode has no tokens and reads back its label. Overlay gets two of its four components
    // and keeps 0.75 and 1.0. The number 12 becomes the text “12”.
    const Case cases[] = {
        { "gain", { 2.0 }, { 2.0 } },
        { "gain", {}, { 1.0 } }, // no values: back to the default
        { "mode", { QStringLiteral("Hard") }, { QStringLiteral("Hard") } },
        { "mode", { QStringLiteral("Nowhere") }, { QStringLiteral("Hard") } },
        { "blend", { QStringLiteral("Screen") }, { QStringLiteral("screen") } },
        { "overlay", { 0.0, 0.0 }, { 0.0, 0.0, 0.75, 1.0 } },
        { "channel", { QStringLiteral("b") }, { QStringLiteral("b") } },
        { "caption", { 12 }, { QStringLiteral("12") } },
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(FQOFXHost::setParam(name, c.values, kGainId), std::nullopt) << c.name;
        // The plug-in is told about every accepted call, even the one with the unknown option,
        // which changed no value.
        EXPECT_EQ(actions(),
            QStringList({ QStringLiteral("gain OfxActionBeginInstanceChanged"), QStringLiteral("gain OfxActionInstanceChanged ") + name,
                QStringLiteral("gain OfxActionEndInstanceChanged") }))
            << c.name;
        EXPECT_EQ(value(kGainId, name).toList(), c.read) << c.name;
    }
    EXPECT_EQ(FQOFXHost::setParam(QStringLiteral("nothing"), { 1 }, kGainId), QStringLiteral("unknown parameter 'nothing'"));
    EXPECT_EQ(FQOFXHost::setParam(QString(), { 1 }, kGainId), QStringLiteral("invalid arguments"));
    EXPECT_EQ(FQOFXHost::setParam(QStringLiteral("gain"), { 1 }, QStringLiteral("org.none")),
        QStringLiteral("plugin 'org.none' not found"));
    // None of the three refused calls may have reached the plug-in.
    EXPECT_TRUE(actions().isEmpty());
}

TEST_F(Instances, PushButtons)
{
    // Without an instance: a temporary one for the press.
    EXPECT_EQ(FQOFXHost::pressButton(QStringLiteral("reset"), kGainId), std::nullopt);
    // The temporary instance is created, told of the press between Begin and End, and destroyed
    // within the same call, so nothing stays cached.
    EXPECT_EQ(actions(),
        QStringList({ QStringLiteral("gain OfxActionCreateInstance"), QStringLiteral("gain OfxActionBeginInstanceChanged"),
            QStringLiteral("gain OfxActionInstanceChanged reset"), QStringLiteral("gain OfxActionEndInstanceChanged"),
            QStringLiteral("gain OfxActionDestroyInstance") }));

    // With a live instance the plug-in's own change of another parameter shows in the values.
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, gainParams(3.0)), std::nullopt);
    EXPECT_EQ(FQOFXHost::pressButton(QStringLiteral("reset"), kGainId), std::nullopt);
    // The host set 3.0 and the plug-in itself put back 1.0 while handling the press, so the value
    // has to be read from the instance and not from the dictionary it was begun with.
    EXPECT_EQ(value(kGainId, QStringLiteral("gain")).toList(), QVariantList { 1.0 });

    std::optional<QString> offMain;
    // Joined at once, so offMain is written before it is read, and the check itself runs on the
    // main thread.
    std::thread([&offMain] { offMain = FQOFXHost::pressButton(QStringLiteral("reset"), kGainId); }).join();
    EXPECT_EQ(offMain, QStringLiteral("pressButton requires the main thread"));
    EXPECT_EQ(FQOFXHost::pressButton(QStringLiteral("reset"), QStringLiteral("org.fenquill.test.createfails")),
        QStringLiteral("CreateInstance failed (stat 1)"));
}

TEST_F(Instances, FailuresLeaveTheCallersPixelsAlone)
{
    // Kept apart from the frame that is passed in, so each failure can be checked against the
    // untouched pixels.
    const std::vector<float> original = randomPixels(10, 6, 9);
    std::vector<float> pixels = original;
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.fenquill.test.renderfails"), pixels.data(), 10, 6),
        QStringLiteral("Render failed (stat 1)"));
    EXPECT_EQ(pixels, original);
    // This effect has no Source and Output clips to connect a frame to, so the render is refused
    // with its own message.
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.fenquill.test.general"), pixels.data(), 10, 6),
        QStringLiteral("the context exposes no Source/Output"));
    // A plug-in that leaves the render to the host made nothing, and one that cannot take float
    // pixels is not offered at all: neither is a render done.
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.fenquill.test.rendersnothing"), pixels.data(), 10, 6),
        QStringLiteral("Render failed (stat 14)"));
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.fenquill.test.byteonly"), pixels.data(), 10, 6),
        QStringLiteral("plugin 'org.fenquill.test.byteonly' not found"));
    EXPECT_EQ(pixels, original);
    const QString createFails = QStringLiteral("org.fenquill.test.createfails");
    EXPECT_EQ(FQOFXHost::renderPlugin(createFails, pixels.data(), 10, 6), QStringLiteral("CreateInstance failed (stat 1)"));
    EXPECT_EQ(FQOFXHost::renderPlugin(createFails, pixels.data(), 10, 6), QStringLiteral("CreateInstance failed (stat 1)"));
    // Two CreateInstance lines for two renders: an instance that could not be created is not
    // cached, so the second render tries again. The log has not been read before in this test and
    // covers it from the start.
    EXPECT_EQ(actions().count(QStringLiteral("createfails OfxActionCreateInstance")), 2) << "no instance is kept";
    EXPECT_EQ(FQOFXHost::renderPlugin(QStringLiteral("org.none"), pixels.data(), 10, 6),
        QStringLiteral("plugin 'org.none' not found"));
    EXPECT_EQ(pixels, original);

    // One call that has to be refused on its arguments alone; a false buffer stands for a null
    // pixel pointer.
    struct Invalid {
        int32_t width;
        int32_t height;
        bool buffer;
    };
    // Past the limits, before any allocation: 32-bit sides, a frame larger than any picture.
    const Invalid invalid[] = { { 0, 6, true }, { 10, -1, true }, { 10, 6, false }, { (1 << 20) + 1, 1, true },
        { 65536, 65537, true }, { 15000, 10001, true } };
    // The frame behind the pointer has just 240 floats, so accepting one of the large sizes would
    // run far past its end. 65536 × 65537 wraps to 65,536 in 32 bits and would pass for a small
    // frame if multiplied there; 15000 × 10001 is 150,015,000 pixels with sides that are harmless
    // by themselves.
    for (const Invalid &c : invalid)
        EXPECT_EQ(FQOFXHost::renderPlugin(kGainId, c.buffer ? pixels.data() : nullptr, c.width, c.height),
            QStringLiteral("invalid arguments"));
    EXPECT_EQ(FQOFXHost::renderPlugin(QString(), pixels.data(), 10, 6), QStringLiteral("invalid arguments"));
    // Not even a CreateInstance may show for the gain effect: the arguments are checked before an
    // instance is sought.
    EXPECT_TRUE(actions().filter(QStringLiteral("gain")).isEmpty());
}

// Gain has a live instance and twin a cached one throughout, so each step shows how the two kinds
// are treated differently.
TEST_F(Instances, PurgeAndMemoryPressure)
{
    std::vector<float> pixels = randomPixels(4, 4, 4);
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, {}), std::nullopt);
    ASSERT_EQ(FQOFXHost::renderPlugin(kTwin, pixels.data(), 4, 4), std::nullopt);
    actions();

    FQOFXHost::purgeCaches(false);
    // Both kinds are purged and neither is destroyed, the live one first.
    EXPECT_EQ(actions(), QStringList({ QStringLiteral("gain OfxActionPurgeCaches"), QStringLiteral("twin OfxActionPurgeCaches") }));
    // A purged instance renders again.
    ASSERT_EQ(FQOFXHost::renderPlugin(kGainId, pixels.data(), 4, 4), std::nullopt);
    actions();

    QStringList log;
    // The sink writes into a local list, so it has to be taken out again before that list goes out
    // of scope.
    setOFXLogSinkForTesting([&log](const QString &line) { log.append(line); });
    MemoryPressure::shared().simulateForTesting(MemoryPressureLevel::Warning);
    EXPECT_EQ(actions(), QStringList({ QStringLiteral("gain OfxActionPurgeCaches"), QStringLiteral("twin OfxActionPurgeCaches") }));
    MemoryPressure::shared().simulateForTesting(MemoryPressureLevel::Critical);
    // Taken out before the checks below, one of which is an ASSERT that could leave the test early
    // with the sink still set.
    setOFXLogSinkForTesting({});
    // Under critical pressure the live instance is only purged, since it holds the user's values,
    // while the cached one is destroyed without a purge because a render can make it again.
    EXPECT_EQ(actions(), QStringList({ QStringLiteral("gain OfxActionPurgeCaches"), QStringLiteral("twin OfxActionDestroyInstance") }));
    EXPECT_EQ(log,
        QStringList({ QStringLiteral("[OFX] memory pressure (warn) — PurgeCaches to every instance"),
            QStringLiteral("[OFX] memory pressure (critical) — PurgeCaches to every instance, warm ones dropped") }));
    EXPECT_TRUE(FQOFXHost::hasLiveInstanceForPlugin(kGainId));

    ASSERT_EQ(FQOFXHost::renderPlugin(kTwin, pixels.data(), 4, 4), std::nullopt);
    // The dropped instance comes back by itself with the next render.
    EXPECT_TRUE(actions().contains(QStringLiteral("twin OfxActionCreateInstance")));
}

// A scan unloads the binary and describes it again, so instances of both kinds have to go first.
TEST_F(Instances, ScanDestroysEveryInstance)
{
    std::vector<float> pixels = randomPixels(4, 4, 5);
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(kGainId, {}), std::nullopt);
    ASSERT_EQ(FQOFXHost::renderPlugin(kTwin, pixels.data(), 4, 4), std::nullopt);
    actions();
    FQOFXHost::scanAndDescribe();
    const QStringList scan = actions();
    ASSERT_GE(scan.size(), 3);
    // The order is the rule here: both instances are destroyed before the first Unload, as a
    // plug-in must not be unloaded while instances of it still exist. What the scan logs after
    // that is left open.
    EXPECT_EQ(scan.mid(0, 3),
        QStringList({ QStringLiteral("gain OfxActionDestroyInstance"), QStringLiteral("twin OfxActionDestroyInstance"),
            QStringLiteral("gain OfxActionUnload") }));
    EXPECT_FALSE(FQOFXHost::hasLiveInstanceForPlugin(kGainId));
}

} // namespace
