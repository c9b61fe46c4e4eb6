// The search field's coordinator; see SearchFieldView.h.
#include "search/SearchFieldView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationNames.h"

namespace fq {

// The request travels as a notification, so a caller needs no pointer to the field; with no
// Coordinator alive nothing happens.
void postFocusSearchField(const QString &text)
{
    NotificationCenter::defaultCenter().post(
        notification::FocusSearchField, nullptr, QVariantMap { { QString(userInfoKey::text), text } });
}

SearchFieldView::Coordinator::Coordinator(std::function<void()> takeFocus)
    : Coordinator(Callbacks {}, Box { [takeFocus = std::move(takeFocus)] {
          takeFocus();
          return true;
      }, {} })
{
}

SearchFieldView::Coordinator::Coordinator(Callbacks callbacks, Box box)
    : m_callbacks(std::move(callbacks))
    , m_box(std::move(box))
{
    // Removal on the main thread is exact, so the observer never outlives the coordinator.
    m_token = NotificationCenter::defaultCenter().addObserver(notification::FocusSearchField, nullptr,
        DispatchQueue::main(), [this](const Notification &note) {
            // A post without a text, or with a value that is no string, still asks for the focus:
            // it passes on nothing rather than an empty text, which would empty the box and search
            // for that.
            const QVariant text = note.userInfo.value(QString(userInfoKey::text));
            focusRequested(text.typeId() == QMetaType::QString ? std::optional(text.toString()) : std::nullopt);
        });
}

SearchFieldView::Coordinator::~Coordinator()
{
    *m_alive = false;
    cancelPending();
    NotificationCenter::defaultCenter().removeObserver(m_token);
}

void SearchFieldView::Coordinator::cancelPending()
{
    if (m_debounceWork) {
        m_debounceWork->cancel();
        m_debounceWork.reset();
    }
}

void SearchFieldView::Coordinator::changed(const QString &text) const
{
    if (m_callbacks.onDebouncedChange)
        m_callbacks.onDebouncedChange(text);
}

void SearchFieldView::Coordinator::textDidChange(const QString &text)
{
    // Each keystroke restarts the 250 ms wait: letters typed at 0, 100 and 200 ms lead to one
    // search, at about 450 ms.
    cancelPending();
    // The work holds the flag weakly: a block that still runs after the destructor finds it
    // expired or false and returns before it touches `this`.
    std::weak_ptr<bool> alive = m_alive;
    m_debounceWork.emplace([this, alive, text] {
        if (alive.expired() || !*alive.lock())
            return;
        m_debounceWork.reset();
        changed(text);
    });
    DispatchQueue::main().asyncAfter(debounceInterval, *m_debounceWork);
}

void SearchFieldView::Coordinator::searchAction(const QString &text)
{
    cancelPending();
    changed(text);
}

void SearchFieldView::Coordinator::cancelOperation()
{
    // Cancelled first, or text typed just before Escape would be searched after the box was
    // emptied.
    cancelPending();
    if (m_box.setText)
        m_box.setText(QString());
    changed(QString());
    if (m_callbacks.onFocusChange)
        m_callbacks.onFocusChange(false);
    NotificationCenter::defaultCenter().post(notification::RestoreGridFocus);
}

void SearchFieldView::Coordinator::didBeginEditing()
{
    if (m_callbacks.onFocusChange)
        m_callbacks.onFocusChange(true);
}

void SearchFieldView::Coordinator::didEndEditing()
{
    if (m_callbacks.onFocusChange)
        m_callbacks.onFocusChange(false);
}

void SearchFieldView::Coordinator::focusRequested(const std::optional<QString> &text)
{
    // A box that cannot take the focus ends the request here: its text is neither shown nor
    // searched.
    if (!m_box.focusAndSelectAll || !m_box.focusAndSelectAll())
        return;
    if (!text || !m_box.setText)
        return;
    cancelPending();
    m_box.setText(*text);
    // Selected again because the first selection covered the text that setText() has just
    // replaced.
    m_box.focusAndSelectAll();
    changed(*text);
}

} // namespace fq
