// A layout that sets its widgets left to right in rows, top to bottom, each at its own size: the
// word chips of the search index inspector.
#pragma once

#include <QtWidgets/QLayout>

namespace fq {

class ChipFlow : public QLayout
{
public:
    explicit ChipFlow(int spacing, QWidget *parent = nullptr);
    ~ChipFlow() override;

    // The frames of items of the given sizes in a width; a row's first item never moves on, so an
    // item wider than the width stands alone. Also answers the total size.
    static QList<QRect> arrange(const QList<QSize> &sizes, int width, int spacing, QSize *total = nullptr);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    QList<QSize> itemSizes() const;

    QList<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace fq
