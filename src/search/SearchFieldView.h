// The search field of the browser's toolbar: what its text box reports, turned into searches. The
// box itself is a widget of the window; this part holds no widget, so it is tested without one.
#pragma once

#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

// Asks the search field to take the keyboard focus, show `text` and search it at once.
void postFocusSearchField(const QString &text);

class SearchFieldView
{
public:
    static constexpr auto debounceInterval = std::chrono::milliseconds(250);

    // What the field reports to its owner.
    struct Callbacks {
        std::function<void(const QString &)> onDebouncedChange; // typing paused, Return, Escape, a request
        std::function<void(bool)> onFocusChange;
    };
    // What the coordinator asks of the text box.
    struct Box {
        // Takes the keyboard focus, selects all and answers whether it could (false when hidden).
        std::function<bool()> focusAndSelectAll;
        std::function<void(const QString &)> setText;
    };

    // Observes "FocusSearchField" on the main queue for as long as it lives and debounces typing;
    // main thread.
    class Coordinator
    {
    public:
        Coordinator(Callbacks callbacks, Box box);
        // Focus requests only (a text in the request is ignored).
        explicit Coordinator(std::function<void()> takeFocus);
        ~Coordinator();
        Coordinator(const Coordinator &) = delete;
        Coordinator &operator=(const Coordinator &) = delete;

        void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

        // The text box's events.
        void textDidChange(const QString &text);
        void searchAction(const QString &text); // Return
        void cancelOperation(); // Escape: empties the box
        void didBeginEditing();
        void didEndEditing();
        // The focus request's answer.
        void focusRequested(const std::optional<QString> &text);

    private:
        void cancelPending();
        void changed(const QString &text) const;

        Callbacks m_callbacks;
        Box m_box;
        std::optional<DispatchWorkItem> m_debounceWork;
        std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
        NotificationCenter::ObserverToken m_token;
    };
};

} // namespace fq
