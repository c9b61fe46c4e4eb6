// The browser shortcuts over the grid, by physical key and modifiers.
#include "grid/GridKeyCommands.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using Kind = GridKeyCommand::Kind;

// Sends scan codes through gridKeyFromScanCode and gridKeyCommand, then compares the command that
// comes back. As the case names show, modifier::Command is the Ctrl key, modifier::Control is Meta
// and modifier::Option is Alt. Zooming accepts Meta, but rotation does not. The last checks go
// through whole key events, where the scan code wins over the Qt key if there is one.
TEST(GridKeyCommands, Table)
{
    struct Case {
        const char *name;
        quint32 scanCode;
        std::uint64_t flags;
        Kind kind;
        int rating;
        const char *label;
    } cases[] = {
        { "1 sets one star", 10, 0, Kind::SetRating, 1, "" },
        { "Shift-1 still rates", 10, modifier::Shift, Kind::SetRating, 1, "" },
        { "0 clears", 19, 0, Kind::SetRating, 0, "" },
        { "Option-1 does not rate", 10, modifier::Option, Kind::None, 0, "" },
        { "6 toggles red", 15, 0, Kind::ToggleLabel, 0, "Red" },
        { "9 toggles blue", 18, 0, Kind::ToggleLabel, 0, "Blue" },
        { "Ctrl-= zooms in", 21, modifier::Command, Kind::ZoomIn, 0, "" },
        { "Meta-keypad minus zooms out", 82, modifier::Control, Kind::ZoomOut, 0, "" },
        { "Ctrl-] rotates clockwise", 35, modifier::Command, Kind::RotateClockwise, 0, "" },
        { "Meta-] is no rotation", 35, modifier::Control, Kind::None, 0, "" },
        { "Ctrl-Down opens", 116, modifier::Command, Kind::OpenCurrent, 0, "" },
        { "Ctrl-Up goes up", 111, modifier::Command, Kind::GoToParent, 0, "" },
        { "backslash trashes with any modifiers", 51, modifier::Option, Kind::MoveToTrash, 0, "" },
        { "F2 renames", 68, 0, Kind::Rename, 0, "" },
        { "Alt-F2 is not rename", 68, modifier::Option, Kind::None, 0, "" },
        { "plain arrows are the grid's", 113, 0, Kind::None, 0, "" },
    };
    for (const Case &c : cases) {
        const GridKeyCommand command = gridKeyCommand(gridKeyFromScanCode(c.scanCode), c.flags);
        EXPECT_EQ(command.kind, c.kind) << c.name;
        // Rating and label are compared for every kind, so a command that does not use them must
        // leave them at 0 and empty.
        EXPECT_EQ(command.rating, c.rating) << c.name;
        EXPECT_EQ(command.label, QLatin1String(c.label)) << c.name;
    }
    // A layout that puts another character on the digit row still rates by position.
    EXPECT_EQ(gridKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Ampersand, Qt::NoModifier, 10, 0, 0)), GridKey::Digit1);
    // Synthetic events without a scan code fall back to the Qt key.
    EXPECT_EQ(gridKey(QKeyEvent(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, 0, 0, 0)), GridKey::Digit3);
}

// Targets are held between 50 and 1024, and a step that ends where it began gives no value: 900 ×
// 1.5 = 1350 becomes 1024, 60 × 2/3 = 40 becomes 50, but 1024 and 50 cannot move further out.
TEST(GridKeyCommands, ZoomStepClampsAndRefusesNoMove)
{
    EXPECT_EQ(zoomStepTarget(200, 1.5), 300);
    EXPECT_EQ(zoomStepTarget(900, 1.5), 1024);
    EXPECT_FALSE(zoomStepTarget(1024, 1.5));
    EXPECT_FALSE(zoomStepTarget(50, 2.0 / 3.0));
    EXPECT_EQ(zoomStepTarget(60, 2.0 / 3.0), 50);
}

} // namespace
} // namespace fq
