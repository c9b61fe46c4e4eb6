// Accessibility elements of the grid's cells.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QAccessibleInterface>

#include "grid/FQGridItem.h"

namespace fq {

class FQGridView;

// One cell: holds no item, only its identifier, and asks the view for every answer, so it stays
// valid across item changes and answers empty once its item is gone. Main thread.
class FQGridAXCell : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    FQGridAXCell(FQGridView *view, const QString &itemID);

    QString itemID() const { return m_itemID; }
    FQGridItemPtr item() const;
    // Select the cell, or select and open it; false when its item or the view is gone.
    bool press();
    bool confirm();

    bool isValid() const override;
    QObject *object() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &name) const override;

private:
    QPointer<FQGridView> m_view;
    QString m_itemID;
};

struct FQGridAXCells {
    // The element for an item of a view, reused while it lives.
    static QAccessibleInterface *cellFor(FQGridView *view, const QString &itemID);
    // Registers the grid's accessibility factory (once per process).
    static void install();
};

} // namespace fq
