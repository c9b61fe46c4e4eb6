// The palette's composer; see ZUNOFeedbackTextView.h.
#include "feedbackwindows/ZUNOFeedbackTextView.h"

#include "feedback/ZUNOFeedbackChatVM.h"

#include <QtCore/QMimeData>
#include <QtGui/QKeyEvent>

namespace fq {

// Sorts the keys, pastes and drops of a plain text editor into those its owner handles, through
// onSend, onFiles and onPasteImages, and those QPlainTextEdit handles itself. Wherever mime data
// comes in, a file list is looked for first, so a file does not end up as its path in the text.
// Pasted and dropped text both reach insertFromMimeData, which tells them apart by the flag
// dropEvent sets. An unset onSend or onFiles still uses up its input.
ZUNOComposerTextView::ZUNOComposerTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("FeedbackComposer"));
    QFont font = this->font();
    font.setPointSizeF(12);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setTabChangesFocus(true);
}

void ZUNOComposerTextView::setDraft(const QString &draft)
{
    if (toPlainText() != draft)
        setPlainText(draft);
}

void ZUNOComposerTextView::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift is tested, so Ctrl+Return sends as well.
    if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        if (onSend)
            onSend();
        event->accept();
        return;
    }
    if (isReturn) {
        // Shift+Return: a new line, not the paragraph separator Qt would insert.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool ZUNOComposerTextView::canInsertFromMimeData(const QMimeData *source) const
{
    if (!ZUNOFeedbackChatVM::readAttachmentFileURLs(*source).isEmpty())
        return true;
    // The base class answers for text; files and pictures are added so that Paste is offered for
    // them too.
    return QPlainTextEdit::canInsertFromMimeData(source) || source->hasImage();
}

void ZUNOComposerTextView::insertFromMimeData(const QMimeData *source)
{
    const QStringList files = ZUNOFeedbackChatVM::readAttachmentFileURLs(*source);
    if (!files.isEmpty()) {
        if (onFiles)
            onFiles(files);
        return;
    }
    // Only a paste asks for pictures: a dropped text is text.
    if (!m_dropping && onPasteImages && onPasteImages(*source))
        return;
    if (source->hasText())
        insertPlainText(source->text());
}

void ZUNOComposerTextView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!ZUNOFeedbackChatVM::readAttachmentFileURLs(*event->mimeData()).isEmpty()) {
        // A copy, whatever the source proposes: after a move it could delete the files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ZUNOComposerTextView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!ZUNOFeedbackChatVM::readAttachmentFileURLs(*event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ZUNOComposerTextView::dropEvent(QDropEvent *event)
{
    const QStringList files = ZUNOFeedbackChatVM::readAttachmentFileURLs(*event->mimeData());
    if (!files.isEmpty()) {
        if (onFiles)
            onFiles(files);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // The base class inserts before it returns, so the flag covers this one drop and the next
    // paste finds it false again.
    m_dropping = true;
    QPlainTextEdit::dropEvent(event);
    m_dropping = false;
}

void ZUNOComposerTextView::mousePressEvent(QMouseEvent *event)
{
    // The first click into the palette already places the cursor and takes the keyboard.
    if (window() && !window()->isActiveWindow())
        window()->activateWindow();
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    QPlainTextEdit::mousePressEvent(event);
}

} // namespace fq
