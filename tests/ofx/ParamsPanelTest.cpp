/*
 * Works the parameter palette's controller as its window would, without a window. A change of a
 * control updates the palette's values, reaches the host's live instance once the control is
 * released, and is reported to the owner as interim or final overrides. The fixture collects
 * reports, log lines and the closing, and moves time by hand, so throttling and timeouts are
 * checked to the millisecond. Presets go to a temporary folder that belongs to each test.
 */
#include "PluginFixtures.h"

#include "ofx/FQOFXHost.h"
#include "ofx/OFXLog.h"
#include "ofx/OFXParamsPanelController.h"
#include "ofx/OFXPluginPresets.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace fq;
using namespace fq::test;
using namespace std::chrono_literals;

namespace {

const QString kPanelGainId = QString::fromLatin1(kGain);

// One call of the palette's change callback: the values that differ from the defaults, and whether
// the change is finished or still under way.
struct Report {
    QVariantMap overrides;
    bool final;
};

// Owns everything the palette writes to. The callbacks and the log sink capture the fixture, so
// the palette and the sink have to be gone before the fixture is.
class ParamsPanel : public TestEffectsSuite
{
protected:
    void SetUp() override
    {
        // The suite's own set-up runs first and its tear-down last, so the palette lives wholly
        // inside it.
        TestEffectsSuite::SetUp();
        ASSERT_TRUE(m_home.isValid());
        // Presets are saved below this root, so each test starts with none and leaves none for the
        // next.
        AppPaths::setRootForTesting(m_home.path());
        setOFXLogSinkForTesting([this](const QString &line) { m_log.append(line); });
    }
    void TearDown() override
    {
        // Destroyed first, while the host, the log sink and the paths it was opened with are still
        // in place.
        m_palette.reset();
        setOFXLogSinkForTesting({});
        // Back to the shared test home, because the temporary folder is deleted together with the
        // fixture.
        AppPaths::setRootForTesting(test::testHomePath());
        TestEffectsSuite::TearDown();
    }

    // Opens a palette in place of any earlier one. The title “Grain” matters to the preset test,
    // which expects it as the base of the proposed names.
    OFXParamsPanelController &open(const QVariantMap &values = {}, const QString &plugin = kPanelGainId)
    {
        m_palette = std::make_unique<OFXParamsPanelController>(plugin, QStringLiteral("Grain"), values,
            [this](const QVariantMap &overrides, bool final) { m_reports.append({ overrides, final }); },
            [this] { ++m_closed; });
        // Discards what opening logged, so a test sees just the actions its own steps cause.
        takeActionLog(binary());
        return *m_palette;
    }

    // Moves the clock and runs the main-queue blocks its timers queued.
    void advance(Clock::Duration step)
    {
        m_clock.advance(step);
        QCoreApplication::processEvents();
    }

    // Asks the host and not the palette, which lets a test tell a change kept in the palette from
    // one that reached the live instance.
    static QVariant hostValue(const QString &name)
    {
        for (const QVariantMap &description : FQOFXHost::parametersForPlugin(kPanelGainId)) {
            if (description.value(QStringLiteral("name")) == name)
                return description.value(QStringLiteral("value"));
        }
        return {};
    }

    ManualClock m_clock;
    QTemporaryDir m_home;
    // Declared before the lists its callbacks fill, so it would outlive them if it were left to
    // the fixture's destructor; TearDown therefore resets it by hand.
    std::unique_ptr<OFXParamsPanelController> m_palette;
    QList<Report> m_reports;
    int m_closed = 0;
    QStringList m_log;
};

// Covers the free functions behind the rows, which need neither a palette nor a host.
TEST(ParamRows, NumberTextAndRanges)
{
    struct Format {
        double value;
        bool integer;
        const char *text;
    };
    // Up to four decimals, with trailing zeros dropped and no exponent: 1.23456 gives “1.2346” and
    // a million is written out. A tiny negative number keeps its sign as “-0”. Integers round
    // halves away from zero, and NaN shows as 0.
    const Format formats[] = { { 0.5, false, "0.5" }, { 2, false, "2" }, { 1.23456, false, "1.2346" },
        { 1000000, false, "1000000" }, { -0.00001, false, "-0" }, { 2.5, true, "3" }, { -2.5, true, "-3" },
        { std::nan(""), true, "0" } };
    for (const Format &f : formats)
        EXPECT_EQ(formatParamNumber(f.value, f.integer), QString::fromLatin1(f.text)) << f.value;

    // One call of sliderRange: the current value and the described limits on one side, the ends
    // and tick count on the other.
    struct Range {
        double value;
        std::optional<double> min, max;
        bool integer;
        double lo, hi;
        int ticks;
    };
    // Integers from 0 to 10 get 11 ticks, one per value; 0 to 101 gets none. Without limits the
    // value sets the range: 0.25 gives 0 … 1, 3 gives 0 … 6 and -2 gives -4 … 4, while an integer
    // 0 gives 0 … 1000. Equal limits count as no limits, so 7 gives 0 … 14. Limits of a billion
    // are cut to a million.
    const Range ranges[] = {
        { 0, 0.0, 10.0, true, 0, 10, 11 },
        { 0, 0.0, 101.0, true, 0, 101, 0 },
        { 0.25, {}, {}, false, 0, 1, 0 },
        { 3, {}, {}, false, 0, 6, 0 },
        { -2, {}, {}, false, -4, 4, 0 },
        { 0, {}, {}, true, 0, 1000, 0 },
        { 7, 5.0, 5.0, false, 0, 14, 0 },
        { 0, -1e9, 1.0, false, -1000000, 1, 0 },
        { 0, 0.0, 1e9, false, 0, 1000000, 0 },
    };
    for (const Range &r : ranges) {
        const OFXSliderRange range = sliderRange(r.value, r.min, r.max, r.integer);
        EXPECT_EQ(range.minimum, r.lo) << r.value;
        EXPECT_EQ(range.maximum, r.hi) << r.value;
        EXPECT_EQ(range.tickMarks, r.ticks) << r.value;
    }

    const QVariantMap oneLimit { { QStringLiteral("min"), QVariantList { -1.0 } }, { QStringLiteral("max"), QVariantList { std::nan("") } } };
    EXPECT_EQ(describedNumber(QStringLiteral("min"), oneLimit, 1), -1.0) << "the first element serves every component";
    // A NaN limit counts as none, just like a name that is not described.
    EXPECT_EQ(describedNumber(QStringLiteral("max"), oneLimit, 0), std::nullopt);
    EXPECT_EQ(describedNumber(QStringLiteral("none"), oneLimit, 0), std::nullopt);

    // The last “#” separates the index, so a parameter name may contain the character itself:
    // “a#b#2” is component 2 of “a#b”. Without a “#”, or with nothing after it, the name stands
    // alone.
    const auto target = parseControlIdentifier(QStringLiteral("a#b#2"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->name, QStringLiteral("a#b"));
    EXPECT_EQ(target->index, 2);
    EXPECT_EQ(parseControlIdentifier(QStringLiteral("plain"))->index, 0);
    EXPECT_EQ(parseControlIdentifier(QStringLiteral("x#"))->name, QStringLiteral("x"));
    EXPECT_EQ(parseControlIdentifier(QString()), std::nullopt);
    // 900 is too much for an available height of 800 and is held to 560, which is 0.7 × 800; 30 +
    // 20 is raised to the least height of 180.
    EXPECT_EQ(preferredParamsContentHeight(30, 900, 800.0), 560);
    EXPECT_EQ(preferredParamsContentHeight(30, 20, 800.0), 180);
    EXPECT_EQ(preferredParamsContentHeight(30, 900, std::nullopt), 630);
}

// Checks the order, nesting and kind of every row against the gain effect's descriptions, then the
// values the controls start with.
TEST_F(ParamsPanel, RowsFromTheDescriptions)
{
    OFXParamsPanelController &palette = open();
    QStringList layout;
    // Flattens the body into one list, headers as their path in brackets and rows by name, so a
    // single comparison covers order and nesting.
    for (const OFXParamBodyItem &item : palette.body()) {
        if (item.kind == OFXParamBodyItem::Kind::SectionHeader)
            layout.append(QStringLiteral("[") + item.path.join(u'/') + u']');
        else
            layout.append(item.row.name);
    }
    const QStringList expectedStart { QStringLiteral("[Tone]"), QStringLiteral("gain"), QStringLiteral("[Tone/Detail]"),
        QStringLiteral("offset"), QStringLiteral("position"), QStringLiteral("tint"), QStringLiteral("overlay"),
        QStringLiteral("radius"), QStringLiteral("size"), QStringLiteral("box"), QStringLiteral("preview"),
        QStringLiteral("mode"), QStringLiteral("blend"), QStringLiteral("channel"), QStringLiteral("caption"),
        QStringLiteral("curve"), QStringLiteral("reset"), QStringLiteral("locked") };
    // Only the start is compared as a whole; the list goes on with the rows checked one by one
    // below.
    ASSERT_GE(layout.size(), expectedStart.size());
    EXPECT_EQ(layout.mid(0, expectedStart.size()), expectedStart);
    // A parameter the plug-in marks as hidden for good gets no row at all, unlike “locked”, which
    // has one that is disabled.
    EXPECT_FALSE(layout.contains(QStringLiteral("secretKey")));
    // Groups whose parents form a loop would nest without end, so the path is cut after 16 levels.
    EXPECT_EQ(layout.filter(QStringLiteral("[Loop")).size(), 16) << "one header per level of the looping chain";
    EXPECT_EQ(layout.last(), QStringLiteral("onPage"));

    // Answers a copy of the named row, or an empty row if there is none.
    const auto row = [&palette](const char *name) {
        for (const OFXParamBodyItem &item : palette.body()) {
            if (item.kind == OFXParamBodyItem::Kind::Row && item.row.name == QLatin1String(name))
                return item.row;
        }
        return OFXParamRow {};
    };
    using Kind = OFXParamRow::Kind;
    EXPECT_EQ(row("gain").kind, Kind::Numeric);
    // Each group level indents by 10: gain lies in Tone, offset one level deeper in Tone/Detail.
    EXPECT_EQ(row("gain").indent, 10);
    EXPECT_EQ(row("gain").sliders.at(0).maximum, 4);
    EXPECT_EQ(row("offset").indent, 20);
    EXPECT_EQ(row("offset").sliders.size(), 2u);
    // Radius is an integer from 0 to 10, which gives one tick per value.
    EXPECT_EQ(row("radius").sliders.at(0).tickMarks, 11);
    EXPECT_EQ(row("size").sliders.at(1).maximum, 1000);
    EXPECT_EQ(row("preview").kind, Kind::Checkbox);
    EXPECT_EQ(row("mode").kind, Kind::Popup);
    EXPECT_EQ(row("mode").options, QStringList({ QStringLiteral("Soft"), QStringLiteral("Hard"), QStringLiteral("Linear") }));
    EXPECT_EQ(row("overlay").kind, Kind::ColorWell);
    EXPECT_EQ(row("reset").kind, Kind::PushButton);
    EXPECT_EQ(row("curve").kind, Kind::TextField);
    EXPECT_FALSE(row("locked").enabled);
    EXPECT_TRUE(palette.isPopupEnabled(QStringLiteral("mode")));
    EXPECT_FALSE(palette.isPopupEnabled(QStringLiteral("gain"))) << "no options, no popup to enable";
    EXPECT_FALSE(palette.isPopupEnabled(QStringLiteral("nothing")));
    EXPECT_EQ(row("onPage").label, QStringLiteral("On Page"));

    // Popups start at the described default: index 2 of mode is “Linear”.
    EXPECT_EQ(palette.choiceIndex(QStringLiteral("mode")), 2);
    EXPECT_EQ(palette.choiceIndex(QStringLiteral("channel")), 1);
    EXPECT_EQ(palette.fieldText(QStringLiteral("offset"), 1), QStringLiteral("1.5"));
    EXPECT_EQ(palette.fieldText(QStringLiteral("caption"), 0), QStringLiteral("hello"));
    // Overlay has four components, and its default ends in 1.0, which becomes the alpha.
    EXPECT_EQ(palette.colorValue(QStringLiteral("overlay")).alphaF(), 1.0f);
}

// Each of the four values takes another path: a plain number is kept, an unknown name is dropped,
// an index becomes the option's token, and an index past the options stays a number.
TEST_F(ParamsPanel, CreationKeepsKnownValuesAndSyncsTheLiveInstance)
{
    OFXParamsPanelController &palette = open({ { QStringLiteral("gain"), QVariantList { 2.0 } },
        { QStringLiteral("unknown"), QVariantList { 1 } }, { QStringLiteral("blend"), QVariantList { 2 } },
        { QStringLiteral("mode"), QVariantList { 3 } } });
    EXPECT_TRUE(FQOFXHost::hasLiveInstanceForPlugin(kPanelGainId));
    // The values go to the live instance at creation, before any control is touched.
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 2.0 });
    const QVariantMap overrides = palette.currentOverrides();
    EXPECT_FALSE(overrides.contains(QStringLiteral("unknown")));
    // Index 2 was passed in, but the override carries the token, which still fits if the plug-in's
    // options change their order.
    EXPECT_EQ(overrides.value(QStringLiteral("blend")).toList(), QVariantList { QStringLiteral("screen") });
    EXPECT_EQ(palette.choiceIndex(QStringLiteral("blend")), 2);
    // Index 3 is no option: it stays a number, and the popup shows the first item.
    EXPECT_EQ(palette.values().value(QStringLiteral("mode")).toList(), QVariantList { 3 });
    EXPECT_EQ(palette.choiceIndex(QStringLiteral("mode")), 0);
}

TEST_F(ParamsPanel, OverridesCompareNumbersWithinATolerance)
{
    OFXParamsPanelController &palette = open();
    // 1.00004 is 0.00004 away from the default 1.0 and counts as equal; 1.0001 below is 0.0001
    // away and counts as changed. The tolerance lies between the two.
    palette.sliderChanged(QStringLiteral("gain"), 0, 1.00004, /*mouseUp=*/true);
    EXPECT_TRUE(palette.currentOverrides().isEmpty());
    palette.sliderChanged(QStringLiteral("gain"), 0, 1.0001, /*mouseUp=*/true);
    EXPECT_EQ(palette.currentOverrides().keys(), QStringList { QStringLiteral("gain") });
}

// Follows one drag through the clock: reports at 0 and 100 ms, and the final one at 450 ms. Later
// parts cover a quick release and a close during a drag.
TEST_F(ParamsPanel, InterimReportsAreThrottledAndSettle)
{
    OFXParamsPanelController &palette = open();
    const QString gain = QStringLiteral("gain");
    // Takes the collected reports as pairs of gain and final flag and empties the list, so each
    // check sees only what came since the last one.
    const auto reported = [this] {
        QList<std::pair<double, bool>> list;
        for (const Report &report : m_reports)
            list.append({ report.overrides.value(QStringLiteral("gain")).toList().value(0).toDouble(), report.final });
        m_reports.clear();
        return list;
    };
    using Reports = QList<std::pair<double, bool>>;

    palette.sliderChanged(gain, 0, 2.0, false);
    EXPECT_EQ(reported(), (Reports { { 2.0, false } })) << "the first interim report goes at once";
    advance(40ms);
    palette.sliderChanged(gain, 0, 2.5, false);
    advance(40ms);
    palette.sliderChanged(gain, 0, 3.0, false);
    // At 80 ms two further changes are waiting. The 2.5 among them is never reported, because 3.0
    // has replaced it by the time the next report is due.
    EXPECT_TRUE(reported().isEmpty());
    advance(20ms);
    EXPECT_EQ(reported(), (Reports { { 3.0, false } })) << "one report per 0.1 s, with the latest values";
    EXPECT_EQ(hostValue(gain).toList(), QVariantList { 1.0 }) << "the live instance waits for the mouse-up";
    // The last interim report went out at 100 ms, so 340 ms later it is still 10 ms too early to
    // settle.
    advance(340ms);
    EXPECT_TRUE(reported().isEmpty());
    advance(10ms);
    EXPECT_EQ(reported(), (Reports { { 3.0, true } })) << "0.35 s after the last interim report";
    advance(1s);
    // A drag that has settled must not report its final value twice.
    EXPECT_TRUE(reported().isEmpty());

    // Moved and released within 0.1 s: one interim report, then the final one with the released value.
    palette.sliderChanged(gain, 0, 1.5, false);
    // Only 30 ms after the interim report, yet the release below is reported at once: the throttle
    // holds back interim reports, not final ones.
    advance(30ms);
    palette.sliderChanged(gain, 0, 1.75, true);
    EXPECT_EQ(reported(), (Reports { { 1.5, false }, { 1.75, true } }));
    EXPECT_EQ(hostValue(gain).toList(), QVariantList { 1.75 });
    advance(1s);
    // The release also has to cancel the settling timer, or a second final report would follow.
    EXPECT_TRUE(reported().isEmpty());

    // Closing in the middle of a drag commits before the palette says it closed.
    palette.sliderChanged(gain, 0, 2.25, false);
    // Clears the interim report of 2.25, so the next check sees only what closing adds.
    reported();
    palette.close();
    EXPECT_EQ(reported(), (Reports { { 2.25, true } }));
    EXPECT_EQ(m_closed, 1);
    advance(1s);
    // No timer of the interrupted drag may fire after the close.
    EXPECT_TRUE(reported().isEmpty());
}

// Sends one change through each kind of control and reads it back from the host, then follows
// changes in the other direction, from the plug-in to the palette.
TEST_F(ParamsPanel, ControlsReachTheLiveInstance)
{
    OFXParamsPanelController &palette = open();
    // Text typed into a field, the number stored for it, and the text the field shows afterwards.
    struct Typed {
        const char *text;
        QVariant stored;
        const char *shown;
    };
    // The radius slider spans 0 … 10.
    const Typed typed[] = { { "2.5", 3.0, "3" }, { "50", 10.0, "10" }, { "-2.5", 0.0, "0" }, { "abc", 0.0, "0" } };
    // Typed numbers are rounded and then held to the slider's range: 2.5 becomes 3, 50 becomes 10
    // and -2.5 becomes 0. The field shows the stored number, not what was typed.
    for (const Typed &t : typed) {
        palette.textFieldChanged(QStringLiteral("radius"), 0, QString::fromLatin1(t.text));
        EXPECT_EQ(palette.values().value(QStringLiteral("radius")).toList(), QVariantList { t.stored }) << t.text;
        EXPECT_EQ(palette.fieldText(QStringLiteral("radius"), 0), QString::fromLatin1(t.shown)) << t.text;
    }
    palette.textFieldChanged(QStringLiteral("radius"), 0, QStringLiteral("7"));
    EXPECT_EQ(hostValue(QStringLiteral("radius")).toList(), QVariantList { 7 });

    // The popup passes an index, and the host receives the token that belongs to it.
    palette.popupChanged(QStringLiteral("blend"), 1);
    EXPECT_EQ(hostValue(QStringLiteral("blend")).toList(), QVariantList { QStringLiteral("multiply") });
    palette.popupChanged(QStringLiteral("mode"), 0);
    EXPECT_EQ(palette.values().value(QStringLiteral("mode")).toList(), QVariantList { QStringLiteral("Soft") })
        << "the instance's token comes back";
    palette.textFieldChanged(QStringLiteral("caption"), 0, QStringLiteral("world"));
    EXPECT_EQ(hostValue(QStringLiteral("caption")).toList(), QVariantList { QStringLiteral("world") });

    // The same colour with an alpha of 0.5 goes to both colour parameters; tint has three
    // components and drops it, overlay has four and keeps it.
    palette.colorChanged(QStringLiteral("tint"), QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f), true);
    EXPECT_EQ(palette.values().value(QStringLiteral("tint")).toList().size(), 3) << "RGB keeps no alpha";
    palette.colorChanged(QStringLiteral("overlay"), QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f), true);
    EXPECT_EQ(hostValue(QStringLiteral("overlay")).toList().size(), 4);
    // QColor stores its components in 16 bits, so 0.5 comes back slightly off, at about 0.50001.
    EXPECT_NEAR(hostValue(QStringLiteral("overlay")).toList().at(3).toDouble(), 0.5, 1e-4);

    // The plug-in's own change after a press shows in the palette.
    palette.sliderChanged(QStringLiteral("gain"), 0, 3.0, true);
    QStringList refreshed;
    // Called with the name of a parameter whose controls have to be redrawn.
    palette.onControlsChanged = [&refreshed](const QString &name) { refreshed.append(name); };
    palette.pushButtonPressed(QStringLiteral("reset"));
    // Gain was set to 3.0 just before; the plug-in resets it during the press, and the palette has
    // to read it back from the instance.
    EXPECT_EQ(palette.values().value(QStringLiteral("gain")).toList(), QVariantList { 1.0 });
    EXPECT_TRUE(refreshed.contains(QStringLiteral("gain")));
    EXPECT_TRUE(palette.statusText().isEmpty());

    // A switch the plug-in answers by hiding another parameter.
    QStringList hidden;
    int layouts = 0;
    palette.onRowHiddenChanged = [&hidden](const QString &name, bool isHidden) {
        if (isHidden)
            hidden.append(name);
    };
    palette.onLayoutChanged = [&layouts] { ++layouts; };
    palette.checkboxChanged(QStringLiteral("preview"), true);
    // Only rows whose state changes are named, so hiding caption gives exactly one entry.
    EXPECT_EQ(hidden, QStringList { QStringLiteral("caption") });
    EXPECT_TRUE(palette.isHidden(QStringLiteral("caption")));
    // One layout notice after the change, so a view needs to arrange its rows only once.
    EXPECT_EQ(layouts, 1);
}

// applyValues sets the whole state silently, while the reset is a change made by the user and is
// reported.
TEST_F(ParamsPanel, ApplyValuesAndReset)
{
    OFXParamsPanelController &palette = open({ { QStringLiteral("gain"), QVariantList { 2.0 } } });
    // The integer 2 equals the stored 2.0, as numbers are compared by value and not by type.
    palette.applyValues({ { QStringLiteral("gain"), QVariantList { 2 } } });
    EXPECT_TRUE(takeActionLog(binary()).isEmpty()) << "equal values send nothing to the host";
    EXPECT_TRUE(m_reports.isEmpty());

    // The dictionary replaces the state and is not merged into it: gain is missing and returns to
    // 1.0, radius is set, and the unknown name is dropped.
    palette.applyValues({ { QStringLiteral("radius"), QVariantList { 4 } }, { QStringLiteral("nothing"), QVariantList { 1 } } });
    EXPECT_EQ(palette.currentOverrides().keys(), QStringList { QStringLiteral("radius") });
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 1.0 });
    EXPECT_EQ(hostValue(QStringLiteral("radius")).toList(), QVariantList { 4 });
    EXPECT_TRUE(m_reports.isEmpty()) << "applyValues reports nothing";

    palette.resetAllToDefaults();
    ASSERT_EQ(m_reports.size(), 1);
    // All values at their defaults mean no overrides, and the single report is final at once.
    EXPECT_TRUE(m_reports[0].overrides.isEmpty());
    EXPECT_TRUE(m_reports[0].final);
}

TEST_F(ParamsPanel, ButtonFailuresShowInTheStatusLineForSixSeconds)
{
    // The palette opens even though its live instance cannot be created; the failure goes to the
    // log, not to the status line.
    OFXParamsPanelController &palette = open({}, QStringLiteral("org.fenquill.test.createfails"));
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "🎛️ OFX live instance for org.fenquill.test.createfails: CreateInstance failed (stat 1)")));
    // With no live instance the press tries to create a temporary one, which fails too and gives
    // the message shown.
    palette.pushButtonPressed(QStringLiteral("amount"));
    EXPECT_EQ(palette.statusText(), QStringLiteral("⚠️ CreateInstance failed (stat 1)"));
    // 5.9 s leave the message standing, and the next 0.1 s completes the six seconds.
    advance(5900ms);
    EXPECT_FALSE(palette.statusText().isEmpty());
    advance(100ms);
    EXPECT_TRUE(palette.statusText().isEmpty());
}

// Saves two presets, applies and deletes one, and checks that the menu and the proposed name
// follow the saved files and the current values.
TEST_F(ParamsPanel, PresetsMenuSaveApplyAndDelete)
{
    OFXParamsPanelController &palette = open();
    using Kind = OFXPresetMenuItem::Kind;
    // Reduces a menu to the kinds of its entries, so its structure can be compared apart from the
    // titles.
    const auto kinds = [](const QList<OFXPresetMenuItem> &menu) {
        QList<Kind> list;
        for (const auto &item : menu)
            list.append(item.kind);
        return list;
    };
    // With nothing saved there is a placeholder, and no Manage entry, since there is nothing to
    // delete.
    EXPECT_EQ(kinds(palette.buildPresetsMenu()), (QList<Kind> { Kind::NoPresets, Kind::Separator, Kind::SavePreset }));
    EXPECT_EQ(palette.suggestedPresetName(), QStringLiteral("Grain"));

    // No callbacks: saved at once under the proposed name, without a thumbnail.
    palette.sliderChanged(QStringLiteral("gain"), 0, 2.0, true);
    palette.startPresetSave();
    palette.onRequestPresetName = [](const QString &suggested, auto completion) {
        EXPECT_EQ(suggested, QStringLiteral("Grain 2"));
        // The spaces around the name are trimmed before saving, as the list below shows.
        completion(QStringLiteral("  Grain 2  "));
    };
    // Holds the snapshot's completion back, so the test can change a value between picking the
    // save and the arrival of the image.
    std::function<void(std::optional<QImage>)> pendingSnapshot;
    palette.onRequestSnapshot = [&pendingSnapshot](int longEdge, auto completion) {
        EXPECT_EQ(longEdge, 320);
        pendingSnapshot = completion;
    };
    palette.sliderChanged(QStringLiteral("gain"), 0, 3.0, true);
    palette.startPresetSave();
    // Changed while the save waits for its snapshot; the preset must still hold 3.0.
    palette.sliderChanged(QStringLiteral("gain"), 0, 3.5, true);
    QImage snapshot(32, 20, QImage::Format_RGB32);
    snapshot.fill(Qt::red);
    pendingSnapshot(snapshot);
    const auto presets = OFXPluginPresets::list(kPanelGainId);
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets[1].name, QStringLiteral("Grain 2"));
    EXPECT_TRUE(presets[1].thumbnail.has_value());
    EXPECT_EQ(OFXPluginPresets::loadValues(presets[1].url)->value(QStringLiteral("gain")).toList(), QVariantList { 3.0 })
        << "the values of the moment the save was picked";
    EXPECT_EQ(palette.suggestedPresetName(), QStringLiteral("Grain 3"));

    // Presets come first, then Save at index 3 and Manage at index 5; the checks below rely on
    // these positions.
    const QList<OFXPresetMenuItem> menu = palette.buildPresetsMenu();
    EXPECT_EQ(kinds(menu), (QList<Kind> { Kind::Preset, Kind::Preset, Kind::Separator, Kind::SavePreset, Kind::Separator, Kind::Manage }));
    EXPECT_EQ(menu[3].title, QStringLiteral("Save preset…"));
    ASSERT_EQ(menu[5].submenu.size(), 2);
    EXPECT_EQ(menu[5].submenu[1].title, QStringLiteral("Delete “Grain 2”"));
    // Gain stands at 3.5, which matches neither the 2.0 of the first preset nor the 3.0 of the
    // second.
    EXPECT_FALSE(menu[0].checked || menu[1].checked);

    m_reports.clear();
    ASSERT_TRUE(palette.applyPickedPreset(presets[1].url, presets[1].name));
    ASSERT_EQ(m_reports.size(), 1);
    EXPECT_TRUE(m_reports[0].final);
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 3.0 });
    // The mark follows the values: gain is now 3.0, as in the second preset.
    EXPECT_TRUE(palette.buildPresetsMenu()[1].checked);
    // After a preset is applied its own name is proposed, not the next free number.
    EXPECT_EQ(palette.suggestedPresetName(), QStringLiteral("Grain 2"));
    EXPECT_EQ(m_log.last(), QStringLiteral("🎛️ OFX preset applied: “Grain 2” → org.fenquill.test.gain"));
    ASSERT_TRUE(palette.applyPickedPreset(presets[1].url, presets[1].name)) << "an equal state still reports";
    EXPECT_EQ(m_reports.size(), 2);
    // A preset that cannot be loaded answers false.
    EXPECT_FALSE(palette.applyPickedPreset(presets[1].url + QStringLiteral(".missing"), QStringLiteral("x")));

    // Cancelled names and closed palettes save nothing.
    palette.onRequestPresetName = [](const QString &, auto completion) { completion(std::nullopt); };
    // The name request is answered with nothing, which ends this save.
    palette.startPresetSave();
    palette.onRequestPresetName = [](const QString &, auto completion) { completion(QStringLiteral("Late")); };
    // This save gets its name and now waits for the snapshot, whose completion replaces the
    // earlier one in pendingSnapshot.
    palette.startPresetSave();
    palette.close();
    // The image arrives after the close. The completion has to cope with that and save nothing, so
    // the count stays at two.
    pendingSnapshot(snapshot);
    EXPECT_EQ(OFXPluginPresets::list(kPanelGainId).size(), 2);

    // Removes the file only; the live instance keeps the gain the preset had set.
    palette.deletePickedPreset(presets[1].url);
    EXPECT_EQ(OFXPluginPresets::list(kPanelGainId).size(), 1);
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 3.0 }) << "deleting leaves the values";
}

} // namespace
