// The feedback palette's content: the introduction, the history of messages with their
// delivery state and the actions of a failed one, the attachments of the composer, the attachment notice,
// and the composer with its toolbar. Everything it shows and does goes through the chat model.
#pragma once

#include <QtWidgets/QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace fq {

class ZUNOComposerTextView;
class ZUNOFeedbackChatVM;
class ZUNOFeedbackPaletteSettings;
class ZUNOFeedbackQueue;

// Main thread.
class ZUNOFeedbackPaletteRoot : public QWidget
{
    Q_OBJECT
public:
    ZUNOFeedbackPaletteRoot(ZUNOFeedbackChatVM &vm, ZUNOFeedbackPaletteSettings &settings, QWidget *parent = nullptr);

    bool isDropTargeted() const { return m_dropTargeted; }
    ZUNOComposerTextView *composer() const { return m_composer; }
    QPushButton *sendButton() const { return m_send; }
    QWidget *historyColumn() const { return m_historyColumn; }
    QScrollArea *historyScroller() const { return m_history; }
    QScrollArea *attachmentStrip() const { return m_strip; }
    QLabel *attachmentCounter() const { return m_counter; }
    QWidget *noticeBox() const { return m_notice; }
    QWidget *introCard() const { return m_intro; }
    QLabel *placeholder() const { return m_placeholder; }
    QWidget *intakeRow() const { return m_intake; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeIntroCard();
    QWidget *makeEntryRow(int index);
    void rebuildHistory();
    void scrollHistoryToEnd();
    void rebuildStrip();
    void refreshNotice();
    void refreshComposerState();
    void refreshOutboxCount();
    // The texts that say where messages go: sent, or kept here while no address is set.
    void refreshDestination();
    static bool sends();
    void setDropTargeted(bool targeted);

    ZUNOFeedbackChatVM &m_vm;
    ZUNOFeedbackPaletteSettings &m_settings;
    bool m_dropTargeted = false;
    qsizetype m_shownEntries = -1;
    bool m_followEnd = false;
    bool m_rewrapQueued = false;
    QWidget *m_intro = nullptr;
    QScrollArea *m_history = nullptr;
    QWidget *m_historyColumn = nullptr;
    QVBoxLayout *m_historyRows = nullptr;
    QScrollArea *m_strip = nullptr;
    QHBoxLayout *m_chips = nullptr;
    QLabel *m_counter = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    ZUNOComposerTextView *m_composer = nullptr;
    QLabel *m_placeholder = nullptr;
    QLabel *m_outboxCount = nullptr;
    QLabel *m_introBody = nullptr;
    QWidget *m_intake = nullptr;
    QLabel *m_intakeText = nullptr;
    QPushButton *m_send = nullptr;
};

} // namespace fq
