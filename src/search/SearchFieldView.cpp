// The search field's coordinator; see SearchFieldView.h.
#include "search/SearchFieldView.h"

#include "platform/notifications/NotificationNames.h"

namespace fq {

SearchFieldView::Coordinator::Coordinator(std::function<void()> takeFocus)
{
    // Removal on the main thread is exact, so the function never outlives the coordinator.
    m_token = NotificationCenter::defaultCenter().addObserver(notification::FocusSearchField,
        nullptr, DispatchQueue::main(),
        [takeFocus = std::move(takeFocus)](const Notification &) { takeFocus(); });
}

SearchFieldView::Coordinator::~Coordinator()
{
    NotificationCenter::defaultCenter().removeObserver(m_token);
}

} // namespace fq
