// The toolbar's search field; see SearchLineEdit.h.
#include "window/SearchLineEdit.h"

#include "platform/ui/PlainToolTip.h"
#include "search/GridSearchField.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>

namespace fq {

SearchLineEdit::SearchLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("SearchField"));
    setPlaceholderText(tr("Search"));
    setClearButtonEnabled(true);
    // Both dimensions are fixed, so a layout can't stretch the field; from here on only the
    // animation's setFixedWidth changes the width, and the height stays as set.
    setFixedSize(narrowWidth, fieldHeight);
    // The grid keeps the keyboard at start; the field takes it only when clicked or asked for.
    setFocusPolicy(Qt::ClickFocus);

    m_widthAnimation = new QVariantAnimation(this);
    m_widthAnimation->setDuration(widthAnimationMs);
    m_widthAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_widthAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &width) { setFixedWidth(width.toInt()); });

    SearchFieldView::Box box;
    // Returns false without touching focus while the field is hidden, so the caller can tell that
    // the request did not take.
    box.focusAndSelectAll = [this] {
        if (!window() || !isVisible())
            return false;
        setFocus(Qt::ShortcutFocusReason);
        selectAll();
        return true;
    };
    // Equal text is skipped because setText would still move the cursor to the end and drop the
    // selection and undo history.
    box.setText = [this](const QString &text) {
        if (this->text() != text)
            setText(text);
    };
    m_coordinator = std::make_unique<SearchFieldView::Coordinator>(SearchFieldView::Callbacks {}, std::move(box));
    // textEdited, unlike textChanged, is not emitted by setText, so text written through
    // box.setText does not come back here as typing.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) { m_coordinator->textDidChange(text); });
    connect(this, &QLineEdit::returnPressed, this, [this] { m_coordinator->searchAction(text()); });
}

SearchLineEdit::~SearchLineEdit() = default;

void SearchLineEdit::setPipeline(GridSearchField *pipeline)
{
    m_pipeline = pipeline;
    SearchFieldView::Callbacks callbacks;
    if (pipeline) {
        // The callbacks capture the raw pointer, so the pipeline must stay alive for as long as
        // the coordinator can call them.
        callbacks.onDebouncedChange = [pipeline](const QString &text) { pipeline->searchTextChanged(text); };
        callbacks.onFocusChange = [pipeline](bool focused) { pipeline->focusChanged(focused); };
        // With a pipeline set, the width follows this signal, and the focus handlers below leave
        // the animation alone.
        connect(pipeline, &GridSearchField::focusedChanged, this, &SearchLineEdit::animateWidth);
        connect(pipeline, &GridSearchField::searchApplied, this,
            [this] { setToolTip(plainToolTip(m_pipeline->helpText())); });
        setToolTip(plainToolTip(pipeline->helpText()));
    }
    m_coordinator->setCallbacks(std::move(callbacks));
}

bool SearchLineEdit::event(QEvent *event)
{
    // Escape is taken before any shortcut sees it: it leaves the search, not the window's mode.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary KeyPress, which the next
        // branch handles.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Cancelling comes first, while the field still has focus; clearFocus then leads to
        // focusOutEvent and so to didEndEditing.
        m_coordinator->cancelOperation();
        clearFocus();
        return true;
    }
    return QLineEdit::event(event);
}

void SearchLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_coordinator->didBeginEditing();
    if (!m_pipeline)
        animateWidth(true);
}

void SearchLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_coordinator->didEndEditing();
    if (!m_pipeline)
        animateWidth(false);
}

void SearchLineEdit::animateWidth(bool focused)
{
    m_widthAnimation->stop();
    // Starting from the current width avoids a jump: if focus is lost halfway through widening,
    // the field shrinks from the width it had reached, not from wideWidth.
    m_widthAnimation->setStartValue(width());
    m_widthAnimation->setEndValue(focused ? wideWidth : narrowWidth);
    m_widthAnimation->start();
}

} // namespace fq
