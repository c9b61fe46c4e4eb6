// The round feedback button that floats over the editors (fixed) and the main window's content
// (movable, its place kept under "ZUNOFeedbackChatButtonOffset"); a click toggles the palette.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <functional>

class QMimeData;
#include <optional>

namespace fq {

// Main thread.
class ZUNOFeedbackChatButton : public QWidget
{
    Q_OBJECT
public:
    static inline const QString offsetKey = QStringLiteral("ZUNOFeedbackChatButtonOffset");
    static constexpr int side = 72; // the 44-point bubble with 14 points of padding

    explicit ZUNOFeedbackChatButton(bool movable = false, QWidget *parent = nullptr);

    // What a click does; the palette's toggle unless a test gives another.
    void setToggle(std::function<void()> toggle) { m_toggle = std::move(toggle); }
    // What a drop does: the palette's model takes the items and the palette opens when it took
    // any; answers whether it did.
    void setDropHandler(std::function<bool(const QMimeData &)> handler) { m_drop = std::move(handler); }
    bool isDropTargeted() const { return m_dropTargeted; }

    bool isMovable() const { return m_movable; }
    QPointF offset() const { return m_offset; }
    // The displayed offset: never right of or below the home corner, never out of the container.
    static QPointF clampedOffset(QPointF offset, bool movable, std::optional<QSizeF> container);
    // "{x, y}" and back; unreadable text is zero.
    static QString offsetText(QPointF offset);
    static QPointF parseOffset(const QString &text);

    // The press, moves and release of a gesture, in points from the press.
    void dragChanged(QPointF translation);
    void dragEnded(QPointF translation);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void place();

    bool m_movable;
    bool m_hovering = false;
    bool m_pressed = false;
    QPointF m_offset;
    std::optional<QPointF> m_dragOrigin;
    QPointF m_pressPosition;
    std::function<void()> m_toggle;
    std::function<bool(const QMimeData &)> m_drop;
    bool m_dropTargeted = false;
};

} // namespace fq
