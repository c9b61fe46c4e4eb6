// The grid view as a model: geometry, the render loop, selection and keys, item updates, zoom and
// wheel, and the thumbnail delivery path.
#include "GridTestSupport.h"

#include "grid/GridBadges.h"
#include "grid/GridKeys.h"
#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {
namespace {

using test::images;
using test::RecordingGridDelegate;
using test::sendKey;

// Each pass handles what is pending and returns without waiting for more. Work that hangs on a
// timer therefore runs here only once it is due, which is why the tests with a ManualClock advance
// it first and drain afterwards.
void drainMainQueue()
{
    // Two turns: blocks queued by blocks still run.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct GridFixture : ::testing::Test {
    FQGridView view;
    RecordingGridDelegate delegate;
    void SetUp() override
    {
        // 608 is the narrowest width that gives two columns of 280-point thumbnails, so the index
        // arithmetic of the tests below rests on it. The height of 600 is what they subtract from
        // the content height to get the largest scroll offset.
        view.resize(608, 600);
        view.setDelegate(&delegate);
    }
    // The delegate is declared after the view and so is destroyed before it. Detaching it here
    // keeps the view from holding a pointer to a dead object during its own destruction.
    void TearDown() override { view.setDelegate(nullptr); }
};

TEST(GridGeometry, ColumnsIndexBandsAndContentHeight)
{
    struct Case {
        double width;
        qint64 columns;
    } cases[] = { { 300, 1 }, { 316, 1 }, { 607, 1 }, { 608, 2 }, { 10, 1 } };
    // A column takes 280 + 12 = 292 points and the cases fit 24 points of margin: (608 - 24) / 292
    // is exactly 2, while 607 falls just short and gives 1. Widths too small for even one column,
    // 300 and 10, still give 1, so the count can serve as a divisor.
    for (const Case &c : cases)
        EXPECT_EQ(GridGeometry::columnsFor(c.width, 280), c.columns) << c.width;

    GridGeometry g;
    g.thumb = 280;
    g.columns = 2;
    g.count = 3;
    g.width = 608;
    g.height = 400;
    // A cell's band reaches 6 points, half a gutter, beyond its edges. Column 0 is drawn from 12
    // to 292 but answers from 6, so x 5 misses and (6, 6) hits.
    EXPECT_EQ(g.indexAtPoint({ 5, 100 }), -1);        // left of the first band
    EXPECT_EQ(g.indexAtPoint({ 100, 5 }), -1);        // above the first row
    EXPECT_EQ(g.indexAtPoint({ 6, 6 }), 0);
    // The gutter between the columns runs from 292 to 304 and is split at 298, so 297 belongs to
    // item 0 and 299 to item 1.
    EXPECT_EQ(g.indexAtPoint({ 297, 100 }), 0);       // gutter, left half
    EXPECT_EQ(g.indexAtPoint({ 299, 100 }), 1);       // gutter, right half
    EXPECT_EQ(g.indexAtPoint({ 600, 100 }), -1);      // right of the last column
    // Row 1, column 1 works out as index 3, which equals the count. A slot without an item must
    // give -1, not an index past the end of the list.
    EXPECT_EQ(g.indexAtPoint({ 400, 400 }), -1);      // past the last item
    EXPECT_EQ(g.indexAtPoint({ 100, 400 }), 2);
    EXPECT_EQ(GridGeometry::contentHeightFor(0, 2, 280), 12);
    // Three items in two columns fill two rows, 2 × 292 + 12 = 596. Without items only the
    // 12-point margin is left.
    EXPECT_EQ(GridGeometry::contentHeightFor(3, 2, 280), 2 * 292 + 12);
    // Index 3 is past the last of the three items: the rectangle follows from the column count and
    // size alone, so callers have to check the index themselves.
    EXPECT_EQ(g.cellRect(3), QRectF(304, 304, 280, 280));
}

TEST_F(GridFixture, NewViewDefaults)
{
    // The fixture's own view already has a size and a delegate, so the defaults are read from an
    // untouched one.
    FQGridView fresh;
    EXPECT_EQ(fresh.thumbnailSize(), 280);
    EXPECT_EQ(fresh.columns(), 1);
    EXPECT_TRUE(fresh.selectedItemIDs().isEmpty());
    EXPECT_EQ(fresh.xmpDropIndex(), -1);
    EXPECT_EQ(fresh.store().count(), 0);
    EXPECT_FALSE(fresh.hasItemID(QString()));
    EXPECT_EQ(fresh.cellRectForItemID(QStringLiteral("nope")), QRectF());
    EXPECT_EQ(fresh.contentHeight(), 12);
    EXPECT_EQ(fresh.indexAtPoint({ 50, 50 }), -1);
}

TEST_F(GridFixture, SizeAndScrollClamps)
{
    view.setItems(images(20));
    // Sizes are held between 50 and 1024, whichever side the request overshoots.
    view.setThumbnailSize(20);
    EXPECT_EQ(view.thumbnailSize(), 50);
    view.setThumbnailSize(5000);
    EXPECT_EQ(view.thumbnailSize(), 1024);
    view.setThumbnailSize(280);
    // A change of 0.005 points counts as none: the size stays exactly 280 and does not become
    // 280.005.
    view.setThumbnailSize(280.005);
    EXPECT_EQ(view.thumbnailSize(), 280);
    // No event has been sent to the view up to here, so calls to its setters are enough to make it
    // report interaction.
    EXPECT_TRUE(view.userIsInteracting());
    // A non-finite size is no change rather than an undefined column count.
    view.setThumbnailSize(std::numeric_limits<double>::quiet_NaN());
    view.setThumbnailSize(std::numeric_limits<double>::infinity());
    EXPECT_EQ(view.thumbnailSize(), 280);
    EXPECT_EQ(view.columns(), 2);

    view.setScrollOffset(-50);
    EXPECT_EQ(view.scrollOffset(), 0);
    view.setScrollOffset(1e9);
    // Twenty items make ten rows, 10 × 292 + 12 = 2932 points, so the offset stops at 2932 - 600 =
    // 2332.
    EXPECT_EQ(view.scrollOffset(), view.contentHeight() - 600);
    // The delegate hears nothing of sizes and offsets set through these setters. zoomToSize, in
    // contrast, does report both.
    EXPECT_TRUE(delegate.scrolls.empty());
    EXPECT_TRUE(delegate.sizes.empty());
}

TEST_F(GridFixture, RenderRequestsCoalesce)
{
    // The set-up may have queued a render of its own. Running it first keeps it out of the count
    // taken next.
    drainMainQueue();
    const int before = view.renderCount();
    for (int i = 0; i < 50; ++i)
        view.setNeedsRender();
    drainMainQueue();
    EXPECT_EQ(view.renderCount(), before + 1);
    // Setting the blink phase to false on this empty view changes nothing that is drawn, so the
    // render count must stay where it was.
    view.setWebUploadBlinkPhase(false);
    drainMainQueue();
    EXPECT_EQ(view.renderCount(), before + 1);
}

TEST_F(GridFixture, ArrowKeysWrapAndStop)
{
    // A hidden widget's resize waits until it is shown: the items lay out at the fixture's width.
    view.setItems(images(10));
    ASSERT_EQ(view.columns(), 2); // rows 0-1, …, 8-9
    // Left and Right run through the list as a ring: from item 0 Left goes to 9, and from 9 Right
    // returns to 0. Up and Down do not wrap and stay put at the first and last row.
    sendKey(view, Qt::Key_Left, 113);
    EXPECT_EQ(view.selectedItemID(), view.items()[0]->itemID); // no current item: first
    sendKey(view, Qt::Key_Left, 113);
    EXPECT_EQ(view.selectedItemID(), view.items()[9]->itemID);
    sendKey(view, Qt::Key_Right, 114);
    EXPECT_EQ(view.selectedItemID(), view.items()[0]->itemID);
    sendKey(view, Qt::Key_Up, 111);
    EXPECT_EQ(view.selectedItemID(), view.items()[0]->itemID);
    view.setSelectedItemID(view.items()[9]->itemID);
    sendKey(view, Qt::Key_Down, 116);
    EXPECT_EQ(view.selectedItemID(), view.items()[9]->itemID);
    view.setSelectedItemID(view.items()[8]->itemID); // the last row's left column
    // Item 8 plus two columns is 10, past the end. As 8 is already on the last row, the key must
    // not slip sideways to 9.
    sendKey(view, Qt::Key_Down, 116);
    EXPECT_EQ(view.selectedItemID(), view.items()[8]->itemID) << "Down on the last row stays";

    view.setItems(images(9));
    view.setSelectedItemID(view.items()[7]->itemID); // row 3, right column; last row holds only 8
    // Down from 7 aims at 9, which does not exist, but there is a further row, so the selection
    // lands on that row's last item, 8.
    sendKey(view, Qt::Key_Down, 116);
    EXPECT_EQ(view.selectedItemID(), view.items()[8]->itemID);
    // The Qt key fallback when the scan code is 0.
    sendKey(view, Qt::Key_Up, 0);
    EXPECT_EQ(view.selectedItemID(), view.items()[6]->itemID);
    // The five are the keys that moved the selection: to 0, 9, 0, 8 and 6. Keys that left it in
    // place and calls of setSelectedItemID are not reported.
    EXPECT_EQ(delegate.selections.size(), 5u);
}

TEST_F(GridFixture, ScanCodeWinsOverTheLayoutsKey)
{
    view.setItems(images(4));
    // Starting on item 1 tells the outcomes apart: an ignored key would leave 1 selected, a move
    // to the left gives 0.
    view.setSelectedItemID(view.items()[1]->itemID);
    // A layout that puts another symbol on the physical Left key still moves left.
    sendKey(view, Qt::Key_A, 113);
    EXPECT_EQ(view.selectedItemID(), view.items()[0]->itemID);
}

TEST_F(GridFixture, ReturnSpaceAndDelegateConsumption)
{
    view.setItems({ test::folderItem(QStringLiteral("Trips")), test::imageItem(1) });
    // Return acts on the current item. With none set yet, nothing may open.
    sendKey(view, Qt::Key_Return, 36);
    EXPECT_TRUE(delegate.opens.empty());
    view.setSelectedItemID(view.items()[1]->itemID);
    sendKey(view, Qt::Key_Space, 65);
    EXPECT_EQ(delegate.spaces.size(), 1u);
    // When the delegate does not handle Space, the key falls back to opening the image. While it
    // does, as in the step before, the delegate gets the Space and nothing opens.
    delegate.spaceImplemented = false;
    sendKey(view, Qt::Key_Space, 65);
    ASSERT_EQ(delegate.opens.size(), 1u);
    view.setSelectedItemID(view.items()[0]->itemID);
    delegate.spaceImplemented = true;
    sendKey(view, Qt::Key_Space, 65);
    EXPECT_EQ(delegate.opens.size(), 2u); // a folder opens on Space
    sendKey(view, Qt::Key_Return, 36, Qt::ShiftModifier);
    EXPECT_EQ(delegate.opens.back().second, modifier::Shift);
    // A delegate that consumes keys comes before the grid's own handling, so the count of opens
    // stays at the three reached so far.
    delegate.consumeKeys = true;
    sendKey(view, Qt::Key_Return, 36);
    EXPECT_EQ(delegate.opens.size(), 3u);
}

TEST_F(GridFixture, HomeScrollsAndShiftHomeSelects)
{
    // With reduced motion a scroll takes effect at once, so the offsets can be read straight after
    // each key without driving a clock.
    view.setReduceMotion(true);
    view.setItems(images(40));
    view.setSelectedItemID(view.items()[30]->itemID);
    EXPECT_GT(view.scrollOffset(), 0);
    sendKey(view, Qt::Key_Home, 110);
    EXPECT_EQ(view.scrollOffset(), 0);
    // Home without Shift moves only the view. The current item stays at 30 although it is now off
    // screen.
    EXPECT_EQ(view.selectedItemID(), view.items()[30]->itemID);
    sendKey(view, Qt::Key_End, 115, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedItemID(), view.items()[39]->itemID);
    EXPECT_EQ(view.scrollOffset(), view.contentHeight() - 600);
    // Command-Home (Ctrl here) is not the grid's.
    sendKey(view, Qt::Key_Home, 110, Qt::ControlModifier);
    EXPECT_EQ(view.scrollOffset(), view.contentHeight() - 600);
}

TEST_F(GridFixture, ShiftPageDownMovesByWholeRowsAndShowsTheCell)
{
    view.setReduceMotion(true);
    view.setItems(images(40));
    view.setSelectedItemID(view.items()[0]->itemID);
    sendKey(view, Qt::Key_PageDown, 117, Qt::ShiftModifier);
    // Page step max(600 - 292, 300) = 308 holds one row of 292.
    EXPECT_EQ(view.selectedItemID(), view.items()[2]->itemID);
    // The target 308 is pulled back to show the new cell (top 304) with 12 points to spare.
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 292);
    // This rectangle is in view coordinates: the cell's top at 304 less the offset of 292 leaves
    // 12. At the untouched offset of 308 it would begin 4 points above the view.
    const QRectF cell = view.cellRectForItemID(view.selectedItemID());
    EXPECT_GE(cell.top(), 0);
    EXPECT_LE(cell.bottom(), 600);
}

TEST_F(GridFixture, PageScrollAnimatesOnTheClock)
{
    // The clock is not handed to the view: having one in scope is what puts its animations under
    // the test's control. It is declared before the key is sent, so that the scroll starts on it.
    ManualClock clock;
    view.setItems(images(40));
    sendKey(view, Qt::Key_PageDown, 117);
    EXPECT_TRUE(view.isScrollAnimating());
    // Thirty steps of 10 ms give the animation 300 ms. Draining after each step lets the work that
    // has fallen due run before time moves on.
    for (int i = 0; i < 30; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        drainMainQueue();
    }
    EXPECT_FALSE(view.isScrollAnimating());
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 308);
    EXPECT_DOUBLE_EQ(delegate.scrolls.back(), 308);
}

// End over a long folder: the frames of the scroll animation draw the rows it passes without
// asking for their thumbnails; the frame it ends on asks for the last screen's.
TEST_F(GridFixture, AScrollAnimationAsksOnlyForTheScreenItEndsOn)
{
    ManualClock clock;
    view.setItems(images(400));
    QImage frame(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    auto draw = [&] {
        QPainter painter(&frame);
        view.drawGridOn(painter);
    };
    draw();
    // The draw before this asked for the first screen's thumbnails. They are dropped so that only
    // requests made from the key press on are counted.
    delegate.requests.clear();
    sendKey(view, Qt::Key_End, 115);
    ASSERT_TRUE(view.isScrollAnimating());
    while (view.isScrollAnimating()) {
        clock.advance(std::chrono::milliseconds(10));
        drainMainQueue();
        // The step that ends the animation must not be drawn inside the loop, or the last screen's
        // requests would be mistaken for ones made while passing.
        if (view.isScrollAnimating())
            draw();
    }
    EXPECT_TRUE(delegate.requests.empty()) << delegate.requests.size() << " asked for while passing";
    draw();
    ASSERT_FALSE(delegate.requests.empty());
    // Two columns: the last screen and the row drawn above it are the last eight photos.
    QSet<QString> lastRows;
    // 200 rows are 58412 points high, so the view ends up at offset 57812. Row 197 reaches down to
    // 57816 and still shows 4 points, which makes rows 197 to 199 visible and row 196, starting
    // with item 392, the one above.
    for (qsizetype i = 392; i < 400; ++i)
        lastRows.insert(view.items()[i]->url);
    for (const auto &[url, pixels] : delegate.requests)
        EXPECT_TRUE(lastRows.contains(url)) << qPrintable(url);
}

TEST_F(GridFixture, MouseSelectionRules)
{
    view.setItems({ test::folderItem(QStringLiteral("F")), test::imageItem(1), test::imageItem(2),
        test::imageItem(3), test::imageItem(4), test::imageItem(5), test::imageItem(6), test::imageItem(7) });
    view.setSelectedItemID(view.items()[3]->itemID);
    // The range takes in both ends, 3 to 7, hence five items. Its starting point remains the
    // current item.
    view.extendMultiSelectToIndex(7);
    EXPECT_EQ(view.selectedItemIDs().size(), 5);
    EXPECT_EQ(view.selectedItemID(), view.items()[3]->itemID);

    view.setSelectedItemID(view.items()[1]->itemID);
    view.selectIndex(1, true);
    view.toggleMultiSelectIndex(2);
    EXPECT_EQ(view.selectedItemIDs().size(), 2);
    EXPECT_EQ(view.selectedItemID(), view.items()[2]->itemID);
    // The current item and the selected set are separate: the item toggled last stays current even
    // when the toggle removed it from the set.
    view.toggleMultiSelectIndex(2); // the current item leaves the set but stays current
    EXPECT_EQ(view.selectedItemIDs(), QStringList { view.items()[1]->itemID });
    EXPECT_EQ(view.selectedItemID(), view.items()[2]->itemID);

    view.setSelectedItemID(view.items()[0]->itemID);
    delegate.selections.clear();
    // The folder at index 0 is left out, which leaves seven images. It was also the current item,
    // so the first image takes over and the delegate is told of that single change.
    view.selectAllImages();
    EXPECT_EQ(view.selectedItemIDs().size(), 7);
    EXPECT_EQ(view.selectedItemID(), view.items()[1]->itemID);
    EXPECT_EQ(delegate.selections, std::vector<QString> { view.items()[1]->itemID });

    view.setSelectedItemID(QStringLiteral("not listed"));
    EXPECT_TRUE(view.selectedItemID().isNull());
}

void mouse(QWidget &widget, QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {},
    Qt::MouseButton button = Qt::LeftButton)
{
    // Qt's buttons() gives the state after the event, so the button being released is no longer in
    // it, while a press or double-click includes its own.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, point, widget.mapToGlobal(point), button, buttons, modifiers);
    // sendEvent delivers before it returns, so the event can live on the stack and the tests can
    // check the result on the next line. It also does no hit testing: a point below the widget's
    // edge still arrives.
    QCoreApplication::sendEvent(&widget, &event);
}

void click(QWidget &widget, QPointF point, Qt::KeyboardModifiers modifiers = {})
{
    mouse(widget, QEvent::MouseButtonPress, point, modifiers);
    // The release matters as much as the press, since a plain click inside a selection collapses
    // it only then.
    mouse(widget, QEvent::MouseButtonRelease, point, modifiers);
}

TEST_F(GridFixture, ClicksWithModifiers)
{
    view.setItems(images(6)); // two columns of 280 at x 12 and 304
    click(view, { 100, 100 });
    EXPECT_EQ(view.selectedItemID(), view.items()[0]->itemID);
    click(view, { 400, 400 }, Qt::ControlModifier); // Command-click toggles
    EXPECT_EQ(view.selectedItemIDs().size(), 2);
    EXPECT_EQ(view.selectedItemID(), view.items()[3]->itemID);
    // y 700 lies below the 600-point view but inside row 2, which spans 596 to 876, so this is
    // item 5. The range 3 to 5 replaces the earlier selection, and item 0 drops out of it.
    click(view, { 400, 700 }, Qt::ShiftModifier);   // Shift-click extends from the current item
    EXPECT_EQ(view.selectedItemIDs().size(), 3);    // 3, 4, 5
    EXPECT_EQ(view.selectedItemID(), view.items()[3]->itemID);
    click(view, { 3, 100 });                        // left of the first band: nothing
    EXPECT_EQ(view.selectedItemIDs().size(), 3);

    // A plain click inside the selection keeps it while down and collapses it on release.
    mouse(view, QEvent::MouseButtonPress, { 100, 700 });
    EXPECT_EQ(view.selectedItemIDs().size(), 3);
    EXPECT_EQ(view.selectedItemID(), view.items()[4]->itemID);
    mouse(view, QEvent::MouseButtonRelease, { 100, 700 });
    EXPECT_EQ(view.selectedItemIDs(), QStringList { view.items()[4]->itemID });

    // A double-click with Alt goes to a delegate call of its own and must not open the item as
    // well. With Ctrl it opens, and the modifier arrives as Command.
    mouse(view, QEvent::MouseButtonDblClick, { 100, 100 }, Qt::AltModifier);
    EXPECT_EQ(delegate.altClicks.size(), 1u);
    EXPECT_TRUE(delegate.opens.empty());
    mouse(view, QEvent::MouseButtonDblClick, { 100, 100 }, Qt::ControlModifier);
    ASSERT_EQ(delegate.opens.size(), 1u);
    EXPECT_EQ(delegate.opens[0].second, modifier::Command);
}

TEST_F(GridFixture, HoverRowAppearsAfterHalfASecondAndRatesOnClick)
{
    ManualClock clock;
    view.setItems({ test::folderItem(QStringLiteral("F")), test::imageItem(1) });
    view.items()[1]->rating = 3;
    view.trackHover({ 100, 100 });
    clock.advance(std::chrono::seconds(1));
    drainMainQueue();
    EXPECT_TRUE(view.ratingHoverID().isNull()); // never on folders
    view.trackHover({ 400, 100 });
    clock.advance(std::chrono::milliseconds(400));
    drainMainQueue();
    EXPECT_TRUE(view.ratingHoverID().isNull());
    // 400 ms were not enough; these 150 bring the rest over the image to 550 ms, past the half
    // second.
    clock.advance(std::chrono::milliseconds(150));
    drainMainQueue();
    EXPECT_EQ(view.ratingHoverID(), view.items()[1]->itemID);

    // The row of a 280 cell: radius 7.84, pitch 21.56, x 312, y 584 - strip - 13.
    const QRectF cell = view.cellRectForIndex(1);
    const auto row = ratingRowLayout(cell, GridLabelMetrics::forCellWidth(280).stripHeight);
    ASSERT_TRUE(row);
    // Position 0 clears the rating and 1 to 5 are the stars. With the numbers above, the third
    // star is centred at x 312 + 7.84 + 3 × 21.56 = 384.52.
    auto centre = [&](int e) { return QPointF(row->x + row->radius + e * row->pitch, row->y); };
    EXPECT_TRUE(view.handleRatingClickAtPoint(centre(3)));
    EXPECT_EQ(view.items()[1]->rating, 0); // the current rating again clears it
    EXPECT_TRUE(view.handleRatingClickAtPoint(centre(5)));
    EXPECT_EQ(view.items()[1]->rating, 5);
    EXPECT_TRUE(view.handleRatingClickAtPoint(centre(0)));
    EXPECT_EQ(view.items()[1]->rating, 0);
    EXPECT_TRUE(view.handleRatingClickAtPoint(centre(0)));
    ASSERT_EQ(delegate.ratings.size(), 4u); // sent even when unchanged
    // A Shift-click on a star extends the selection instead.
    click(view, centre(4), Qt::ShiftModifier);
    EXPECT_EQ(view.items()[1]->rating, 0);
}

TEST_F(GridFixture, SetItemsKeepsSelectionAndStartsTransitionsOnlyWhenSomethingMoved)
{
    ManualClock clock;
    view.setItems(images(10));
    view.setSelectedItemID(view.items()[3]->itemID);
    view.selectIndex(3, false);
    view.toggleMultiSelectIndex(4);
    // The list is made anew with the same IDs, so the selection has to be carried over by ID and
    // not by item object. Nothing changes place, so nothing animates.
    view.setItems(images(10));
    EXPECT_FALSE(view.isLayoutAnimating());
    EXPECT_EQ(view.selectedItemID(), view.items()[4]->itemID);
    EXPECT_EQ(view.selectedItemIDs().size(), 2);

    view.setItems(images(10, 100));
    EXPECT_FALSE(view.isLayoutAnimating()); // an entirely new list shows at once
    EXPECT_TRUE(view.selectedItemID().isNull());
    // The selected items are all gone from the new list, and the delegate has to learn of it
    // through an empty selection.
    EXPECT_TRUE(delegate.multi.back().isEmpty());

    view.setItems(images(10));
    auto reversed = images(10);
    std::reverse(reversed.begin(), reversed.end());
    view.setItems(reversed);
    EXPECT_TRUE(view.isLayoutAnimating());
    for (int i = 0; i < 40; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        drainMainQueue();
    }
    EXPECT_FALSE(view.isLayoutAnimating());

    // Removing the last item while it is off screen starts nothing.
    view.resize(608, 300);
    view.setItems(images(10));
    // Going back from the reversed order moves items again. That transition has to run out first,
    // or the check after the removal would see it instead.
    for (int i = 0; i < 40; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        drainMainQueue();
    }
    view.setItems(images(9));
    EXPECT_FALSE(view.isLayoutAnimating());
}

TEST_F(GridFixture, SetItemsDuringZoomFinishesItAndReports)
{
    ManualClock clock;
    view.setItems(images(30));
    view.animateZoomToSize(140);
    EXPECT_TRUE(view.isZoomAnimating());
    // New items arriving in mid-zoom end it at its target of 140, not at the size reached so far,
    // and the delegate gets the final size as if the zoom had run its course.
    view.setItems(images(31));
    EXPECT_FALSE(view.isZoomAnimating());
    EXPECT_EQ(view.thumbnailSize(), 140);
    ASSERT_FALSE(delegate.sizes.empty());
    EXPECT_EQ(delegate.sizes.back(), 140);
    EXPECT_EQ(view.columns(), GridGeometry::columnsFor(608, 140));
}

TEST_F(GridFixture, PatchOperationsRedrawOnlyOnChange)
{
    view.setItems({ test::folderItem(QStringLiteral("F"), 3), test::imageItem(1) });
    drainMainQueue();
    int renders = view.renderCount();
    // None of these three calls changes anything: the count is already 3, the second ID is not
    // listed, and the image has no rating or edits yet.
    view.setSubCount(3, view.items()[0]->itemID);
    view.setSubCount(5, QStringLiteral("unknown"));
    view.applyXMPRating(0, 0, false, std::nullopt, view.items()[1]->itemID);
    drainMainQueue();
    EXPECT_EQ(view.renderCount(), renders);
    // Several fields change in one call, yet a single render follows. The item is found by its ID
    // here, while setRating below looks it up by URL.
    view.applyXMPRating(2, 8, true, QColor(Qt::red), view.items()[1]->itemID);
    drainMainQueue();
    EXPECT_EQ(view.renderCount(), renders + 1);
    EXPECT_TRUE(view.items()[1]->hasEdits);
    view.setRating(4, view.items()[1]->url);
    EXPECT_EQ(view.items()[1]->rating, 4);
}

TEST_F(GridFixture, ZoomAnchoredAtAPoint)
{
    view.setItems(images(100));
    view.setScrollOffset(584); // two rows down
    // The point at the top edge lies 572 / 292 = 1.96 rows into the list. Three columns instead of
    // two shrink that to 1.31 rows, which at a pitch of 152 puts the offset near 210.5, so about
    // the same photos stay under the point.
    view.zoomToSize(140, QPointF(100, 0));
    EXPECT_EQ(view.thumbnailSize(), 140);
    EXPECT_EQ(view.columns(), 3);
    // ((0 + 584 - 12) / 292 × (2 / 3)) × 152 + 12 - 0
    EXPECT_NEAR(view.scrollOffset(), (572.0 / 292 * (2.0 / 3)) * 152 + 12, 1e-9);
    EXPECT_EQ(delegate.sizes.back(), 140);
    EXPECT_EQ(delegate.scrolls.back(), view.scrollOffset());
}

TEST_F(GridFixture, WheelScrollsAndZoomsByLinesOrPixels)
{
    view.setItems(images(100));
    view.setScrollOffset(5000);
    // A notch: the desktop's lines, three to a row (the 280-point thumbnails' row is 292).
    for (const int lines : { 3, 1 }) {
        QApplication::setWheelScrollLines(lines);
        const double before = view.scrollOffset();
        // An angle delta of 120 is one notch of a common wheel. The empty pixel delta is what
        // makes the view count in lines: three lines move 292 points, one line a third of that.
        QWheelEvent notch(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &notch);
        EXPECT_NEAR(before - view.scrollOffset(), lines * view.rowPitch() / 3, 1e-9) << lines;
    }
    // The line count belongs to the whole application, and the loop leaves it at 1, which would
    // carry over into other tests.
    QApplication::setWheelScrollLines(3);
    // A touchpad's precise delta moves as given.
    const double before = view.scrollOffset();
    // Both deltas are set here, and the 7 pixels must win over the notch.
    QWheelEvent precise(QPointF(100, 100), QPointF(100, 100), QPoint(0, 7), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &precise);
    EXPECT_NEAR(before - view.scrollOffset(), 7, 1e-9);
    struct Case {
        QPoint pixels;
        QPoint angle;
        double factor;
    } cases[] = { { QPoint(0, 10), QPoint(0, 10), std::exp(0.1) }, { QPoint(), QPoint(0, 1200), std::exp(0.4) } };
    for (const Case &c : cases) {
        // The size starts from 200 for each case so that the factors do not multiply up: 10 pixels
        // give about 221, ten notches about 298.
        view.setThumbnailSize(200);
        QWheelEvent zoom(QPointF(100, 100), QPointF(100, 100), c.pixels, c.angle, Qt::NoButton,
            Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &zoom);
        EXPECT_NEAR(view.thumbnailSize(), 200 * c.factor, 1e-9);
    }
    // A magnification of -1 must stop at the smallest size, not reach zero or below.
    view.magnify(-1, QPointF(10, 10));
    EXPECT_EQ(view.thumbnailSize(), 50);
}

TEST_F(GridFixture, AnimatedZoomEndsAtTargetAndNeverPastTheEnd)
{
    ManualClock clock;
    view.setItems(images(30));
    // The zoom starts at the very bottom, where shrinking hurts most: 30 items go from 15 rows to
    // 6, the content from 4392 to 684 points, and the largest offset falls to 84.
    view.setScrollOffset(1e9);
    view.animateZoomToSize(100);
    for (int i = 0; i < 40; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        drainMainQueue();
    }
    EXPECT_FALSE(view.isZoomAnimating());
    EXPECT_EQ(view.thumbnailSize(), 100);
    EXPECT_LE(view.scrollOffset(), std::max(view.contentHeight() - 600, 0.0));

    FQGridView empty;
    // Without items there is nothing to animate, so the size is taken over at once.
    empty.animateZoomToSize(400);
    EXPECT_EQ(empty.thumbnailSize(), 400);
    EXPECT_FALSE(empty.isZoomAnimating());
}

TEST_F(GridFixture, DeliveriesReachTheStoreInDeliveryOrder)
{
    view.setItems(images(1));
    const QString url = view.items()[0]->url;
    QImage preview(64, 64, QImage::Format_RGB32);
    preview.fill(Qt::red);
    QImage final(64, 64, QImage::Format_RGB32);
    final.fill(Qt::green);
    // The raw's embedded preview is handed over first, the developed level second; whatever
    // order the conversions finish in, the developed level stays.
    const auto sink = view.thumbnailSink();
    sink.setThumbnail(preview, url, 256);
    sink.setThumbnail(final, url, 256);
    // Both deliveries share one key, so the count is 1 after either of them; only sequence 2 shows
    // that the second has arrived. The count is tested before the entry is dereferenced, as entry
    // gives null for a missing key.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        view.flushUploads();
        return !view.store().hasUploads() && view.store().count() == 1
            && view.store().entry(GridThumbnailStore::makeKey(url, 256))->sequence == 2;
    }));
    EXPECT_EQ(view.store().entry(GridThumbnailStore::makeKey(url, 256))->image.pixelColor(1, 1),
        QColor(Qt::green));

    // A delivery handed over before an invalidation is dropped when it arrives after it.
    sink.setThumbnail(preview, url, 512);
    // The main queue has not been run since the hand-over, so the delivery is still on its way
    // when the URL is invalidated. That something does not arrive cannot be awaited, hence the
    // fixed 200 ms of pumping afterwards.
    view.invalidateThumbnail(url);
    test::pumpMainQueueUntil([&] { return false; }, std::chrono::milliseconds(200));
    view.flushUploads();
    EXPECT_EQ(view.store().entry(GridThumbnailStore::makeKey(url, 512)), nullptr);
}

TEST_F(GridFixture, StoreKeepsTheScreensNearTheViewWithinTheMemoryBudget)
{
    // Two columns of five rows (the visible ones, the row above, the two below) of 256-pixel
    // thumbnails make a screenful.
    view.setItems(images(40));
    const qint64 screen = view.thumbnailBytesNeeded(1);
    ASSERT_EQ(screen, qint64(10) * 256 * 256 * 4);
    // There is room for 30 of the 40 thumbnails, so the store has to give some up while they come
    // in.
    ThumbnailMemoryBudget budget(3 * screen);
    view.setMemoryBudget(&budget);
    const auto sink = view.thumbnailSink();
    QImage thumbnail(256, 256, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::gray);
    for (const auto &item : view.items()) {
        sink.setThumbnail(thumbnail, item->url, 256);
        const QString key = GridThumbnailStore::makeKey(item->url, 256);
        // Waiting for each thumbnail before sending the next fixes the order of arrival, on which
        // the checks of the first and last item depend.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] {
            view.flushUploads();
            return view.store().entry(key) != nullptr;
        }));
    }
    EXPECT_EQ(view.store().bytes(), 3 * screen);
    EXPECT_EQ(budget.used(ThumbnailMemoryBudget::Holder::GridThumbnails), view.store().bytes());
    // The view is never drawn or scrolled here, so order of arrival shows: the first one delivered
    // has made way and the last is kept.
    EXPECT_EQ(view.store().entry(GridThumbnailStore::makeKey(view.items()[0]->url, 256)), nullptr);
    EXPECT_NE(view.store().entry(GridThumbnailStore::makeKey(view.items()[39]->url, 256)), nullptr);
    // Preloaded textures may use only what the grid's thumbnails and scaled copies leave of the
    // common limit.
    EXPECT_EQ(budget.allowance(ThumbnailMemoryBudget::Holder::PreloadedTextures),
        budget.limit() - view.store().bytes() - budget.used(ThumbnailMemoryBudget::Holder::GridScaledCopies));

    // A limit below a screenful still keeps one: those cells would only be asked for again.
    budget.setLimit(screen / 2);
    view.keepThumbnailsWithinBudget();
    EXPECT_EQ(view.store().bytes(), screen);
    // The view keeps a pointer to this local budget and outlives it, so it must be moved to
    // another one before the test ends. The move also takes its bytes off the old budget.
    view.setMemoryBudget(&ThumbnailMemoryBudget::shared());
    EXPECT_EQ(budget.used(), 0);
}

TEST_F(GridFixture, SinkOutlivesTheView)
{
    FQGridView::ThumbnailSink sink;
    {
        FQGridView temporary;
        // The sink is kept past the view's destruction. Its calls must then do nothing harmful,
        // and pumping the queue gives any work they posted the chance to run; the test passes by
        // getting through this.
        sink = temporary.thumbnailSink();
    }
    QImage image(8, 8, QImage::Format_RGB32);
    sink.setThumbnail(image, QStringLiteral("/a.jpg"), 256);
    sink.noteRotation(QStringLiteral("/a.jpg"), 1);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
}

} // namespace
} // namespace fq
