// The drag surface: one delivery per mouse-down, double clicks, right clicks and points in the
// surface's own coordinates, also outside it.
#include "PaletteTestSupport.h"

#include "palettes/ZUNOPaletteDragSurface.h"

#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Sends mouse and context-menu events to a ZUNOPaletteDragSurface placed inside a larger window
// and checks which handlers run and with which points. Each handler appends one letter to events
// and its position to points, so a whole gesture reads as a short string such as "dmu". The
// surface sits at (50, 40) in the window, so a point given in window coordinates would show up as
// a wrong number.
class DragSurfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        surface = new ZUNOPaletteDragSurface(&window);
        surface->setGeometry(50, 40, 100, 80);
        surface->setHandlers(handlers(true, true));
        window.show();
    }

    // Leaves the two optional handlers null unless asked for, because the surface behaves
    // differently without them.
    ZUNOPaletteDragSurface::Handlers handlers(bool doubleClick, bool rightClick)
    {
        ZUNOPaletteDragSurface::Handlers h {
            [this](QPointF p) { record('d', p); },
            [this](QPointF p) { record('m', p); },
            [this](QPointF p) { record('u', p); },
            nullptr,
            nullptr,
        };
        if (doubleClick)
            h.onDoubleClick = [this](QPointF p) { record('2', p); };
        if (rightClick)
            h.onRightClick = [this](QPointF p) { record('r', p); };
        return h;
    }

    // Both lists grow together, so events[i] happened at points[i]. Tests that clear events leave
    // points alone, and the indexes no longer match after that.
    void record(char event, QPointF point)
    {
        events += event;
        points.push_back(point);
    }

    void move(QPoint local) { test::sendMouse(surface, QEvent::MouseMove, local, Qt::NoButton); }

    QWidget window;
    ZUNOPaletteDragSurface *surface = nullptr;
    std::string events;
    std::vector<QPointF> points;
};

TEST_F(DragSurfaceTest, AClickIsOneDownAndOneUpInTheSurfacesPoints)
{
    test::sendMouse(surface, QEvent::MouseButtonPress, QPointF(0, 0));
    test::sendMouse(surface, QEvent::MouseButtonRelease, QPointF(0, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(events, "du");
    EXPECT_EQ(points[0], QPointF(0, 0)) << "the top-left corner";
}

TEST_F(DragSurfaceTest, DragsKeepComingOutsideTheSurface)
{
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(10, 10));
    // The surface is 100 by 80, so this is beyond its left and bottom edges; the point arrives
    // unclamped.
    move(QPoint(-40, 300));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(-60, 320));
    EXPECT_EQ(events, "dmu");
    EXPECT_EQ(points[1], QPointF(-40, 300));
    EXPECT_EQ(points[2], QPointF(-60, 320));
}

TEST_F(DragSurfaceTest, DoubleClicks)
{
    test::doubleClick(surface, QPoint(20, 20));
    // The second press arrives as the double click in place of a down, and its release delivers no
    // up.
    EXPECT_EQ(events, "du2");
    events.clear();
    surface->setHandlers(handlers(false, true));
    test::doubleClick(surface, QPoint(20, 20));
    EXPECT_EQ(events, "dudu") << "without onDoubleClick the second click is a gesture of its own";
}

TEST_F(DragSurfaceTest, DisabledSurfacesDeliverNoDownsButEndTheirGesture)
{
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(10, 10));
    // Disabled between press and release: the up still has to arrive, or the handler's owner would
    // be left with an open drag.
    surface->setSurfaceEnabled(false);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(events, "du");
    events.clear();
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(events, "");
}

TEST_F(DragSurfaceTest, RightClicksGoToTheHandlerOrOnToTheParent)
{
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_EQ(events, "r");
    QContextMenuEvent handled(QContextMenuEvent::Mouse, QPoint(30, 30), surface->mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(surface, &handled);
    EXPECT_TRUE(handled.isAccepted());

    surface->setHandlers(handlers(true, false));
    QContextMenuEvent passed(QContextMenuEvent::Mouse, QPoint(30, 30), QPoint(30, 30));
    // Accepted beforehand, so the check below can pass only if the surface itself ignores the
    // event.
    passed.accept();
    // Without a parent the event cannot travel on to the window and be changed there. The window
    // no longer owns the surface either, hence the delete at the end.
    surface->setParent(nullptr);
    QApplication::sendEvent(surface, &passed);
    EXPECT_FALSE(passed.isAccepted()) << "the normal right-click handling gets it";
    delete surface;
}

} // namespace
} // namespace fq
