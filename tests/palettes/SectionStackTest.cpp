// Sections and rows on the palette stack: visibility under collapsed sections, the keys kept in
// Defaults, and the disclosure triangle's turn on the replaceable clock.
#include "PaletteTestSupport.h"

#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSectionStack.h"

#include "platform/defaults/Defaults.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Builds a small tree of sections, clicks its headers, and compares what is hidden with the list
// of collapsed sections stored under this key. A stack reads the list when it is created and
// writes it when sections change, so the fixture clears the key around each test, and a test that
// wants a stored state sets it before making the stack. A section's own state and its visibility
// are separate: a header hides when a section above it collapses, yet remembers whether it was
// open itself. The triangle's animation is tested alone, with time moved by hand.
const QString kKey = QStringLiteral("FQOFXCollapsed.test.plugin");

// Goes through the stack's own sectionKey, so the expected keys follow its format if that changes.
QString key(std::initializer_list<const char *> parts)
{
    QStringList path;
    for (const char *part : parts)
        path << QString::fromLatin1(part);
    return FQPaletteSectionStack::sectionKey(path);
}

class SectionStackTest : public ::testing::Test
{
protected:
    void SetUp() override { Defaults::shared().remove(kKey); }
    void TearDown() override { Defaults::shared().remove(kKey); }

    // A: rows a1, with subsections A/X (row ax) and A/Color; B with its own X (row bx); a row
    // outside any section.
    void build(FQPaletteSectionStack &stack)
    {
        headerA = stack.addSection(0, { "A" });
        stack.addRow(a1 = new QWidget, { "A" });
        headerAX = stack.addSection(1, { "A", "X" });
        stack.addRow(ax = new QWidget, { "A", "X" });
        // The level is one less than the length of the path. Color lies below X, so collapsing
        // either A or A/X hides its header.
        headerColor = stack.addSection(2, { "A", "X", "Color" });
        headerB = stack.addSection(0, { "B" });
        headerBX = stack.addSection(1, { "B", "X" });
        stack.addRow(bx = new QWidget, { "B", "X" });
        // An empty path puts the row outside every section, so no collapse reaches it.
        stack.addRow(loose = makePaletteSeparator(), {});
    }

    // A member, so it outlives the stacks that the tests create on it as locals.
    FQPaletteStackScrollView scroll;
    FQPaletteCollapsibleSection *headerA = nullptr, *headerAX = nullptr, *headerColor = nullptr,
                                *headerB = nullptr, *headerBX = nullptr;
    QWidget *a1 = nullptr, *ax = nullptr, *bx = nullptr, *loose = nullptr;
};

TEST_F(SectionStackTest, KeysJoinThePathWithTheUnitSeparator)
{
    EXPECT_EQ(key({ "Grading", "Color" }), QStringLiteral("Grading") + QChar(0x1F) + QStringLiteral("Color"));
    // Equal titles under different parents need different keys; otherwise collapsing A/X would
    // collapse B/X as well.
    EXPECT_NE(key({ "A", "X" }), key({ "B", "X" }));
}

TEST_F(SectionStackTest, CollapsedSectionsHideTheirRowsAndSubsectionsOnly)
{
    FQPaletteSectionStack stack(&scroll, kKey);
    build(stack);
    int changes = 0;
    stack.onSectionsChanged = [&] { ++changes; };

    // One click hides a row and a subsection header but reports a single change. Only A/X is
    // stored, not the Color section hidden along with it.
    QTest::mouseClick(headerAX, Qt::LeftButton);
    EXPECT_FALSE(headerAX->isExpanded());
    EXPECT_TRUE(ax->isHidden());
    EXPECT_TRUE(headerColor->isHidden());
    EXPECT_FALSE(headerAX->isHidden()) << "never hidden by its own state";
    EXPECT_FALSE(bx->isHidden()) << "B/X collapses independently";
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Defaults::shared().storedStringList(kKey), QStringList { key({ "A", "X" }) });

    QTest::mouseClick(headerA, Qt::LeftButton);
    EXPECT_TRUE(headerAX->isHidden());
    EXPECT_TRUE(a1->isHidden());
    EXPECT_FALSE(headerA->isHidden()) << "a top-level header stays";
    // Reopening A restores what was there before: A/X shows again, still collapsed, and so its row
    // stays hidden.
    QTest::mouseClick(headerA, Qt::LeftButton);
    EXPECT_FALSE(headerAX->isHidden());
    EXPECT_FALSE(headerAX->isExpanded()) << "back in its own collapsed state";
    EXPECT_TRUE(ax->isHidden());

    stack.setAllExpanded(false);
    EXPECT_FALSE(loose->isHidden()) << "a row outside every section";
    EXPECT_FALSE(headerB->isHidden());
    EXPECT_FALSE(headerB->isExpanded());
    // The angle is read without any time passing, so collapsing all sections sets the triangles
    // directly instead of starting a turn.
    EXPECT_EQ(headerB->triangle()->angle(), 0) << "snapped";
    // Reopening B takes its key out of the list, while B/X and the three keys under A stay.
    QTest::mouseClick(headerB, Qt::LeftButton);
    QStringList expected { key({ "A" }), key({ "A", "X" }), key({ "A", "X", "Color" }), key({ "B", "X" }) };
    // The stored list is expected in sorted order, not in the order of the clicks.
    expected.sort();
    EXPECT_EQ(Defaults::shared().storedStringList(kKey), expected);

    stack.setAllExpanded(true);
    EXPECT_FALSE(Defaults::shared().contains(kKey)) << "expand-all removes the key";
    EXPECT_FALSE(ax->isHidden());
}

TEST_F(SectionStackTest, TheCollapsedSetComesBackFromDefaultsAndBadValuesAreIgnored)
{
    // Only B is stored, yet B/X and its row must be hidden too, because visibility follows from
    // the sections above.
    Defaults::shared().setValue(kKey, QStringList { key({ "B" }) });
    {
        FQPaletteSectionStack stack(&scroll, kKey);
        build(stack);
        EXPECT_FALSE(headerB->isExpanded());
        EXPECT_TRUE(headerBX->isHidden());
        EXPECT_TRUE(bx->isHidden());
        EXPECT_TRUE(headerA->isExpanded());
    }
    // One element that is not a text spoils the whole list.
    const QVariantList mixed { key({ "A" }), 3 };
    // The first stack is gone by now, so nothing of it can write over this value.
    Defaults::shared().setValue(kKey, mixed);
    FQPaletteStackScrollView other;
    FQPaletteSectionStack stack(&other, kKey);
    // Even the valid key of A is dropped when another element is of the wrong type.
    EXPECT_TRUE(stack.collapsed().empty());
    FQPaletteSectionStack withoutKey(&other, std::nullopt);
    withoutKey.addSection(0, { "C" });
    // Without a key the sections still collapse, but the state is not stored. The mixed list must
    // survive unchanged, which also shows that the stack above did not overwrite it when it
    // ignored it.
    withoutKey.setAllExpanded(false);
    EXPECT_EQ(Defaults::shared().value(kKey), QVariant(mixed)) << "no key, nothing written";
}

TEST_F(SectionStackTest, HeadersLookAsTheirLevelSays)
{
    FQPaletteSectionStack stack(&scroll, std::nullopt);
    build(stack);
    // The title goes in as "Color" and is shown in capitals at this level, over a faint white
    // background; the top-level header's background is fully transparent.
    EXPECT_EQ(headerColor->titleLabel()->text(), QStringLiteral("COLOR"));
    EXPECT_EQ(headerColor->backgroundColor(), QColor::fromRgbF(1, 1, 1, 0.05f));
    EXPECT_EQ(headerA->backgroundColor().alpha(), 0);
    scroll.resize(300, 400);
    scroll.show();
    // The triangle gets its position from the layout, which has to run before x is read; for level
    // 2 that is 2 × 10 + 6 = 26.
    QCoreApplication::processEvents();
    EXPECT_EQ(headerColor->triangle()->x(), 26) << "level × 10 + 6";
    // The last argument is not the width itself: 80 gives a label 40 points wide and 10 gives one
    // of 100.
    EXPECT_EQ(makePaletteRowLabel(QStringLiteral("Name"), QString(), 80)->width(), 40);
    EXPECT_EQ(makePaletteRowLabel(QStringLiteral("Name"), QStringLiteral("tip"), 10)->width(), 100);
}

TEST_F(SectionStackTest, TheTriangleTurnsWithAnEaseOutAndReversesWithoutAJump)
{
    // The triangle is not handed the clock but picks it up, and no real time passes. Declared
    // first, the clock also outlives the triangle.
    ManualClock clock;
    FQPaletteDisclosureTriangle triangle;
    EXPECT_EQ(triangle.angle(), 90);
    triangle.setExpanded(false, true);
    // Half of the turn's time. At a steady pace the angle would be 45 here, so the check for less
    // than 45 is the one that shows the easing.
    test::advance(clock, 60ms);
    const double halfway = triangle.angle();
    EXPECT_LT(halfway, 90);
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 45) << "an ease-out covers most of the way in the first half";

    // Repeating the target must not restart the turn; the angle kept in halfway is still expected
    // after the next call.
    triangle.setExpanded(false, true);
    EXPECT_EQ(triangle.targetAngle(), 0) << "the same target, animated: nothing";
    triangle.setExpanded(true, true);
    EXPECT_EQ(triangle.angle(), halfway) << "reverses from where it is";
    // Longer than a whole turn, so the angle must stop exactly at 90 and not run past it.
    test::advance(clock, 130ms);
    EXPECT_EQ(triangle.angle(), 90);
    EXPECT_FALSE(triangle.isAnimating());

    triangle.setExpanded(false, true);
    test::advance(clock, 20ms);
    // The target is the one already being approached, but without animation the call jumps there
    // at once, 20 ms into the turn.
    triangle.setExpanded(false, false);
    EXPECT_EQ(triangle.angle(), 0) << "a snap ends the turn";
    EXPECT_FALSE(triangle.isAnimating());
}

} // namespace
} // namespace fq
