// The eliding label; see ElidedLabel.h.
#include "preferences/ElidedLabel.h"

#include "platform/ui/PlainToolTip.h"

namespace fq {

// Keeps the whole text in m_text and gives QLabel only the part that fits, cut anew on each text
// change and resize. The Ignored policy and a minimum width of zero let a layout make it narrower
// than its text.
ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_text = text;
    setToolTip(plainToolTip(text));
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return { 0, QLabel::minimumSizeHint().height() };
}

QSize ElidedLabel::sizeHint() const
{
    // Measured from m_text, since QLabel's own width would follow the shortened text.
    return { fontMetrics().horizontalAdvance(m_text), QLabel::sizeHint().height() };
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_text, m_mode, std::max(0, contentsRect().width())));
}

} // namespace fq
