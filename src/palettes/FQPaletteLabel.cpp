/*
 * Paints a label's text itself, shortened to the width at hand on each paint, while the label
 * keeps the full text and by default reports a minimum width of zero so that layouts can squeeze
 * it.
 */
#include "palettes/FQPaletteLabel.h"

#include <QtGui/QPainter>

namespace fq {

FQPaletteLabel::FQPaletteLabel(const QString &text, QWidget *parent, Qt::TextElideMode elideMode)
    : QLabel(text, parent)
    , m_elideMode(elideMode)
{
    // paintEvent draws the characters as they are, so QLabel has to measure them as plain text
    // too, not as markup.
    setTextFormat(Qt::PlainText);
}

void FQPaletteLabel::setTextColor(const QColor &colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

void FQPaletteLabel::setKeepsWholeText(bool keeps)
{
    m_keepsWholeText = keeps;
    // The minimum width depends on the flag, so the layout must ask for it again.
    updateGeometry();
}

QSize FQPaletteLabel::minimumSizeHint() const
{
    return { m_keepsWholeText ? sizeHint().width() : 0, QLabel::minimumSizeHint().height() };
}

void FQPaletteLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect box = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), m_elideMode, box.width());
    // The Inactive group is left out, so labels don't change colour when the palette isn't the
    // active window.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(box, int(alignment()) | Qt::TextSingleLine, shown);
}

} // namespace fq
