// The plug-in pass with a fake plug-in that counts its calls: the bake signature, drafts and the
// settled bake, reuse of an installed bake, the busy and dirty states, generations, live
// instances, and developed snapshots.
#include "EditorTestSupport.h"

#include "editor/RawEditLog.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

struct FakePlugins : RawPluginHost {
    int renders = 0;
    std::vector<int> longEdges;
    bool fail = false;
    QStringList discovered;
    QStringList live;
    QStringList destroyed;
    std::optional<QString> beginLiveInstance(const QString &id, const QVariantMap &) override
    {
        live << id;
        return std::nullopt;
    }
    void destroyLiveInstance(const QString &id) override { destroyed << id; }
    QStringList discoveredIdentifiers() override { return discovered; }
    // The output takes the handed-over frame's place in a buffer of its own, as the host's does.
    std::optional<QString> renderPlugin(
        const QString &id, std::vector<float> &frame, int32_t w, int32_t h, const QVariantMap &) override
    {
        ++renders;
        longEdges.push_back(std::max(w, h));
        if (fail)
            return QStringLiteral("plugin '%1' not found").arg(id);
        std::vector<float> output(frame);
        for (int i = 0; i < w * h * 4; i += 4)
            output[i] = 1.0f; // a red wash
        frame.swap(output);
        return std::nullopt;
    }
};

struct PluginFixture : test::ViewFixture {
    std::shared_ptr<FakePlugins> plugins = std::make_shared<FakePlugins>();
    PluginFixture()
    {
        sources->full = test::FakeSources::raster(2000, 1000, 0.3f);
        FQRawEditView::Options options;
        options.sources = sources;
        options.queues = q.queues();
        options.pluginHost = plugins;
        view = std::make_unique<FQRawEditView>(QStringLiteral("/photos/a.dng"), std::nullopt, options);
        view->setPort(&port);
        q.drain();
        q.delayed.clear();
    }
    void choose(const QString &id = QStringLiteral("com.test.red"))
    {
        view->setOFXPluginIdentifier(id, QStringLiteral("Red"));
    }
};

TEST(RawPluginPassTest, SettledBakeAndItsSignature)
{
    PluginFixture f;
    f.choose();
    f.q.drain();
    ASSERT_EQ(f.plugins->renders, 1);
    EXPECT_EQ(f.plugins->longEdges.back(), 1600);
    ASSERT_TRUE(f.view->ofxImage());
    const QString signature = f.view->ofxBakeSignature(1600, f.view->decodeGeneration());
    EXPECT_EQ(f.view->ofxInstalledSignature(), signature);
    EXPECT_TRUE(signature.startsWith(QStringLiteral("0,0,0,0,0,0,0,0,0,0,0,0,|f110001")));
    EXPECT_TRUE(signature.contains(QStringLiteral("|e1600|icom.test.red")));
    EXPECT_TRUE(signature.contains(QStringLiteral("|w0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,0.12,0.22,0.22,")));
    // The same inputs never render twice.
    f.view->scheduleOFXUpdate();
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, 1);
}

TEST(RawPluginPassTest, DraftsWhileInteractiveThenTheSettledBake)
{
    PluginFixture f;
    f.choose();
    f.q.drain();
    f.view->ofxTouchInteractive();
    f.view->setAdjustmentValues({ 0.5 });
    f.q.drain();
    EXPECT_EQ(f.plugins->longEdges.back(), 480);
    // 0.6 s after the last touch the full bake follows.
    ASSERT_FALSE(f.q.delayed.empty());
    EXPECT_EQ(f.q.delayed.back().first, std::chrono::milliseconds(600));
    f.q.runDelayed();
    f.q.drain();
    EXPECT_EQ(f.plugins->longEdges.back(), 1600);
    EXPECT_FALSE(f.view->ofxInteractive());
    // A touch superseded by another does not settle early.
    f.view->ofxTouchInteractive();
    f.view->ofxTouchInteractive();
    auto first = std::move(f.q.delayed.front().second);
    f.q.delayed.erase(f.q.delayed.begin());
    first();
    EXPECT_TRUE(f.view->ofxInteractive());
    // The end of a gesture settles at once.
    f.view->notifyAdjustmentsChanged();
    EXPECT_FALSE(f.view->ofxInteractive());
}

TEST(RawPluginPassTest, ParametersAndTheInteractiveFlag)
{
    PluginFixture f;
    f.choose();
    f.q.drain();
    const int renders = f.plugins->renders;
    f.view->setOFXParams({});
    f.view->setOFXParams({});
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, renders);
    const QVariantMap params { { QStringLiteral("amount"), QVariantList { 0.5 } } };
    f.view->setOFXParams(params, true);
    f.q.drain();
    EXPECT_EQ(f.plugins->longEdges.back(), 480);
    f.view->setOFXParams(params, true);
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, renders + 1);
    // Ending the drag on the same values still bakes at full size.
    f.view->setOFXParams(params, false);
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, renders + 2);
    EXPECT_EQ(f.plugins->longEdges.back(), 1600);
}

TEST(RawPluginPassTest, ChoosingAndSwitching)
{
    PluginFixture f;
    f.plugins->discovered = { QStringLiteral("com.test.red"), QStringLiteral("com.test.blue") };
    f.choose();
    f.q.main.runAll(); // the live instance begins on a later turn
    EXPECT_EQ(f.plugins->live, QStringList { QStringLiteral("com.test.red") });
    f.q.drain();
    // The same plug-in only replaces the label; none keeps it.
    f.view->setOFXPluginIdentifier(QStringLiteral("com.test.red"), std::nullopt);
    EXPECT_EQ(f.view->ofxLabel(), QStringLiteral("Red"));
    const int renders = f.plugins->renders;
    // Off and on again shows the old bake at once.
    f.view->setOFXEnabled(false);
    f.view->setOFXEnabled(true);
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, renders);
    // Another plug-in ends the old live instance and switches the stage on.
    f.view->setOFXEnabled(false);
    f.view->setOFXPluginIdentifier(QStringLiteral("com.test.blue"), QStringLiteral("Blue"));
    EXPECT_EQ(f.plugins->destroyed, QStringList { QStringLiteral("com.test.red") });
    EXPECT_TRUE(f.view->ofxEnabled());
    EXPECT_FALSE(f.view->ofxImage());
    // Without discovered plug-ins no live instance begins, bakes still run.
    PluginFixture g;
    g.choose();
    g.q.drain();
    EXPECT_TRUE(g.plugins->live.isEmpty());
    EXPECT_EQ(g.plugins->renders, 1);
}

TEST(RawPluginPassTest, BusyCollapsesRequestsAndStaleResultsAreDropped)
{
    PluginFixture f;
    f.choose();
    f.q.main.runAll();
    ASSERT_EQ(f.q.ofx.tasks.size(), 1u);
    // Two changes during the bake: exactly one more bake, with the latest inputs.
    f.view->setAdjustmentValues({ 0.3 });
    f.view->setAdjustmentValues({ 0.6 });
    EXPECT_EQ(f.q.ofx.tasks.size(), 1u);
    f.q.drain();
    EXPECT_EQ(f.plugins->renders, 2);
    EXPECT_EQ(f.view->ofxInstalledSignature(), f.view->ofxBakeSignature(1600, f.view->decodeGeneration()));
    // A bake running while another image loads is not installed.
    f.view->setAdjustmentValues({ 0.9 });
    f.q.ofx.runAll();
    f.view->loadURL(QStringLiteral("/photos/b.dng"));
    f.q.main.runAll();
    EXPECT_FALSE(f.view->ofxImage());
}

TEST(RawPluginPassTest, FailedRenderIsLoggedAndKeepsThePreviousResult)
{
    PluginFixture f;
    f.choose();
    f.q.drain();
    const FQImage before = f.view->ofxImage();
    f.plugins->fail = true;
    QStringList lines;
    setRawEditLogSinkForTesting([&lines](const QString &line) { lines << line; });
    f.view->setAdjustmentValues({ 0.5 });
    f.q.drain();
    setRawEditLogSinkForTesting({});
    EXPECT_EQ(f.view->ofxImage(), before);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("[OFX] bake #")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" FAILED")));
    EXPECT_EQ(lines[1], QStringLiteral("[FQRawEditView] [OFX] render 'com.test.red' fallita: plugin "
                                       "'com.test.red' not found"));
}

TEST(RawPluginPassTest, Snapshots)
{
    PluginFixture f;
    bool called = false;
    f.view->developedSnapshot(0, [&called](const QImage &image) {
        called = true;
        EXPECT_TRUE(image.isNull());
    });
    EXPECT_TRUE(called);
    f.choose();
    f.q.drain();
    QImage snapshot;
    f.view->developedSnapshot(320, [&snapshot](const QImage &image) { snapshot = image; });
    f.q.drain();
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_EQ(snapshot.width(), 320);
    EXPECT_EQ(snapshot.height(), 160);
    EXPECT_EQ(qRed(snapshot.pixel(10, 10)), 255); // the plug-in's red wash
    // A failing plug-in still gives the snapshot, without the plug-in.
    f.plugins->fail = true;
    snapshot = QImage();
    f.view->developedSnapshot(100, [&snapshot](const QImage &image) { snapshot = image; });
    f.q.drain();
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_LT(qRed(snapshot.pixel(10, 10)), 255);
}

} // namespace
} // namespace fq
