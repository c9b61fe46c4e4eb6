// The "Write Feedback…" window: one message and up to six pasted screenshots, handed as a report to
// the outbox, which sends it when a feedback address is set and otherwise keeps it on this computer.
#pragma once

#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <chrono>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace fq {

// Main thread.
class ZUNOFeedbackWindow
{
public:
    static constexpr int maxScreenshots = 6;
    static constexpr std::chrono::milliseconds deliveredCloseDelay { 800 };
    static constexpr std::chrono::milliseconds queuedCloseDelay { 1800 };

    static ZUNOFeedbackWindow &shared();
    ZUNOFeedbackWindow();
    ~ZUNOFeedbackWindow();
    ZUNOFeedbackWindow(const ZUNOFeedbackWindow &) = delete;
    ZUNOFeedbackWindow &operator=(const ZUNOFeedbackWindow &) = delete;
    // The outbox reports are saved to (the shared one unless a test gives another).
    void setOutbox(ZUNOFeedbackQueue *outbox) { m_outbox = outbox; }

    // Starts a fresh report: empties the form, centres the window, brings it forward and puts the
    // cursor into the message. The sender is ignored.
    void showFeedback(QObject *sender = nullptr);
    // Adds pasted screenshots up to the limit; the status says what did not fit.
    void addScreenshots(const QList<QImage> &images);
    void removeScreenshot(qsizetype index);
    // Hands the report to the outbox; its first outcome shows in the status line (delivered or
    // queued: the window closes a moment later; kept with no address to send it to: the window
    // stays, with the way to the file) or, for a refusal, in an alert that keeps the message and
    // the screenshots for another try. The report is built on `buildQueue` (six large
    // screenshots take about a second to encode), then handed to the outbox on the main thread.
    void save();
    // The report of the message and the screenshots (PNG), its context naming this window.
    QJsonObject makeReport(const QString &message) const;
    // The screenshots encoded as the report carries them (any thread).
    static QList<feedbackReport::Image> pngScreenshots(const QList<QImage> &images);
    DispatchQueue &buildQueue() { return m_build; }

    QWidget *window() const { return m_window; }
    QString statusText() const;
    QString message() const;
    void setMessage(const QString &text);
    const QList<QImage> &screenshots() const { return m_images; }
    bool canSave() const;
    // The report file of the last report kept on this computer, empty until there is one.
    QString savedPath() const { return m_savedPath; }

private:
    void build();
    void reset();
    void reloadScreenshots();
    void showOutcome(const ZUNOFeedbackDelivery &outcome);
    void closeLater(std::chrono::milliseconds delay);
    void pasteFromClipboard();

    QPointer<QWidget> m_window;
    QPointer<QPlainTextEdit> m_message;
    QPointer<QLabel> m_hint;
    QPointer<QLabel> m_status;
    QPointer<QPushButton> m_save;
    QPointer<QPushButton> m_reveal;
    QPointer<QWidget> m_well;
    QHBoxLayout *m_tiles = nullptr;
    QLabel *m_placeholder = nullptr;
    QList<QImage> m_images;
    QString m_savedPath;
    bool m_sends = false; // a usable feedback address was set when the window was shown
    QPointer<ZUNOFeedbackQueue> m_outbox;
    DispatchQueue m_build;
};

} // namespace fq
