// The palette's composer: plain text where Return saves the message and Shift+Return starts a new
// line, and where pasted or dropped files and pasted pictures become attachments.
#pragma once

#include <QtWidgets/QPlainTextEdit>

#include <functional>

namespace fq {

// Main thread.
class ZUNOComposerTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    std::function<void(const QStringList &paths)> onFiles;
    std::function<void()> onSend;
    // Takes the pictures of a paste; whether it took something.
    std::function<bool(const QMimeData &data)> onPasteImages;

    explicit ZUNOComposerTextView(QWidget *parent = nullptr);

    // Replaces the text only when it differs, so the cursor and undo survive ordinary refreshes.
    void setDraft(const QString &draft);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_dropping = false;
};

} // namespace fq
