/*
 * Forwards a left-button press, the moves after it and the release to the surrounding panel as the
 * begin, continue and end of a window drag; the panel holds the drag state, so this widget keeps
 * none.
 */
#include "palettes/FQPaletteDragArea.h"

#include "palettes/FQPalettePanel.h"

#include <QtGui/QMouseEvent>

namespace fq {

namespace {

FQPalettePanel *panelOf(QWidget *widget)
{
    return qobject_cast<FQPalettePanel *>(widget->window());
}

} // namespace

FQPaletteDragArea::FQPaletteDragArea(QWidget *parent)
    : QWidget(parent)
{
}

void FQPaletteDragArea::mousePressEvent(QMouseEvent *event)
{
    FQPalettePanel *panel = panelOf(this);
    if (event->button() != Qt::LeftButton || !panel) {
        QWidget::mousePressEvent(event);
        return;
    }
    panel->beginWindowDrag(event->globalPosition());
}

void FQPaletteDragArea::mouseMoveEvent(QMouseEvent *event)
{
    // Needs no button test: the panel ignores moves unless a press has begun a manual drag.
    if (FQPalettePanel *panel = panelOf(this))
        panel->continueWindowDrag(event->globalPosition());
}

void FQPaletteDragArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (FQPalettePanel *panel = panelOf(this))
        panel->endWindowDrag();
}

} // namespace fq
