// A small spinning arc that says work is under way.
#pragma once

#include <QtCore/QBasicTimer>
#include <QtWidgets/QWidget>

namespace fq {

class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent, int side = 14);

    QSize sizeHint() const override { return { m_side, m_side }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side;
    int m_angle = 0;
    QBasicTimer m_timer;
};

} // namespace fq
