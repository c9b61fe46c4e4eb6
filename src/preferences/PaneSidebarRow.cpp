// The sidebar row; see PaneSidebarRow.h.
#include "preferences/PaneSidebarRow.h"

#include "platform/ui/Symbols.h"
#include "preferences/PreferencesStyle.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace fq {

namespace {

// Draws one settings pane's sidebar entry by hand: a rounded background when selected, a symbol in
// a small box, and a title that shrinks before it is cut off. These measurements are shared by
// sizeHint() and paintEvent(), so the space asked for matches what is drawn. The selected flag
// affects both colours and font weight, and the row does not set it on a click; its owner calls
// setSelected().
constexpr int kIconBox = 20;
constexpr int kSpacing = 8;
constexpr QMargins kInsets(9, 6, 9, 6);

} // namespace

PaneSidebarRow::PaneSidebarRow(PreferencesPane pane, QWidget *parent)
    : QAbstractButton(parent)
    , m_pane(pane)
{
    setObjectName(QStringLiteral("PaneSidebarRow_") + preferencespane::rawValue(pane));
    setText(preferencespane::title(pane));
    // Clicking a row leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
}

void PaneSidebarRow::setSelected(bool selected)
{
    // Setting the same state again causes no repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Returns the largest font whose title fits the width, trying 12, 11 and 10 pixels in turn. If the
// title measures 118 at 12 pixels and 108 at 11, a width of 110 gives 11. When even 92 percent
// letter spacing is too wide, that font is returned anyway and the caller must elide.
QFont PaneSidebarRow::titleFont(qreal width) const
{
    QFont font = this->font();
    font.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    for (int pixels = 12; pixels >= 10; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(text()) <= width)
            return font;
    }
    // Wide fonts still: the letters come a little closer before the title is elided.
    for (const qreal spacing : { 96.0, 92.0 }) {
        font.setLetterSpacing(QFont::PercentageSpacing, spacing);
        if (QFontMetricsF(font).horizontalAdvance(text()) <= width)
            break;
    }
    return font;
}

QSize PaneSidebarRow::sizeHint() const
{
    // With practically unlimited width the first size fits, so the hint is always based on 12
    // pixels. A title 60 wide gives 9 + 20 + 8 + 60 + 9 = 106, and a text height up to 20 gives a
    // row height of 32.
    const QFontMetrics metrics(titleFont(QWIDGETSIZE_MAX));
    const int height = std::max(kIconBox, metrics.height()) + kInsets.top() + kInsets.bottom();
    const int width = kInsets.left() + kIconBox + kSpacing + metrics.horizontalAdvance(text())
        + kInsets.right();
    return { width, height };
}

void PaneSidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
        QPainterPath background;
        background.addRoundedRect(bounds, 7, 7);
        painter.fillPath(background, settingsAccentColor());
    }
    const QColor foreground = m_selected ? QColor(Qt::black) : secondaryTextColor();

    const QRectF content = QRectF(rect()).marginsRemoved(kInsets);
    const QRectF iconBox(content.left(), content.center().y() - kIconBox / 2.0, kIconBox, kIconBox);
    QPainterPath box;
    box.addRoundedRect(iconBox, 5, 5);
    painter.fillPath(box, m_selected ? QColor(0, 0, 0, 51) : QColor(255, 255, 255, 20));
    Symbols::paint(painter, iconBox.adjusted(4.5, 4.5, -4.5, -4.5), preferencespane::symbol(m_pane),
        foreground);

    // The title gets what the icon box and gap leave: a row 200 wide has 182 inside the insets and
    // 154 for the text.
    const QRectF titleRect(iconBox.right() + kSpacing, content.top(),
        content.right() - iconBox.right() - kSpacing, content.height());
    const QFont font = titleFont(titleRect.width());
    painter.setFont(font);
    painter.setPen(foreground);
    // Measured with the font just chosen, so an ellipsis appears only if shrinking and tighter
    // spacing were not enough.
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(font).elidedText(text(), Qt::ElideRight, titleRect.width()));
}

} // namespace fq
