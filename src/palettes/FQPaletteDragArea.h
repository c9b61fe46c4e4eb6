// A part of a palette that moves its panel when dragged: the chrome's drag strip and title bar,
// the tools palette's background. A click acts although the panel is not key.
#pragma once

#include <QtWidgets/QWidget>

namespace fq {

class FQPaletteDragArea : public QWidget
{
    Q_OBJECT

public:
    explicit FQPaletteDragArea(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace fq
