// The grid's cells as accessibility elements: texts, range, actions and elements outliving items.
#include "GridTestSupport.h"

#include "grid/FQGridAccessibility.h"
#include "grid/GridBadges.h"

#include <QtGui/QAccessible>
#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(GridAccessibility, ValueTexts)
{
    FQGridView view;
    auto unknown = test::folderItem(QStringLiteral("Trips"));
    auto empty = test::folderItem(QStringLiteral("Empty"), 0);
    EXPECT_EQ(view.axValueForItem(*unknown), QString());
    EXPECT_EQ(view.axValueForItem(*empty), QStringLiteral("0 items"));
    EXPECT_EQ(view.axLabelForItem(*unknown), QStringLiteral("Folder Trips"));

    auto image = test::imageItem(1);
    image->rating = 3;
    image->labelColor = systemLabelColor(0);
    image->hasEdits = true;
    image->isHDR = true;
    EXPECT_EQ(view.axValueForItem(*image), QStringLiteral("JPG, 3 stars, red label, edited, HDR"));
    auto bare = test::imageItem(2);
    bare->fileType.clear();
    EXPECT_EQ(view.axValueForItem(*bare), QString());
    bare->labelColor = QColor(10, 200, 200);
    EXPECT_EQ(view.axValueForItem(*bare), QStringLiteral("colour label"));
}

TEST(GridAccessibility, PublishedRangeAndActions)
{
    FQGridView view;
    test::RecordingGridDelegate delegate;
    view.setDelegate(&delegate);
    view.resize(608, 600);
    view.setItems(test::images(40));
    // Rows 0 to 2 visible, plus two below: 5 rows of 2.
    EXPECT_EQ(view.axVisibleRange(), qMakePair(qint64(0), qint64(8)));
    view.setScrollOffset(292 * 5);
    // One row above the first visible one (row 4) and two below the last (row 6): rows 3 to 8.
    EXPECT_EQ(view.axVisibleRange(), qMakePair(qint64(6), qint64(12)));

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Thumbnails"));
    ASSERT_EQ(list->childCount(), 12);
    QAccessibleInterface *cell = list->child(1);
    EXPECT_EQ(cell, list->child(1)); // elements keep their identity
    EXPECT_EQ(cell->text(QAccessible::Name), view.items()[7]->name);

    auto *actions = cell->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("Open")));
    actions->doAction(QStringLiteral("Open"));
    EXPECT_EQ(view.selectedItemID(), view.items()[7]->itemID);
    ASSERT_EQ(delegate.opens.size(), 1u);
    EXPECT_EQ(delegate.opens[0].second, 0u);
    EXPECT_TRUE(cell->state().selected);

    // The element of a removed item answers empty and refuses its actions.
    auto *element = static_cast<FQGridAXCell *>(cell);
    view.setItems(test::images(5, 100));
    EXPECT_EQ(element->text(QAccessible::Name), QString());
    EXPECT_EQ(element->text(QAccessible::Value), QString());
    EXPECT_EQ(element->rect(), QRect());
    EXPECT_FALSE(element->state().selected);
    EXPECT_FALSE(element->press());
    EXPECT_FALSE(element->confirm());
    view.setDelegate(nullptr);
}

} // namespace
} // namespace fq
