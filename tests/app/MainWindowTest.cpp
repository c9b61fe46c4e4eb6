/*
 * Builds the main window and checks its title and central widget.
 */
#include "app/MainWindow.h"

#include <gtest/gtest.h>

TEST(MainWindow, HasTitleAndContent)
{
    fq::MainWindow window;
    EXPECT_EQ(window.windowTitle(), "Fenquill");
    EXPECT_NE(window.centralWidget(), nullptr);
}
