// The "Send Feedback…" window.
#pragma once

#include <QtCore/QPointer>

#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QWidget>

namespace fq {

// Main thread.
class ZUNOFeedbackWindow
{
public:
    static ZUNOFeedbackWindow &shared();

    // Clears the message, centres the window, brings it forward as the key window and puts the
    // cursor into the message field. The sender is ignored.
    void showFeedback(QObject *sender = nullptr);
    QWidget *window() const { return m_window; }

private:
    void build();
    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_message;
};

} // namespace fq
