// See StandardEditActions.h.
#include "platform/ui/StandardEditActions.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <QtCore/QMimeData>

namespace fq::standardedit {

namespace {

// Routes Copy and Paste to the focused widget and tags menu items with their action. validate()
// and perform() look in the same order: line edit, rich text edit, plain text edit, then the
// nearest EditActionResponder. The tag is an integer stored on the item as a dynamic property of
// this name.
const char *const roleProperty = "fqStandardEditAction";

QWidget *focusOr(QWidget *focus)
{
    return focus ? focus : QApplication::focusWidget();
}

EditActionResponder *responderFor(QWidget *focus)
{
    // Starts at the widget itself and stops after its window, so a dialog never reaches a
    // responder in the window that owns it.
    for (QWidget *widget = focus; widget; widget = widget->parentWidget()) {
        // EditActionResponder is not a QObject, so qobject_cast cannot find it.
        if (auto *responder = dynamic_cast<EditActionResponder *>(widget))
            return responder;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

bool clipboardHasText()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

} // namespace

void markAction(QAction *item, StandardEditAction action)
{
    // The values start at 1 because a missing property reads as 0, which actionOf() takes as
    // unmarked.
    item->setProperty(roleProperty, action == StandardEditAction::Copy ? 1 : 2);
}

std::optional<StandardEditAction> actionOf(const QAction *item)
{
    switch (item ? item->property(roleProperty).toInt() : 0) {
    case 1:
        return StandardEditAction::Copy;
    case 2:
        return StandardEditAction::Paste;
    default:
        return std::nullopt;
    }
}

bool validate(StandardEditAction action, QWidget *focus)
{
    focus = focusOr(focus);
    const bool copy = action == StandardEditAction::Copy;
    // Copy also needs normal echo, so a password field refuses it even with a selection. A text
    // widget's answer is final: responders among its parents are not asked.
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return copy ? line->hasSelectedText() && line->echoMode() == QLineEdit::Normal
                    : !line->isReadOnly() && clipboardHasText();
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return copy ? text->textCursor().hasSelection() : !text->isReadOnly() && text->canPaste();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return copy ? plain->textCursor().hasSelection()
                    : !plain->isReadOnly() && plain->canPaste();
    if (EditActionResponder *responder = responderFor(focus))
        return responder->validateEditAction(action);
    return false;
}

bool perform(StandardEditAction action, QWidget *focus)
{
    // Resolved once here, so that the check and the action use the same widget.
    focus = focusOr(focus);
    if (!validate(action, focus))
        return false;
    const bool copy = action == StandardEditAction::Copy;
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        copy ? line->copy() : line->paste();
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        copy ? text->copy() : text->paste();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        copy ? plain->copy() : plain->paste();
    else if (EditActionResponder *responder = responderFor(focus))
        responder->performEditAction(action);
    return true;
}

} // namespace fq::standardedit
