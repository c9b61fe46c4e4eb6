// One row of the settings sidebar: the pane's symbol in a small rounded box and its title, drawn
// in the accent colour while its pane is shown.
#pragma once

#include "preferences/PreferencesPane.h"

#include <QtWidgets/QAbstractButton>

namespace fq {

class PaneSidebarRow : public QAbstractButton
{
    Q_OBJECT
public:
    PaneSidebarRow(PreferencesPane pane, QWidget *parent);

    PreferencesPane pane() const { return m_pane; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The title's font: 12 pixels, smaller (down to 10, then a little tighter) where the title
    // would not fit `width`.
    QFont titleFont(qreal width) const;

    PreferencesPane m_pane;
    bool m_selected = false;
};

} // namespace fq
