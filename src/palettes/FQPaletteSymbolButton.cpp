/*
 * Draws a single tinted symbol, centred, as a frameless button. The stored tint is the base
 * colour, and the disabled and pressed looks are derived from it at each paint.
 */
#include "palettes/FQPaletteSymbolButton.h"

#include "platform/ui/Symbols.h"

#include <QtGui/QPainter>

#include <cmath>

namespace fq {

FQPaletteSymbolButton::FQPaletteSymbolButton(const QString &symbol, double symbolSize,
    const QColor &tint, const QString &toolTip, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
    , m_tint(tint)
{
    setFocusPolicy(Qt::NoFocus);
    setToolTip(toolTip);
    // The button has no text, so the tooltip also serves as its name for assistive tools.
    setAccessibleName(toolTip);
    setCursor(Qt::ArrowCursor);
}

void FQPaletteSymbolButton::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

QSize FQPaletteSymbolButton::sizeHint() const
{
    // Rounded up, plus 2 on each side: a size of 10.5 gives 15.
    const int side = int(std::ceil(m_symbolSize)) + 4;
    return { side, side };
}

void FQPaletteSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Works on a copy, so dimming or lightening does not build up from paint to paint.
    QColor tint = m_tint;
    if (!isEnabled())
        tint.setAlphaF(tint.alphaF() * 0.4f);
    else if (isDown())
        tint = tint.lighter(140);
    const QRectF bounds = rect();
    const QRectF square(bounds.center().x() - m_symbolSize / 2, bounds.center().y() - m_symbolSize / 2,
        m_symbolSize, m_symbolSize);
    Symbols::paint(painter, square, m_symbol, tint);
}

} // namespace fq
