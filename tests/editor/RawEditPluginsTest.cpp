// The plug-in menu and the parameter palette through their handlers, with a fake host listing and
// a fake palette: choosing, clearing, palette edits that render live and persist once settled, the
// scan before the first palette, and the preset requests.
#include "FakeEditView.h"

#include "editor/RawEditPlugins.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using Action = RawEditMenuItem::Action;

// Stands in for the plug-in host. Listing the plug-ins counts as a scan, while asking for the
// discovered identifiers does not, so tests can tell which of the two a label or palette used.
class FakeCatalog : public RawEditPluginCatalog
{
public:
    QList<QVariantMap> plugins;
    // False plays the time before any discovery: the plug-ins can be listed by a scan, but no
    // identifier is reported as known.
    bool discovered = true;
    // Atomic because a scan may run on another thread while the test reads the count.
    std::atomic<int> scans = 0;
    int build = 0;

    QList<QVariantMap> renderablePlugins() override
    {
        ++scans;
        return plugins;
    }
    QStringList discoveredIdentifiers() override
    {
        QStringList ids;
        if (discovered) {
            for (const auto &entry : plugins)
                ids.append(entry.value(QStringLiteral("identifier")).toString());
        }
        return ids;
    }
    int filmEngineBuild() override { return build; }
    QString filmEngineStatus() override { return QStringLiteral("Film engine 12 ready"); }
};

class FakePalette : public RawEditPluginPalette
{
public:
    FakePalette(QString identifier, QString label, QVariantMap values, RawEditPluginPaletteCallbacks callbacks)
        : id(std::move(identifier))
        , label(std::move(label))
        , values(std::move(values))
        , callbacks(std::move(callbacks))
    {
    }
    QString pluginIdentifier() const override { return id; }
    void applyValues(const QVariantMap &v) override { values = v, ++applied; }
    void bringToFront() override { ++fronts; }
    // An edit still open is reported as committed before onClosed, because the controller forgets
    // the palette on closing and a later change would have nowhere to go.
    void close() override
    {
        closed = true;
        if (pending) {
            callbacks.onChanged(*pending, true);
            pending.reset();
        }
        callbacks.onClosed();
    }

    QString id;
    QString label;
    QVariantMap values;
    RawEditPluginPaletteCallbacks callbacks;
    // Set by a test to play an edit the user has begun but not settled when the palette closes.
    std::optional<QVariantMap> pending;
    int applied = 0;
    int fronts = 0;
    bool closed = false;
};

class RawEditPluginsTest : public ::testing::Test
{
protected:
    RawEditPluginsTest()
    {
        image = folder.filePath(QStringLiteral("P1.dng"));
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        services.log = [this](const QString &line) { logLines.append(line); };
        // The second plug-in has no label and the third no identifier, which covers the fallback
        // to the identifier and the entry that has to be left out.
        catalog->plugins = { { { "identifier", "org.test.blur" }, { "label", "Blur" } },
            { { "identifier", "org.test.grain" } }, { { "label", "no identifier" } } };
        persistence = std::make_unique<RawEditPersistence>(RawEditWindowKind::Own, image, surface, services);
        persistence->loadDevelopSettingsFromSidecar();
        // The fake view is passed twice because it fills two roles of the controller. The factory
        // keeps a shared pointer to each palette it makes, so closed ones can still be inspected
        // after the controller lets go.
        controller = std::make_unique<RawEditPluginController>(surface, surface, *persistence, catalog,
            [this](const QString &id, const QString &label, const QVariantMap &values, RawEditPluginPaletteCallbacks callbacks,
                QWidget *) {
                auto palette = std::make_shared<FakePalette>(id, label, values, std::move(callbacks));
                palettes.push_back(palette);
                return palette;
            });
    }
    ~RawEditPluginsTest() override
    {
        // The controller goes first because it refers to the persistence object and may still
        // queue a write while closing its palette; the drain then finishes that write while the
        // folder and services exist.
        controller.reset();
        drain();
        XMPSidecarManager::invalidateAllMemos();
    }
    void drain()
    {
        rawEditSidecarQueue(RawEditWindowKind::Own).sync([] {});
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }
    // Counts requests rather than finished writes: the line is logged when the persist is asked
    // for, so tests can read it before draining.
    qsizetype writes() { return logLines.filter(QStringLiteral("💾 persist: writing")).size(); }
    // Takes the entry from a freshly built menu, so pick() receives the same item a user would
    // choose. An unknown title records a failure and returns an empty item instead of stopping the
    // test.
    RawEditMenuItem entry(const QString &title)
    {
        for (const auto &item : pluginMenuItems(catalog->plugins, surface.pluginIdentifier(), 0, {})) {
            if (item.title == title)
                return item;
        }
        ADD_FAILURE() << "no entry " << title.toStdString();
        return {};
    }

    QTemporaryDir folder;
    QString image;
    test::FakeEditView surface;
    RawEditWindowServices services;
    QStringList logLines;
    std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
    std::vector<std::shared_ptr<FakePalette>> palettes;
    std::unique_ptr<RawEditPersistence> persistence;
    std::unique_ptr<RawEditPluginController> controller;
};

// Turns a menu into plain strings, with a dash for a separator and a tick for the checked entry,
// so order and checks are compared in one go.
QStringList titles(const std::vector<RawEditMenuItem> &items)
{
    QStringList list;
    for (const auto &item : items)
        list.append(item.kind == RawEditMenuItem::Kind::Separator ? QStringLiteral("—")
                                                                   : item.title + (item.checked ? QStringLiteral(" ✓") : QString()));
    return list;
}

// "None" is checked when no plug-in is set. The separator appears only when something follows it:
// plug-ins, or, with a non-zero build, the engine's status line.
TEST_F(RawEditPluginsTest, MenuEntries)
{
    EXPECT_EQ(titles(pluginMenuItems(catalog->plugins, std::nullopt, 0, {})),
        (QStringList { "None ✓", "—", "Blur", "org.test.grain" }));
    EXPECT_EQ(titles(pluginMenuItems(catalog->plugins, QStringLiteral("org.test.blur"), 0, {})),
        (QStringList { "None", "—", "Blur ✓", "org.test.grain" }));
    EXPECT_EQ(titles(pluginMenuItems({}, std::nullopt, 0, {})), QStringList { "None ✓" });
    EXPECT_EQ(titles(pluginMenuItems({}, std::nullopt, 3, QStringLiteral("Film engine 12 ready"))),
        (QStringList { "None ✓", "—", "Film engine 12 ready" }));
}

// Before discovery the label is simply the identifier and the scan count stays 0. An identifier
// the host does not know is also returned unchanged, so settings made elsewhere still show
// something.
TEST_F(RawEditPluginsTest, LabelsNeverStartAScan)
{
    catalog->discovered = false;
    EXPECT_EQ(pluginLabel(*catalog, QStringLiteral("org.test.blur")), QStringLiteral("org.test.blur"));
    EXPECT_EQ(catalog->scans.load(), 0);
    catalog->discovered = true;
    EXPECT_EQ(pluginLabel(*catalog, QStringLiteral("org.test.blur")), QStringLiteral("Blur"));
    EXPECT_EQ(pluginLabel(*catalog, QStringLiteral("org.test.grain")), QStringLiteral("org.test.grain"));
    EXPECT_EQ(pluginLabel(*catalog, QStringLiteral("from.another.computer")), QStringLiteral("from.another.computer"));
    EXPECT_FALSE(pluginLabel(*catalog, std::nullopt));
}

// Each pick persists: Blur, Blur again with new parameters, grain and None make the 4 writes
// counted at the end. Choosing the same plug-in keeps its parameters, while another plug-in clears
// them, since they belong to the one before.
TEST_F(RawEditPluginsTest, ChoosingPluginsKeepsOrClearsParametersAndOpensTheirPalette)
{
    controller->pick(entry(QStringLiteral("Blur")));
    ASSERT_EQ(palettes.size(), 1u);
    EXPECT_EQ(palettes[0]->label, QStringLiteral("Blur"));
    EXPECT_EQ(surface.pluginLabel, QStringLiteral("Blur"));
    EXPECT_EQ(writes(), 1);

    surface.setPluginParams({ { "radius", 3.0 } }, false);
    controller->pick(entry(QStringLiteral("Blur")));
    EXPECT_EQ(surface.state.ofxParams, QStringLiteral("radius=3"));
    EXPECT_EQ(palettes.size(), 1u) << "the same plug-in refreshes its palette";
    // Parameters pass through their text form "radius=3", and the palette gets them back as a list
    // of numbers even when there is just one.
    EXPECT_EQ(palettes[0]->values.value("radius"), QVariantList { 3.0 });
    // Brought forward once when it opened and once by the second pick.
    EXPECT_EQ(palettes[0]->fronts, 2);

    controller->pick(entry(QStringLiteral("org.test.grain")));
    EXPECT_FALSE(surface.state.ofxParams);
    EXPECT_TRUE(palettes[0]->closed);
    ASSERT_EQ(palettes.size(), 2u);
    EXPECT_EQ(controller->palette(), palettes[1].get());

    controller->pick(entry(QStringLiteral("None")));
    EXPECT_FALSE(surface.state.ofxPlugin);
    EXPECT_TRUE(palettes[1]->closed);
    EXPECT_EQ(controller->palette(), nullptr);
    drain();
    EXPECT_EQ(writes(), 4);
}

// The flag on onChanged marks a settled edit. Unsettled values 1.0 and 2.0 reach the view as
// interactive changes without a write; the settled 2.5 is rendered normally and makes exactly one.
TEST_F(RawEditPluginsTest, PaletteEditsRenderLiveAndPersistOnceSettled)
{
    controller->pick(entry(QStringLiteral("Blur")));
    drain();
    const auto before = writes();
    auto &callbacks = palettes[0]->callbacks;
    callbacks.onChanged({ { "radius", 1.0 } }, false);
    callbacks.onChanged({ { "radius", 2.0 } }, false);
    EXPECT_EQ(surface.interactiveParams.back(), true);
    drain();
    EXPECT_EQ(writes(), before);
    callbacks.onChanged({ { "radius", 2.5 } }, true);
    EXPECT_EQ(surface.interactiveParams.back(), false);
    drain();
    EXPECT_EQ(writes(), before + 1);
    XMPSidecarManager::invalidateMemo(image);
    EXPECT_EQ(XMPSidecarManager().readMetadata(image)->cameraRawSettings->ofxParams, QStringLiteral("radius=2.5"));

    // Closing with an edit still open reports it committed first.
    palettes[0]->pending = QVariantMap { { "radius", 4.0 } };
    // The pending radius of 4 is reported as settled during the close, so it reaches both the view
    // and the disk, giving the second write.
    controller->closePalette();
    EXPECT_EQ(surface.state.ofxParams, QStringLiteral("radius=4"));
    drain();
    EXPECT_EQ(writes(), before + 2);
}

TEST_F(RawEditPluginsTest, TheUserClosingThePaletteForgetsIt)
{
    controller->pick(entry(QStringLiteral("Blur")));
    // Closing the palette itself, not through the controller, plays the user's click: the
    // controller learns of it only through onClosed. Opening the parameters again must then make a
    // new palette instead of raising the closed one.
    palettes[0]->close();
    EXPECT_EQ(controller->palette(), nullptr);
    test::pumpMainQueueUntil([] { return false; }, 10ms);
    controller->openParameters();
    EXPECT_EQ(palettes.size(), 2u);
}

// With the same plug-in, syncing refreshes the values in the open palette. Once the view holds
// another plug-in, the palette is closed and none is opened in its place.
TEST_F(RawEditPluginsTest, SyncFollowsTheViewsPlugin)
{
    controller->pick(entry(QStringLiteral("Blur")));
    surface.setPluginParams({ { "radius", 7.0 } }, false);
    controller->syncPalette();
    EXPECT_EQ(palettes[0]->values.value("radius"), QVariantList { 7.0 });
    surface.setPlugin(QStringLiteral("org.test.grain"), std::nullopt);
    controller->syncPalette();
    EXPECT_TRUE(palettes[0]->closed);
    EXPECT_EQ(controller->palette(), nullptr);
}

TEST_F(RawEditPluginsTest, BeforeAnyDiscoveryThePaletteWaitsForOneScan)
{
    // Discovery stays false even after the scan, so a second try that insisted on known plug-ins
    // would scan over and over. The count of 1 pins the limit, and the label falls back to the
    // identifier.
    catalog->discovered = false;
    surface.setPlugin(QStringLiteral("org.test.blur"), std::nullopt);
    controller->openParameters();
    EXPECT_TRUE(palettes.empty());
    // The scan finds nothing discoverable: the second try opens the palette anyway, with no
    // further scan.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !palettes.empty(); }));
    EXPECT_EQ(catalog->scans.load(), 1);
    EXPECT_EQ(palettes[0]->label, QStringLiteral("org.test.blur"));
}

TEST_F(RawEditPluginsTest, PresetRequestsOfThePalette)
{
    controller->pick(entry(QStringLiteral("Blur")));
    auto &callbacks = palettes[0]->callbacks;
    // Starts with a value so that an answer of "none" can be told from a callback that never ran.
    std::optional<QString> answer = QStringLiteral("unset");
    callbacks.onRequestPresetName(QStringLiteral("Soft"), [&](std::optional<QString> name) { answer = name; });
    EXPECT_FALSE(answer) << "no way to ask: none";
    // Adds spaces around the name to show that the controller passes it on untrimmed.
    controller->setPresetNameAsker([](const QString &suggested, std::function<void(std::optional<QString>)> done) {
        done(QStringLiteral("  ") + suggested + QStringLiteral(" 2 "));
    });
    callbacks.onRequestPresetName(QStringLiteral("Soft"), [&](std::optional<QString> name) { answer = name; });
    EXPECT_EQ(answer, QStringLiteral("  Soft 2 ")) << "handed on as typed";

    QImage picture;
    callbacks.onRequestSnapshot(320, [&](const QImage &image) { picture = image; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !picture.isNull(); }));
    EXPECT_EQ(surface.snapshotRequests.back(), 320);

    // The palette outlives the controller here, because the fixture still holds it, so its
    // callbacks can be called late. The request must be answered at once with a null image, as
    // nothing is pumped before the check.
    controller.reset();
    bool called = false;
    callbacks.onRequestSnapshot(320, [&](const QImage &image) { called = image.isNull(); });
    EXPECT_TRUE(called) << "a window that is gone answers none";
}

} // namespace
} // namespace fq
