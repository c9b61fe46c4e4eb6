// The preview's colour depth and headroom from screen capabilities and the two settings.
#include "editor/RawEditColorDepth.h"

#include "platform/defaults/Defaults.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Each row pairs a screen and settings with the expected decision: whether to use deep colour, and
// the headroom. The headroom follows the second screen value, not the first: the EDR screen with
// 4.0 and 2.5 gives 2.5.
TEST(RawEditColorDepth, DecisionTable)
{
    const ScreenCaps sdr;
    const ScreenCaps p3 { 1.0, 1.0, true };
    const ScreenCaps edr { 4.0, 2.5, true };
    // The first value alone is enough for deep colour: with 4.0 the answer stays true although the
    // third field is false and the second gives a headroom of only 1.0.
    const ScreenCaps edrIdle { 4.0, 1.0, false };
    const RawPreviewSettings automatic;
    const RawPreviewSettings eightBit { true, true };
    // Turning EDR off only holds the headroom at 1.0; deep colour stays on. Forcing 8 bits takes
    // away both.
    const RawPreviewSettings noEDR { false, false };
    const struct {
        const char *name;
        std::optional<ScreenCaps> screen;
        RawPreviewSettings settings;
        ColorDepthDecision expected;
    } cases[] = {
        { "standard screen", sdr, automatic, { false, 1.0 } },
        { "P3 screen", p3, automatic, { true, 1.0 } },
        { "EDR screen", edr, automatic, { true, 2.5 } },
        { "EDR screen at no headroom now", edrIdle, automatic, { true, 1.0 } },
        { "8bit on an EDR screen", edr, eightBit, { false, 1.0 } },
        { "EDR off on an EDR screen", edr, noEDR, { true, 1.0 } },
        { "no screen", std::nullopt, automatic, { false, 1.0 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideColorDepth(c.screen, c.settings), c.expected);
    }
}

TEST(RawEditColorDepth, SettingsAsStored)
{
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
    const auto read = [&] { return RawPreviewSettings::read(defaults); };
    // With nothing stored, 8 bits are not forced and EDR is on.
    EXPECT_FALSE(read().force8Bit);
    EXPECT_TRUE(read().edr);
    // The depth must match "8bit" exactly, so "8BIT" does not force it. For EDR, false, 0 and "NO"
    // switch it off, while a word that is not a boolean, such as "maybe", leaves it on.
    const struct {
        QVariant depth;
        QVariant edr;
        bool force8Bit;
        bool expectEDR;
    } cases[] = {
        { "8bit", false, true, false },
        { "auto", true, false, true },
        { "16bit", "NO", false, false },
        { "8BIT", "maybe", false, true },
        { QVariant(), 0, false, false },
        { QVariant(), "YES", false, true },
    };
    for (const auto &c : cases) {
        defaults.setValue(RawPreviewSettings::colorDepthKey, c.depth);
        defaults.setValue(RawPreviewSettings::edrKey, c.edr);
        EXPECT_EQ(read().force8Bit, c.force8Bit) << c.depth.toString().toStdString();
        EXPECT_EQ(read().edr, c.expectEDR) << c.edr.toString().toStdString();
    }
}

} // namespace
} // namespace fq
