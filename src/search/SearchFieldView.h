// The search field of the browser's toolbar.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <functional>

namespace fq {

class SearchFieldView
{
public:
    // Observes "FocusSearchField" on the main queue and calls `takeFocus` for as long as it
    // lives; the view passes the function that focuses its text field.
    class Coordinator
    {
    public:
        explicit Coordinator(std::function<void()> takeFocus);
        ~Coordinator();
        Coordinator(const Coordinator &) = delete;
        Coordinator &operator=(const Coordinator &) = delete;

    private:
        NotificationCenter::ObserverToken m_token;
    };
};

} // namespace fq
