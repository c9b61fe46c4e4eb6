#include "palettes/FQPaletteContainerVC.h"

#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPalettePanel.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

namespace fq {

FQPaletteContainerVC::FQPaletteContainerVC(FQPaletteChromeView *chrome, QWidget *parent)
    : QWidget(parent)
    , m_chrome(chrome)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(chrome);
}

void FQPaletteContainerVC::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The heads-up material: a dark grey that lets a little of what is behind show through.
    const PaletteBody body = paletteBody(this, kCornerRadius, QColor(30, 30, 32, 242));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), body.cornerRadius, body.cornerRadius);
    painter.fillPath(shape, body.colour);
}

} // namespace fq
