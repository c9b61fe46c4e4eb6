// The dark palette: disabled items look disabled.
#include "app/DarkAppearance.h"

#include <QtGui/QPalette>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Compares the colour groups of the dark palette: for three text roles the disabled colour must
// have strictly lower lightness than the active one.
TEST(DarkAppearanceTest, DisabledTextIsDimmerThanEnabledAndNotEtchedLight)
{
    const QPalette palette = darkPalette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_LT(palette.color(QPalette::Disabled, role).lightness(),
            palette.color(QPalette::Active, role).lightness());
    }
    // Styles may draw an etched copy of disabled text in Light; matching the window colour hides
    // it.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Light), palette.color(QPalette::Window));
}

} // namespace
} // namespace fq
