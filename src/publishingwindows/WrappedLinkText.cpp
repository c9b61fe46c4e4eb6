// A link shown whole; see WrappedLinkText.h.
#include "publishingwindows/WrappedLinkText.h"

#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>

#include <cmath>

namespace fq {

// Keeps a read-only text edit exactly as tall as its wrapped text, with both scroll bars off, by
// measuring again at construction, after setLink and on each resize.
WrappedLinkText::WrappedLinkText(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fitHeight();
}

void WrappedLinkText::setLink(const QString &link)
{
    setPlainText(link);
    fitHeight();
}

void WrappedLinkText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void WrappedLinkText::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    // Rounded up, so that a height of 33.2 becomes 34 and the last line is not cut.
    const int lines = int(std::ceil(document()->size().height()));
    // An empty link still gets the height of one line.
    const int height = std::max(lines, fontMetrics().height()) + 2 * frameWidth();
    // Changing the height sends another resizeEvent, which calls this again; doing nothing when
    // the height is equal ends the round.
    if (height != this->height())
        setFixedHeight(height);
}

} // namespace fq
