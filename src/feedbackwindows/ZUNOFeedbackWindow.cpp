// The feedback window; see ZUNOFeedbackWindow.h.
#include "feedbackwindows/ZUNOFeedbackWindow.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace fq {

ZUNOFeedbackWindow &ZUNOFeedbackWindow::shared()
{
    static ZUNOFeedbackWindow *window = new ZUNOFeedbackWindow;
    return *window;
}

void ZUNOFeedbackWindow::build()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("FeedbackWindow"));
    window->setWindowTitle(QStringLiteral("Send Feedback"));
    auto *layout = new QVBoxLayout(window);
    auto *heading = new QLabel(QStringLiteral("Tell us what works and what does not."), window);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    m_message = new QPlainTextEdit(window);
    m_message->setObjectName(QStringLiteral("FeedbackMessage"));
    layout->addWidget(m_message);
    window->resize(520, 420);
    m_window = window;
}

void ZUNOFeedbackWindow::showFeedback(QObject *)
{
    if (!m_window)
        build();
    m_message->clear();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_message->setFocus();
}

} // namespace fq
